// wflo node ls|add|set|set-remote|rename|rm: the nodes of one workflow, local file or remote.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "cli_args.h"
#include "cmd/context.h"
#include "json.h"
#include "result.h"

Status run_node_ls(const NodeListArgs& args, const CommandContext& ctx);
Status run_node_add(const NodeAddArgs& args, const CommandContext& ctx);
Status run_node_set(const NodeSetArgs& args, const CommandContext& ctx);
Status run_node_rename(const NodeRenameArgs& args, const CommandContext& ctx);
Status run_node_rm(const NodeRemoveArgs& args, const CommandContext& ctx);

// In cmd/node_set_remote.cpp.
Status run_node_set_remote(const NodeSetRemoteArgs& args, const CommandContext& ctx);
// The same, calling `after_first_read` between the first read and the re-read that guards the
// update (tests change the server there).
Status run_node_set_remote_with(const NodeSetRemoteArgs& args, const CommandContext& ctx,
                                const std::function<void()>& after_first_read);
// The VALUE of node set and set-remote: the --value-file text (as written, relative to the current
// folder) or the argument, typed by the value-mode flags.
Result<Json> node_set_value_arg(const std::optional<std::string>& value,
                                const std::optional<std::filesystem::path>& value_file, const ValueModeArgs& mode);
