/*
 * Creates a local workflow draft and reports it: an id is chosen, a path derived from it, the file
 * created, and the outcome printed.
 */
#include "cmd/workflow.h"

#include <filesystem>
#include <string>
#include <utility>

#include "cmd/edit_helpers.h"
#include "workflow_draft.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCommand = "workflow";

}  // namespace

Status run_workflow_new(const WorkflowNewArgs& args, const CommandContext& ctx) {
  // One id names the file and fills the document.
  const std::string id = args.id ? *args.id : new_draft_id(ctx);
  TRY(fs::path path, draft_workflow_path(ctx, args.path, args.name, id));
  TRY(EditOutcome outcome, create_workflow_draft(path, args.name, id, args.active));
  // Read back from the created document, so the output shows the id it holds, or null if none.
  Json workflow_id = json_or_null(workflow_id_string(outcome.document));
  return emit_local_edit_result(ctx, kCommand, "Created", outcome, {{"workflow_id", std::move(workflow_id)}});
}
