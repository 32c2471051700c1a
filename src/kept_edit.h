// A local edit kept as the tracked file while its base moved to the server's newer copy.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "edit.h"
#include "json.h"
#include "result.h"
#include "workflow_write.h"

// The kept edit takes every top-level member that push does not send (`active`, `tags`, …) from
// `base`, the server's copy just stored as the file's base, so that the next push of the edit is
// accepted: on every road that keeps an edit while the base moves (push, the state commands,
// create). The file is judged once, just before it is replaced: one saved again in between
// stays as it is, and so does one that is no workflow document (the user's to sort out). A file
// holding members the rewrite drops is kept as it was (`kept_as_read`). The outcome when the file
// was rewritten, none otherwise.
Result<std::optional<EditOutcome>> align_kept_edit(const std::filesystem::path& file, const Json& base,
                                                   const WriteRoom& room, std::string_view scope);
