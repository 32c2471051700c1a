// A new, empty local workflow file: what `workflow new` writes.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "edit.h"
#include "json.h"
#include "result.h"

// The draft document before canonical form: id, name, active, default settings, no nodes,
// no connections. The caller makes the id, so that one id names the file and the document.
Json workflow_draft_document(std::string_view name, std::string_view id, bool active);

// Refuses a path where anything exists; the file is claimed by an exclusive create before it
// is written whole, so a file that appears meanwhile is never overwritten.
Result<EditOutcome> create_workflow_draft(const std::filesystem::path& path, std::string_view name,
                                          std::string_view id, bool active);
