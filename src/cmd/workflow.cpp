#include "cmd/workflow.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canonical.h"
#include "crash_point.h"
#include "cmd/edit_helpers.h"
#include "cmd/instance.h"
#include "cmd/refetch.h"
#include "error.h"
#include "fsutil.h"
#include "instant.h"
#include "payload.h"
#include "pending.h"
#include "secret_scan.h"
#include "store.h"
#include "validate.h"
#include "webhook_rows.h"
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
  Json workflow_id = json_or_null(workflow_id_string(outcome.document));
  return emit_local_edit_result(ctx, kCommand, "Created", outcome, {{"workflow_id", std::move(workflow_id)}});
}
