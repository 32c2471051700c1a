#include "cmd/workflow.h"

#include "cmd/instance.h"
#include "overloaded.h"

Status run_workflow(const WorkflowArgs& args, const CommandContext& ctx) {
  return std::visit(Overloaded{
                        [&](const WorkflowNewArgs& a) { return run_workflow_new(a, ctx); },
                        [&](const WorkflowCreateArgs& a) { return run_workflow_create(a, ctx); },
                        [&](const WorkflowExecuteArgs& a) { return run_workflow_execute(a, ctx); },
                        [&](const WorkflowShowArgs& a) { return run_workflow_show(a, ctx); },
                        [&](const WorkflowRemoveArgs& a) { return run_workflow_rm(a, ctx); },
                    },
                    args.command);
}

Status run_workflow_new(const WorkflowNewArgs&, const CommandContext&) {
  return not_implemented("workflow", "workflow new");
}

Status run_workflow_create(const WorkflowCreateArgs&, const CommandContext&) {
  return not_implemented("workflow", "workflow create");
}

Status run_workflow_show(const WorkflowShowArgs&, const CommandContext&) {
  return not_implemented("workflow", "workflow show");
}

Status run_workflow_rm(const WorkflowRemoveArgs& args, const CommandContext&) {
  CHECK_OK(require_identifier("workflow", args.target));
  return not_implemented("workflow", "workflow rm");
}
