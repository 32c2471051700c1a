/*
 * Puts an expression into one node field of a local workflow file, then hands the edit outcome and
 * the node's location to the shared result printer.
 */
#include "cmd/expr.h"

#include <string>
#include <utility>
#include <vector>

#include "cmd/edit_helpers.h"
#include "cmd/instance.h"
#include "connections.h"
#include "node_path.h"

Status run_expr(const ExprArgs& args, const CommandContext& ctx) {
  const auto& a = std::get<ExprSetArgs>(args.command);
  TRY(auto path, resolve_named_file(ctx, a.file, "expr"));
  TRY(EditOutcome outcome, set_expression(edit_target(ctx, path), a.node, a.path, a.expression));
  std::vector<std::pair<std::string, Json>> extra = {{"workflow_id", json_or_null(workflow_id_string(outcome.document))},
                       {"node", a.node},
                       {"path", a.path}};
  // An edit that changes nothing still ends here, with different wording.
  return emit_local_edit_result(ctx, "expr", outcome.changed ? "Updated expression in" : "No expression changes for",
                                outcome, std::move(extra));
}
