// What the name of a file below the workflow folder says it is. A "*.workflow.json" whose name
// is not valid UTF-8 can be neither shown nor put in JSON as it is: every walk of the folder
// reports it as an invalid file, named with U+FFFD, so that its edits are never passed over
// unseen.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

enum class WorkflowFileName {
  other,           // no workflow file
  workflow,        // "*.workflow.json", valid UTF-8
  not_utf8,        // "*.workflow.json" that is not valid UTF-8
};

// By the last component of `path` alone.
WorkflowFileName workflow_file_name_kind(const std::filesystem::path& path);

inline constexpr std::string_view kWorkflowFileNameNotUtf8 =
    "The file name is not valid UTF-8; rename the file to check or push it.";
// Why a batch skips such a file: "invalid: " and the message.
std::string invalid_name_reason();
