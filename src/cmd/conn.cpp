/*
 * Adds or removes a connection in a local workflow file and reports the outcome. Both paths
 * resolve the named file, leave the edit itself to the connections layer, and pass the same set of
 * extra JSON fields to emit_local_edit_result.
 */
#include "cmd/conn.h"

#include "cmd/instance.h"
#include "cmd/edit_helpers.h"
#include "connections.h"
#include "node_path.h"

namespace {

using ExtraFields = std::vector<std::pair<std::string, Json>>;

// The indexes arrive as Json because an add has plain numbers while a removal may have none. The
// id is read from the edited document.
ExtraFields connection_fields(const EditOutcome& outcome, const std::string& from, const std::string& to,
                              const std::string& kind, Json output_index, Json input_index) {
  return {{"workflow_id", json_or_null(workflow_id_string(outcome.document))},
          {"from", from},
          {"to", to},
          {"kind", kind},
          {"output_index", std::move(output_index)},
          {"input_index", std::move(input_index)}};
}

Status run_conn_add(const ConnAddArgs& a, const CommandContext& ctx) {
  // Checked before the file is resolved, so too large an index fails without touching the
  // workflow. An index equal to kMaxPaddedIndex still passes.
  if (a.output_index > kMaxPaddedIndex)
    return AppError::validation("conn", "The output index must be at most " + std::to_string(kMaxPaddedIndex) + ".");
  TRY(auto path, resolve_named_file(ctx, a.file, "conn"));
  TRY(EditOutcome outcome,
      add_connection(edit_target(ctx, path), a.from, a.to, a.kind, a.target_kind, a.output_index, a.input_index));
  auto extra = connection_fields(outcome, a.from, a.to, a.kind, Json(a.output_index), Json(a.input_index));
  return emit_local_edit_result(ctx, "conn", outcome.changed ? "Updated connections in" : "No connection changes for",
                                outcome, std::move(extra));
}

Status run_conn_rm(const ConnRemoveArgs& a, const CommandContext& ctx) {
  TRY(auto path, resolve_named_file(ctx, a.file, "conn"));
  TRY(EditOutcome outcome,
      remove_connection(edit_target(ctx, path), a.from, a.to, a.kind, a.target_kind, a.output_index, a.input_index));
  // An index left out of the removal is reported as null.
  auto extra = connection_fields(outcome, a.from, a.to, a.kind, json_or_null(a.output_index),
                                 json_or_null(a.input_index));
  return emit_local_edit_result(ctx, "conn",
                                outcome.changed ? "Removed connections from" : "No connection changes for", outcome,
                                std::move(extra));
}

}  // namespace

Status run_conn(const ConnArgs& args, const CommandContext& ctx) {
  if (const auto* add = std::get_if<ConnAddArgs>(&args.command)) return run_conn_add(*add, ctx);
  // std::get throws when the variant holds another alternative, so a third subcommand needs its
  // own branch above this line.
  return run_conn_rm(std::get<ConnRemoveArgs>(args.command), ctx);
}
