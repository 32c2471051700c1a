// wflo workflow execute: runs a workflow on the instance; not built yet.
#include "cmd/instance.h"
#include "cmd/workflow.h"

Status run_workflow_execute(const WorkflowExecuteArgs& args, const CommandContext&) {
  CHECK_OK(require_identifier("workflow", args.identifier));
  return not_implemented("workflow", "workflow execute");
}
