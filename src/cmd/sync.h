// The synchronisation commands: pull --all, push, push --all, status, activate, deactivate,
// archive and unarchive. Each body loads what it needs and prints its own output.
#pragma once
#include "cli.h"
#include "output.h"
#include "result.h"

Status run_pull_all(const PullArgs& args, const CommandContext& ctx);
Status run_push(const PushArgs& args, const CommandContext& ctx);
Status run_push_all(const PushArgs& args, const CommandContext& ctx);
Status run_status(const StatusArgs& args, const CommandContext& ctx);
// activate = true for `activate`, false for `deactivate`.
Status run_activate(const IdArgs& args, const CommandContext& ctx, bool activate);
// archive = true for `archive`, false for `unarchive`.
Status run_archive(const IdArgs& args, const CommandContext& ctx, bool archive);
