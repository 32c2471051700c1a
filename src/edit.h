// The edit frame that every change to a local workflow file goes through: read whole,
// canonicalise, check the shape, change in memory, canonicalise again, write back whole.
#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "result.h"
#include "store.h"

struct EditOutcome {
  std::filesystem::path workflow_path;  // as the caller gave it
  Json document;                        // canonical, as written
  bool changed = false;                 // canonical after differs from canonical before
  // Top-level members the file held that the rewrite left out (dropped_workflow_members).
  std::vector<std::string> dropped;
};

// The change an edit makes to the document in memory; its error ends the edit unwritten.
using EditChange = std::function<Status(Json& document)>;

// `scope` names the command in every error ("node", "conn", "expr", …).
Result<EditOutcome> apply_local_edit(const std::filesystem::path& path, std::string_view scope,
                                     const EditChange& change);
// The same edit of the bytes a command read before a request. The file is judged once, just
// before the rename (FileAsRead::judge): only a file that still holds those bytes is replaced,
// and `found` says what became of it.
Result<EditOutcome> apply_local_edit(const FileAsRead& as_read, std::string_view scope, const EditChange& change,
                                     SinceRead& found);

// Refuses a document whose `nodes` is no array or whose `connections` is no object; adds the
// missing ones empty.
Status check_workflow_shape(Json& document, std::string_view scope);

// The on-disk text, written atomically; missing parent folders are created.
Status write_workflow_file(const std::filesystem::path& path, std::string_view scope, const Json& document);

// The node whose `name` equals `identifier`, else the one whose `id` does (first in order).
Result<std::size_t> find_node_index(const Json& document, std::string_view identifier, std::string_view scope);
// "Node `{}` was not found." with the hint listing the known nodes.
AppError node_not_found_error(std::string_view scope, std::string_view identifier, const Json& nodes);
// Each node's name, else id, in backticks; nodes with neither are left out.
std::vector<std::string> known_node_labels(const Json& nodes);

// The top-level `id` when it is a text.
std::optional<std::string> workflow_id_string(const Json& document);
