// The scan for literal values that look like credentials. A finding names where the value
// sits, never the value itself.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "result.h"
#include "diagnostic.h"

// Reads the file (errors scoped "validate") and scans all of it, whatever its top-level type.
Result<std::vector<Diagnostic>> scan_workflow_file_secrets(const std::filesystem::path& path);

// Appends the warnings of `value` and everything below it, in document order. `field` is the
// name of the member that holds the value (list elements inherit it).
void scan_value_for_secrets(const Json& value, const std::string& path, const std::optional<std::string>& field,
                            const std::string& file, std::vector<Diagnostic>& out);

// `text` with the password of a URL with embedded credentials replaced by "***", so messages
// that quote a URL never show it.
std::string redact_url_password(std::string_view text);

// Only ASCII letters and digits kept, letters lower-cased.
std::string normalize_field_name(std::string_view name);
// True when the normalized name ends with a typical secret field name (apikey, token, …).
bool is_sensitive_field_name(std::string_view name);
