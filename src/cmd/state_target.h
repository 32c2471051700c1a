// What the state commands (activate, deactivate, archive, unarchive) share: the workflow they act
// on, and bringing its tracked copy up to date after the change.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_args.h"
#include "cmd/context.h"
#include "cmd/instance.h"
#include "json.h"
#include "repo.h"
#include "result.h"
#include "store.h"

// The repository, instance and workflow a state command acts on, resolved in that order.
struct StateTarget {
  RepoContext repo;
  std::string alias;
  InstanceClient client;
  Json resolved;
  std::optional<std::string> id;
  std::optional<std::filesystem::path> tracked;  // the file that tracks `id` on `alias`
};

// The repository, then the instance (the one decided before the body, else the default), then
// the workflow `args.identifier` names.
Result<StateTarget> open_state_target(const IdArgs& args, const CommandContext& ctx, std::string_view command);

// The workflow's file as it is before the state change, when there is one: what the change is
// judged against, so that an edit saved while the request runs is not replaced.
std::optional<FileAsRead> read_tracked_file(const std::optional<std::filesystem::path>& file);

// What the local step did to the tracked file: `local` saved or removed when the file was clean before
// the request and saved anew during it (then `file` names it); `kept_found` when it already had
// local changes, which stay.
struct TrackedRefresh {
  SinceRead local = SinceRead::unchanged;
  bool kept_found = false;
  std::filesystem::path file;
  // Files written over that held members the canonical form drops, kept as they were.
  std::vector<DroppedKept> dropped = {};
  // The file holds a local edit instead of the server's copy, whichever way it came there.
  bool kept_local_edit() const { return kept_found || changed_while_running(); }
  // Said on its own line, also under --quiet: an edit the user might not know was kept.
  bool changed_while_running() const { return local != SinceRead::unchanged; }
  // ", but {file} changed while it ran: …" (kept_local_file_text), empty when nothing was kept.
  std::string kept_text() const { return kept_local_file_text(file, local, "it ran"); }
};

// The local step after a remote state change: only a workflow tracked for this instance is
// touched. A clean file is rewritten from the server's copy; a file with local edits keeps them,
// and only its sidecar and base snapshot move to the new remote copy. `before` is the file as
// read before the request.
Result<TrackedRefresh> refresh_tracked_copy(const RepoContext& repo, const std::string& alias,
                                            const std::optional<std::filesystem::path>& file, const Json& workflow,
                                            std::string_view command, const CommandContext& ctx,
                                            const std::optional<FileAsRead>& before);

// Whether a tracked file holds changes its server does not have: its canonical hash is not the
// one its sidecar records. A file without a readable sidecar has none to push.
bool has_unpushed_changes(const std::filesystem::path& file);
// The hint of an activation the server refused: the activation once the cause is fixed, and,
// when `file` (the workflow's tracked file) has changes not on the server, the push that sends
// them first, since a fix made in the file is not on the server until then.
std::string refused_activation_hint(const CommandContext& ctx, const std::string& id,
                                    const std::optional<std::filesystem::path>& file);
