/*
 * Lists or edits the nodes of a local workflow file. Each command first resolves the file argument
 * to a path, and a failing step returns its error before later steps run. Listing reads the file
 * and works on its canonical form without writing. The edits hand an edit target for that path to
 * a node function, then build their report from the outcome it returns: whether anything changed,
 * and the resulting document.
 */
#include "cmd/node.h"

#include "canonical.h"
#include "cmd/edit_helpers.h"
#include "cmd/instance.h"
#include "fsutil.h"
#include "json_file.h"
#include "node_edit.h"
#include "node_path.h"
#include "node_rows.h"
#include "store.h"

namespace {

constexpr std::string_view kCommand = "node";

using ExtraFields = std::vector<std::pair<std::string, Json>>;

Json workflow_id_json(const Json& document) {
  auto id = workflow_id_string(document);
  return json_or_null(id);
}

// Chooses the phrase for the result: `pick(false, "Added node to")` gives "No node changes for".
// It returns a view, so the message passed must outlive the result; callers pass string literals.
std::string_view pick(bool changed, std::string_view changed_message) {
  return changed ? changed_message : std::string_view("No node changes for");
}

}  // namespace

Status run_node_ls(const NodeListArgs& args, const CommandContext& ctx) {
  TRY(auto path, resolve_named_file(ctx, args.file, kCommand));
  TRY(Json raw, read_json_file(path, kCommand));
  // Valid JSON can still be an array or a plain value, so the shape is checked before the
  // canonical form is made.
  if (!raw.is_object()) return AppError::validation(kCommand, "Workflow payload must be a JSON object.");
  TRY(Json document, canonical_workflow(raw));
  const auto rows = workflow_node_rows(document);
  if (ctx.json) {
    Json data = Json::object();
    data["workflow_path"] = path_text(path);
    data["workflow_id"] = workflow_id_json(document);
    data["count"] = rows.size();
    data["nodes"] = node_rows_json(rows);
    return print_json_envelope(ctx, kCommand, data);
  }
  ctx.out("Workflow: " + path_text(path) + "\n");
  ctx.out(nodes_table_text(rows, ctx.any_terminal()));
  return {};
}

Status run_node_add(const NodeAddArgs& args, const CommandContext& ctx) {
  TRY(auto path, resolve_named_file(ctx, args.file, kCommand));
  // Filled by position: the order here must follow the order of the fields in `NewNode`.
  const NewNode node{args.name, args.node_type, args.type_version, args.x, args.y, args.disabled};
  TRY(EditOutcome outcome, add_node(edit_target(ctx, path), node, ctx.now()));
  // The id comes from the edited document, because the argument only names a file; it is null when
  // the document has no id.
  ExtraFields extra = {{"workflow_id", workflow_id_json(outcome.document)}, {"node", args.name}};
  return emit_local_edit_result(ctx, kCommand, pick(outcome.changed, "Added node to"), outcome, std::move(extra));
}

Status run_node_set(const NodeSetArgs& args, const CommandContext& ctx) {
  TRY(auto path, resolve_named_file(ctx, args.file, kCommand));
  // The value is parsed before the edit starts, so an unreadable value file or a badly typed value
  // ends the command with the workflow untouched.
  TRY(Json value, node_set_value_arg(args.value, args.value_file, args.value_mode));
  TRY(EditOutcome outcome, set_node_value(edit_target(ctx, path), kCommand, args.node, args.path, value));
  ExtraFields extra = {
      {"workflow_id", workflow_id_json(outcome.document)}, {"node", args.node}, {"path", args.path}};
  return emit_local_edit_result(ctx, kCommand, pick(outcome.changed, "Updated node in"), outcome, std::move(extra));
}

Status run_node_rename(const NodeRenameArgs& args, const CommandContext& ctx) {
  TRY(auto path, resolve_named_file(ctx, args.file, kCommand));
  TRY(EditOutcome outcome, rename_node(edit_target(ctx, path), args.current_name, args.new_name));
  ExtraFields extra = {{"workflow_id", workflow_id_json(outcome.document)},
                       {"from", args.current_name},
                       {"to", args.new_name}};
  // Checked rather than returned, because the warnings below must still follow a successful
  // report; a failed report ends the command here.
  CHECK_OK(emit_local_edit_result(ctx, kCommand, pick(outcome.changed, "Renamed node in"), outcome,
                                  std::move(extra)));
  // Expressions name nodes by their display name; the rename cannot know what they meant.
  if (!ctx.json) {
    // Searches the document after the rename for the old name. The warnings go to the error stream
    // and do not alter the command's status.
    for (const auto& node : nodes_referencing_in_expressions(outcome.document, args.current_name))
      ctx.err("Warning: node `" + node + "` still refers to `" + args.current_name +
              "` in an expression; update it to the new name.\n");
  }
  return {};
}

Status run_node_rm(const NodeRemoveArgs& args, const CommandContext& ctx) {
  TRY(auto path, resolve_named_file(ctx, args.file, kCommand));
  TRY(EditOutcome outcome, remove_node(edit_target(ctx, path), args.node));
  ExtraFields extra = {{"workflow_id", workflow_id_json(outcome.document)}, {"node", args.node}};
  return emit_local_edit_result(ctx, kCommand, pick(outcome.changed, "Removed node from"), outcome,
                                std::move(extra));
}
