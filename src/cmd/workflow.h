// wflo workflow new|create|show|rm|execute.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

Status run_workflow_new(const WorkflowNewArgs& args, const CommandContext& ctx);
Status run_workflow_create(const WorkflowCreateArgs& args, const CommandContext& ctx);
// In cmd/workflow_show.cpp.
Status run_workflow_show(const WorkflowShowArgs& args, const CommandContext& ctx);

// The console as `workflow rm` sees it; tests replace it to script a person at a terminal.
struct RemoveConsole {
  std::function<bool()> stdin_is_terminal;
  // Writes the question on standard error and reads one line; end of input is an error.
  std::function<Result<std::string>(std::string_view question)> ask;
};
// Standard input and standard error of `ctx`.
RemoveConsole system_remove_console(const CommandContext& ctx);
// In cmd/workflow_rm.cpp.
Status run_workflow_rm(const WorkflowRemoveArgs& args, const CommandContext& ctx);
Status run_workflow_rm_with(const WorkflowRemoveArgs& args, const CommandContext& ctx, const RemoveConsole& console);

// In cmd/workflow_execute.cpp.
Status run_workflow_execute(const WorkflowExecuteArgs& args, const CommandContext& ctx);
