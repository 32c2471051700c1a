#include "cmd/node.h"

#include "cmd/instance.h"
#include "overloaded.h"

Status run_node(const NodeArgs& args, const CommandContext& ctx) {
  return std::visit(Overloaded{
                        [&](const NodeListArgs& a) { return run_node_ls(a, ctx); },
                        [&](const NodeAddArgs& a) { return run_node_add(a, ctx); },
                        [&](const NodeSetArgs& a) { return run_node_set(a, ctx); },
                        [&](const NodeSetRemoteArgs& a) { return run_node_set_remote(a, ctx); },
                        [&](const NodeRenameArgs& a) { return run_node_rename(a, ctx); },
                        [&](const NodeRemoveArgs& a) { return run_node_rm(a, ctx); },
                    },
                    args.command);
}

Status run_node_ls(const NodeListArgs&, const CommandContext&) { return not_implemented("node", "node ls"); }

Status run_node_add(const NodeAddArgs&, const CommandContext&) { return not_implemented("node", "node add"); }

Status run_node_set(const NodeSetArgs&, const CommandContext&) { return not_implemented("node", "node set"); }

Status run_node_set_remote(const NodeSetRemoteArgs& args, const CommandContext&) {
  CHECK_OK(require_identifier("node", args.workflow));
  return not_implemented("node", "node set-remote");
}

Status run_node_rename(const NodeRenameArgs&, const CommandContext&) {
  return not_implemented("node", "node rename");
}

Status run_node_rm(const NodeRemoveArgs&, const CommandContext&) { return not_implemented("node", "node rm"); }
