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
#include "repo.h"
#include "result.h"
#include "shell_words.h"
#include "store.h"
#include "workflow_write.h"

struct EditOutcome {
  std::filesystem::path workflow_path;  // as the caller gave it
  Json document;                        // canonical, as written
  bool changed = false;                 // canonical after differs from canonical before
  // Top-level members the file held that the rewrite left out (dropped_workflow_members).
  std::vector<std::string> dropped;
  // Other names of the file inside the workflow folder, which keep the old content.
  std::vector<std::filesystem::path> other_names;
  // Bytes of a save that raced the rewrite, kept under another name.
  std::vector<std::filesystem::path> kept;
  // Where the swap was refused: a save made while the file was renamed over (ReplacedFile).
  std::optional<std::filesystem::path> save_kept;
  // The file as it was, kept under .n8n/backup/ since the rewrite dropped members it held
  // (asked for with `keep_dropped`).
  std::optional<std::filesystem::path> kept_as_read = {};
};

// The file an edit rewrites, and the repository the command runs in (none outside one): see
// WriteRoom. A bare path is a file edited outside any repository.
struct EditTarget {
  EditTarget(std::filesystem::path file) : path(std::move(file)) {}
  EditTarget(std::filesystem::path file, std::optional<RepoContext> in, Instant at)
      : path(std::move(file)), repo(std::move(in)), now(at) {}
  std::filesystem::path path;
  std::optional<RepoContext> repo;
  Instant now = {};
  CommandLinePrinter line;  // how the run prints a command line it names (none: plain)
  WriteRoom room() const { return WriteRoom{repo ? &*repo : nullptr, now}; }
};

// The change an edit makes to the document in memory; its error ends the edit unwritten.
using EditChange = std::function<Status(Json& document)>;

// `scope` names the command in every error ("node", "conn", "expr", …). The file is read once and
// replaced only while it still holds what was read: one saved or removed in between is left as
// it is, and the edit fails saying so (kept_instead_of_written); a save that landed in the rename
// where the swap is refused is kept under .n8n/backup/, and the edit fails naming it
// (save_kept_while_edited).
Result<EditOutcome> apply_local_edit(const EditTarget& target, std::string_view scope, const EditChange& change);
// The same edit of the bytes a command read before a request, replaced by the judged replace
// (replace_read_workflow_file); `found` says what became of the file, and nothing fails for it.
// `keep_dropped`: a file holding members the rewrite drops is kept as it was (`kept_as_read`).
Result<EditOutcome> apply_local_edit(const FileAsRead& as_read, const WriteRoom& room, std::string_view scope,
                                     const EditChange& change, SinceRead& found, bool keep_dropped = false);

// Refuses a document whose `nodes` is no array or whose `connections` is no object; adds the
// missing ones empty.
Status check_workflow_shape(Json& document, std::string_view scope);

// The node whose `name` equals `identifier`, else the one whose `id` does (first in order).
Result<std::size_t> find_node_index(const Json& document, std::string_view identifier, std::string_view scope);
// "Node `{}` was not found." with the hint listing the known nodes.
AppError node_not_found_error(std::string_view scope, std::string_view identifier, const Json& nodes);
// Each node's name, else id, in backticks; nodes with neither are left out.
std::vector<std::string> known_node_labels(const Json& nodes);

// The top-level `id` when it is a text.
std::optional<std::string> workflow_id_string(const Json& document);
