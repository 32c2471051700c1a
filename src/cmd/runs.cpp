#include "cmd/runs.h"

#include "cmd/instance.h"
#include "overloaded.h"

Status run_runs(const RunsArgs& args, const CommandContext& ctx) {
  return std::visit(Overloaded{
                        [&](const RunsListArgs& a) { return run_runs_ls(a, ctx); },
                        [&](const RunsGetArgs& a) { return run_runs_get(a, ctx); },
                        [&](const RunsWatchArgs& a) { return run_runs_watch(a, ctx); },
                        [&](const RunsStatsArgs& a) { return run_runs_stats(a, ctx); },
                    },
                    args.command);
}

Status run_runs_ls(const RunsListArgs& args, const CommandContext&) {
  CHECK_OK(require_optional_identifier("runs", args.workflow));
  return not_implemented("runs", "runs ls");
}

Status run_runs_get(const RunsGetArgs& args, const CommandContext&) {
  CHECK_OK(require_identifier("runs", args.execution_id));
  return not_implemented("runs", "runs get");
}

Status run_runs_watch(const RunsWatchArgs& args, const CommandContext&) {
  CHECK_OK(require_optional_identifier("runs", args.workflow));
  return not_implemented("runs", "runs watch");
}

Status run_runs_stats(const RunsStatsArgs& args, const CommandContext&) {
  CHECK_OK(require_optional_identifier("runs", args.workflow));
  return not_implemented("runs", "runs stats");
}
