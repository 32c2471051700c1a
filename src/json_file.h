// A JSON document read from a file, its failures naming the file.
#pragma once
#include <filesystem>
#include <string_view>

#include "json.h"
#include "result.h"

// Read errors and parse errors are validation errors naming the file.
Result<Json> read_json_file(const std::filesystem::path& path, std::string_view command);
