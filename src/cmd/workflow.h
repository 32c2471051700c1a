// wflo workflow new|create|show|rm|execute; not built yet.
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

Status run_workflow(const WorkflowArgs& args, const CommandContext& ctx);
Status run_workflow_new(const WorkflowNewArgs& args, const CommandContext& ctx);
Status run_workflow_create(const WorkflowCreateArgs& args, const CommandContext& ctx);
Status run_workflow_show(const WorkflowShowArgs& args, const CommandContext& ctx);
Status run_workflow_rm(const WorkflowRemoveArgs& args, const CommandContext& ctx);
// In cmd/workflow_execute.cpp.
Status run_workflow_execute(const WorkflowExecuteArgs& args, const CommandContext& ctx);
