/*
 * Reads a file as UTF-8 and parses it, giving the command a validation error that names the path
 * when any step fails.
 */
#include "json_file.h"

#include "fsutil.h"
#include "workflow_file_name.h"

Result<Json> read_json_file(const fs::path& path, std::string_view command) {
  auto text = read_whole_file(path, /*utf8=*/true);
  // Asked only after the read failed, to replace the read error with the clearer message.
  if (!text && is_there_but_not_regular(path))
    return AppError::validation(command, named_not_regular_file_message(path));
  if (!text) return AppError::validation(command, read_failure_message(path, text.error()));
  auto v = parse_utf8_json(*text);
  if (!v) return AppError::validation(command, "Failed to parse " + path_text(path) + ": " + v.error());
  return std::move(v).value();
}
