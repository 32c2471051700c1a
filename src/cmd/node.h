// wflo node ls|add|set|set-remote|rename|rm: the nodes of one workflow; not built yet.
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

Status run_node(const NodeArgs& args, const CommandContext& ctx);
Status run_node_ls(const NodeListArgs& args, const CommandContext& ctx);
Status run_node_add(const NodeAddArgs& args, const CommandContext& ctx);
Status run_node_set(const NodeSetArgs& args, const CommandContext& ctx);
Status run_node_set_remote(const NodeSetRemoteArgs& args, const CommandContext& ctx);
Status run_node_rename(const NodeRenameArgs& args, const CommandContext& ctx);
Status run_node_rm(const NodeRemoveArgs& args, const CommandContext& ctx);
