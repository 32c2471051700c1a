#include "workflow_file_name.h"

#include <string>

#include "unicode.h"

WorkflowFileName workflow_file_name_kind(const std::filesystem::path& path) {
  constexpr std::string_view kSuffix = ".workflow.json";
  const std::string name = path.filename().native();
  if (!std::string_view(name).ends_with(kSuffix)) return WorkflowFileName::other;
  return is_valid_utf8(name) ? WorkflowFileName::workflow : WorkflowFileName::not_utf8;
}

std::string invalid_name_reason() { return "invalid: " + std::string(kWorkflowFileNameNotUtf8); }
