// The canonical form of a workflow document and its hash: the same workflow gives the same
// bytes whatever order the server sent its keys in.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "result.h"

// The seven members that describe what a workflow does, keys sorted below them; bookkeeping
// timestamps are dropped from tag objects only.
Result<Json> canonical_workflow(const Json& value);
// The same from a document that is not needed afterwards: its members are moved into the
// canonical copy and it is left hollow.
Result<Json> canonical_workflow(Json&& value);
// The compact text of canonical_workflow(value), written from `value` without building the
// canonical copy (the same bytes and the same error).
Result<std::string> canonical_workflow_compact(const Json& value);
// Whether a listed workflow can stand for the copy fetched by id: it holds every member the
// canonical form keeps (`id`, `name`, `active`, a `tags` array, a `settings` object, a `nodes`
// array, a `connections` object) and no `data` member, which a fetched copy would be unwrapped to.
bool holds_canonical_members(const Json& item);
// The top-level members of a workflow document that the canonical form leaves out although they
// hold something (a value other than null, {} or []), in the document's order.
std::vector<std::string> dropped_workflow_members(const Json& value);
// The same of a file's bytes; none when they do not parse.
std::vector<std::string> dropped_members_in_text(std::string_view bytes);
// "Dropped `a`, `b` from {path}: ..." for a file rewritten in canonical form; empty when nothing
// was dropped. With `backup`, the line says where the file as it was is kept.
std::string dropped_members_note(const std::vector<std::string>& members, std::string_view path,
                                 std::string_view backup = {});
// Keys sorted bytewise at every depth; nothing removed.
Json canonical_json_value(const Json& value);
Json sort_json_keys(const Json& value);
// "sha256:" + hex digest of the compact text of `value` as given.
Result<std::string> canonical_workflow_hash(const Json& value);
// Pretty text with the trailing line feed: the on-disk form.
Result<std::string> pretty_json_text(const Json& value);

std::string sha256_hex(std::string_view bytes);
// The hash the sidecars record: "sha256:" + hex digest of a canonical compact text.
std::string compact_text_hash(std::string_view compact);
