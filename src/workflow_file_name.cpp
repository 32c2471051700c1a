/*
 * Classifies paths by file name or by what lies on disk, and words the refusals that go with the
 * answers. The name test reads no disk, while the two status tests follow links and answer false
 * when the status cannot be had.
 */
#include "workflow_file_name.h"

#include <string>

#include "fsutil.h"
#include "unicode.h"

WorkflowFileName workflow_file_name_kind(const std::filesystem::path& path) {
  constexpr std::string_view kSuffix = ".workflow.json";
  const std::string name = path.filename().native();
  // The suffix is tested first, so a name that is not valid UTF-8 but lacks the suffix is simply
  // `other`.
  if (!std::string_view(name).ends_with(kSuffix)) return WorkflowFileName::other;
  return is_valid_utf8(name) ? WorkflowFileName::workflow : WorkflowFileName::not_utf8;
}

std::string not_regular_file_message(const std::filesystem::path& path) {
  return "`" + path_text(path) + "` is not a regular file; replace it with the file itself to check or push it.";
}

std::string named_not_regular_file_message(const std::filesystem::path& path) {
  return "`" + path_text(path) + "` is not a regular file.";
}

bool is_neither_file_nor_folder(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  // A missing path or a dangling link gives false, so a caller must report absence by other means.
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st) &&
         !std::filesystem::is_directory(st);
}

bool is_there_but_not_regular(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  // Unlike is_neither_file_nor_folder, this is also true for a folder.
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st);
}

std::string invalid_name_reason() { return "invalid: " + std::string(kWorkflowFileNameNotUtf8); }

std::string not_regular_reason(const std::filesystem::path& path) { return "invalid: " + not_regular_file_message(path); }
