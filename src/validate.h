// Structural checks of one workflow file.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostic.h"
#include "json.h"
#include "result.h"

// Reads the file (errors scoped "validate") and returns its findings: the structural rules,
// then the sidecar checks, then the secret-literal findings.
Result<std::vector<Diagnostic>> validate_workflow_file(const std::filesystem::path& path);
// The same checks over a value already read from `path` (the sidecar is still read from disk).
std::vector<Diagnostic> validate_workflow_value(const Json& value, const std::filesystem::path& path);

