// Whole-file JSON reads and atomic whole-file writes for the local checks and edits.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "json.h"
#include "result.h"

// A path as text for messages and JSON: parts that are not valid UTF-8 become U+FFFD.
std::string lossy_path_text(const std::filesystem::path& path);

// The whole file as text; text that is not UTF-8 is a read failure. Errors (kind validation,
// `command` as scope): "Failed to read {}: {}".
Result<std::string> read_utf8_file(const std::filesystem::path& path, std::string_view command);
// read_utf8_file, then one JSON value; "Failed to parse {}: {}" for bad JSON.
Result<Json> load_json_file(const std::filesystem::path& path, std::string_view command);

// Writes `text` to a temporary file beside `path` and renames it into place, so a failed write
// never leaves a truncated file. An existing file keeps its permission bits.
// Error (validation): "Failed to write {}: {}".
Status write_file_atomically(const std::filesystem::path& path, std::string_view text,
                             std::string_view command);
