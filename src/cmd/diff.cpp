/*
 * Compares one local workflow file with its base snapshot and, on a refresh, with the copy on the
 * server, then prints the result as text or JSON. The base comparison comes first, and the
 * finished WorkflowDiff is handed to the remote step, which returns either a fuller diff or the
 * same one marked with why the remote side is unavailable. So a server that can't be reached still
 * leaves a usable local report, while a failure to load the repository, resolve the target or
 * compare with the base ends the command.
 */
#include "cmd/diff_cmd.h"


#include "api.h"
#include "cmd/instance.h"
#include "fsutil.h"
#include "repo.h"
#include "status.h"
#include "term.h"

namespace {

// The remote side of a diff; no failure here fails the command, it only explains the row.
WorkflowDiff add_remote_side(const CommandContext& ctx, const RepoContext& repo, const std::filesystem::path& path, WorkflowDiff diff) {
  const LocalStatusEntry& row = diff.status;
  // Rows in other states come back as they are, with no remote note added.
  if (row.state != LocalState::clean && row.state != LocalState::modified) return diff;
  // This has to stay ahead of the two dereferences below: both fields are optional, and they are
  // read only once no gap was reported.
  if (auto gap = remote_refresh_gap(row)) return mark_remote_unavailable(std::move(diff), std::move(*gap));
  // Copied because `row` refers into `diff`, which the failure returns below move from while
  // `alias` is still in use.
  const std::string alias = *row.instance;
  const std::string id = *row.workflow_id;
  ctx.acts_on(alias, repo.config.default_instance);
  InstanceClientCache cache;
  auto client = cached_instance_client(ctx, repo, alias, "diff", cache);
  if (!client.ok()) return mark_remote_unavailable_from_error(std::move(diff), alias, std::move(client).error());
  auto reply = client->get_workflow(id);
  if (!reply.ok()) return mark_remote_unavailable_from_error(std::move(diff), alias, std::move(reply).error());
  // A reply without a workflow is not a failure here: `remote` stays empty and the comparison
  // decides what that means.
  std::optional<Json> remote;
  if (*reply) remote = unwrap_data_envelope(**reply);
  // Builds a whole new diff from the path, so on success the one passed in is discarded.
  auto compared = diff_against_remote("diff", repo, path, remote);
  if (!compared.ok()) return mark_remote_unavailable_from_error(std::move(diff), alias, std::move(compared).error());
  return std::move(compared).value();
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

}  // namespace

std::string diff_report_text(const WorkflowDiff& diff, bool refreshed, const CommandContext& ctx) {
  const LocalStatusEntry& row = diff.status;
  std::string out = "Local state: " + std::string(local_state_text(row.state)) + "\n";
  // A refreshed report prints "-" when the remote step set no sync state.
  if (refreshed) out += "Sync state: " + std::string(row.sync_state ? sync_state_text(*row.sync_state) : "-") + "\n";
  out += "File: " + path_text(row.file) + "\n";
  auto line = [&](const char* label, const std::optional<std::string>& value) {
    if (value) out += std::string(label) + ctx.display(*value) + "\n";
  };
  line("Workflow ID: ", row.workflow_id);
  line("Local hash: ", row.local_hash);
  line("Recorded hash: ", row.recorded_hash);
  line("Base hash: ", diff.base_hash);
  line("Remote hash: ", row.remote_hash);
  line("Remote updated at: ", row.remote_updated_at);
  line("Detail: ", row.detail);
  line("Remote detail: ", row.remote_detail);

  // An empty list alone is ambiguous, so the snapshot flag tells "compared, no change" from
  // "nothing to compare with".
  if (!diff.changed_sections.empty())
    out += "Base/local sections: " + join(diff.changed_sections) + "\n";
  else if (diff.base_snapshot_available)
    out += "Base/local sections: none\n";
  else
    out += "Base/local sections: unavailable (no cached base snapshot)\n";
  if (diff.patch)
    out += "Base vs local:\n" + *diff.patch;
  else if (diff.base_snapshot_available)
    out += "No local changes relative to the cached base snapshot.\n";
  else
    out += "No cached base snapshot available. Re-pull the workflow to seed local diff data.\n";

  if (refreshed) {
    if (!diff.remote_changed_sections.empty())
      out += "Remote/local sections: " + join(diff.remote_changed_sections) + "\n";
    else if (diff.remote_comparison_available)
      out += "Remote/local sections: none\n";
    else
      out += "Remote/local sections: unavailable\n";
    // With neither a patch nor a comparison nothing is added, as the sections line has already
    // said "unavailable".
    if (diff.remote_patch)
      out += "Remote vs local:\n" + *diff.remote_patch;
    else if (diff.remote_comparison_available)
      out += "No local changes relative to the current remote workflow.\n";
  }
  return out;
}

Status run_diff(const DiffArgs& args, const CommandContext& ctx) {
  TRY(RepoContext repo, load_repo_context(ctx));
  TRY(std::filesystem::path path, resolve_workflow_target(ctx, repo, "diff", args.file, args.remote.found));
  TRY(WorkflowDiff diff, diff_against_base(repo, path));
  if (args.refresh) diff = add_remote_side(ctx, repo, path, std::move(diff));
  if (ctx.json) {
    TRY(Json data, WorkflowDiff::to_value(diff));
    return print_json_envelope(ctx, "diff", data);
  }
  ctx.out(diff_report_text(diff, args.refresh, ctx));
  return {};
}
