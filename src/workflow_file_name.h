// What the name of a file below the workflow folder says it is, and the words for an entry that
// no command may read or replace as a workflow file. A "*.workflow.json" whose name is not valid
// UTF-8 can be neither shown nor put in JSON as it is, and one that is no regular file (a link to
// an edited copy, a folder) is not the file its name promises: every walk of the folder reports
// such an entry as an invalid file, so that its edits are never passed over unseen.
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
// The same for a pull, which would otherwise write a second file of the workflow.
inline constexpr std::string_view kWorkflowFileNameNotUtf8ToPull =
    "The file name is not valid UTF-8; rename the file to pull it.";
// "`{path}` is not a regular file; replace it with the file itself to check or push it."
std::string not_regular_file_message(const std::filesystem::path& path);
// "`{path}` is not a regular file.": such an entry named on the command line, or read as one.
std::string named_not_regular_file_message(const std::filesystem::path& path);
// Whether `path`, once links are followed, is neither a regular file nor a folder (a FIFO, a
// socket, a device): named where a file or a folder to walk is wanted, it is refused with the
// message above rather than walked as a folder holding nothing.
bool is_neither_file_nor_folder(const std::filesystem::path& path);
// Whether something is at `path` that is no regular file once links are followed: why a read of
// it failed (fsutil's readers refuse such an entry without waiting on it).
bool is_there_but_not_regular(const std::filesystem::path& path);
// Why a batch skips such a file: "invalid: " and the message.
std::string invalid_name_reason();
std::string not_regular_reason(const std::filesystem::path& path);
