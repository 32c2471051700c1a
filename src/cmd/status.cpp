// status: the local state of every workflow file, and with --refresh how each tracked one stands
// against its instance. It writes only to mend a sidecar that an interrupted store left behind;
// no state makes it fail.
#include "cmd/status_cmd.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>
#include <string>
#include <vector>

#include "api.h"
#include "canonical.h"
#include "cmd/instance.h"
#include "fsutil.h"
#include "repo.h"
#include "store.h"
#include "status.h"
#include "term.h"


namespace {

constexpr std::string_view kCommand = "status";

struct StatusSummary {
  std::size_t clean = 0, modified = 0, untracked = 0, invalid = 0, orphaned_meta = 0;
};
struct SyncSummary {
  std::size_t clean = 0, modified = 0, drifted = 0, conflict = 0, missing_remote = 0, unavailable = 0;
};

std::string unavailable_text(const std::string& alias, const std::string& why) {
  return "Remote refresh unavailable for `" + alias + "`: " + why;
}

// A modified file that already equals the server's copy is in sync whatever its sidecar records
// (a store interrupted before its sidecar): its sidecar and base snapshot are moved to that copy.
void heal_in_sync(const RepoContext& repo, LocalStatusEntry& row, const Json& remote, Instant now) {
  if (row.state != LocalState::modified || !row.local_hash || !row.sidecar) return;
  auto hash = canonical_remote(remote);
  if (!hash.ok() || hash->hash != *row.local_hash) return;
  auto meta = read_workflow_meta(*row.sidecar, kCommand);
  if (!meta.ok() || !refresh_stored_base(repo, *row.instance, row.file, *meta, remote, kCommand, now).ok()) return;
  row.state = LocalState::clean;
  row.recorded_hash = row.local_hash;
}

// The row against the fetched reply: none for no remote copy, an error as the row's reason.
LocalStatusEntry apply_refresh(const RepoContext& repo, LocalStatusEntry row, Result<std::optional<Json>> reply,
                               Instant now) {
  if (!reply.ok()) return LocalStatusEntry::with_remote_unavailable(row, unavailable_text(*row.instance, reply.error().message));
  std::optional<Json> remote;
  if (*reply) remote = unwrap_data_envelope(std::move(**reply));
  if (remote) heal_in_sync(repo, row, *remote, now);
  auto applied = apply_remote_sync_state(row, remote, kCommand);
  if (!applied.ok())
    return LocalStatusEntry::with_remote_unavailable(row, unavailable_text(*row.instance, applied.error().message));
  return std::move(applied).value();
}

// The rows of `members` whose workflow the listing holds whole take the listed item as the
// remote copy, as it is parsed; `settled` marks them. The listing holds each id once; an item
// that lacks part of the workflow, a page read again and a listing that fails leave their rows
// to be fetched by id, as are the rows of the ids it missed.
void take_listed_copies(const RepoContext& repo, const ApiClient& api, std::vector<LocalStatusEntry>& rows,
                        const std::vector<std::size_t>& members, std::vector<bool>& settled, Instant now) {
  std::unordered_map<std::string, std::vector<std::size_t>> wanted;  // id -> positions in members
  for (std::size_t k = 0; k < members.size(); ++k) wanted[*rows[members[k]].workflow_id].push_back(k);
  std::unordered_map<std::string, std::vector<LocalStatusEntry>> taken;
  std::vector<std::string> shaped;  // of each item shaped, in listing order: its id when it was taken
  WorkflowListQuery query;
  query.shape = [&](Json& item) {
    Json listed = std::exchange(item, nullptr);
    shaped.emplace_back();
    auto id = json_string_field(listed, "id");
    if (!id) return;
    auto it = wanted.find(*id);
    if (it == wanted.end() || !holds_canonical_members(listed)) return;
    std::vector<LocalStatusEntry> applied;
    for (std::size_t k : it->second) {
      LocalStatusEntry local = rows[members[k]];
      heal_in_sync(repo, local, listed, now);
      auto row = apply_remote_sync_state(local, it->second.size() == 1 ? std::move(listed) : Json(listed), kCommand);
      if (!row.ok()) return;  // fetched by id, which reports it as the plain way does
      applied.push_back(std::move(row).value());
    }
    taken.emplace(*id, std::move(applied));
    shaped.back() = *id;
  };
  query.drop_shaped = [&](std::size_t n) {
    for (n = std::min(n, shaped.size()); n > 0; --n) {
      if (!shaped.back().empty()) taken.erase(shaped.back());
      shaped.pop_back();
    }
  };
  (void)api.list_workflows(query);
  for (auto& [id, applied] : taken) {
    const auto& positions = wanted.at(id);
    for (std::size_t j = 0; j < positions.size(); ++j) {
      rows[members[positions[j]]] = std::move(applied[j]);
      settled[positions[j]] = true;
    }
  }
}

// Every clean or modified row against its instance. The rows' instances are opened in row order
// (each once); then each instance's rows are fetched together, a few requests at a time.
void refresh_rows(const CommandContext& ctx, const RepoContext& repo, std::vector<LocalStatusEntry>& rows, Instant now) {
  InstanceClientCache cache;
  std::vector<std::string> aliases;
  std::map<std::string, std::vector<std::size_t>> rows_of;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    LocalStatusEntry& row = rows[i];
    if (row.state != LocalState::clean && row.state != LocalState::modified) continue;
    if (auto gap = remote_refresh_gap(row)) {
      row = LocalStatusEntry::with_remote_unavailable(row, *gap);
      continue;
    }
    auto client = cached_instance_client(ctx, repo, *row.instance, kCommand, cache);
    if (!client.ok()) {
      row = LocalStatusEntry::with_remote_unavailable(row, unavailable_text(*row.instance, client.error().message));
      continue;
    }
    auto [slot, added] = rows_of.try_emplace(*row.instance);
    if (added) aliases.push_back(*row.instance);
    slot->second.push_back(i);
  }
  for (const auto& alias : aliases) {
    const auto& members = rows_of.at(alias);
    const ApiClient& api = *cache.at(alias);
    std::vector<bool> settled(members.size(), false);
    if (members.size() > 1 && !one_by_one_for_tests()) take_listed_copies(repo, api, rows, members, settled, now);
    std::vector<std::string> ids;
    std::vector<std::size_t> fetched;
    for (std::size_t k = 0; k < members.size(); ++k) {
      if (settled[k]) continue;
      ids.push_back(*rows[members[k]].workflow_id);
      fetched.push_back(members[k]);
    }
    api.get_workflows(
        ids, [&](std::size_t k, Result<std::optional<Json>> reply) { rows[fetched[k]] = apply_refresh(repo, rows[fetched[k]], std::move(reply), now); },
        one_by_one_for_tests() ? 1 : HttpClient::kMaxOverlap);
  }
}

void count_row(const LocalStatusEntry& row, StatusSummary& local, SyncSummary& sync, bool refresh) {
  switch (row.state) {
    case LocalState::clean: ++local.clean; break;
    case LocalState::modified: ++local.modified; break;
    case LocalState::untracked: ++local.untracked; break;
    case LocalState::invalid: ++local.invalid; break;
    case LocalState::orphaned_meta: ++local.orphaned_meta; break;
  }
  if (!refresh || (row.state != LocalState::clean && row.state != LocalState::modified)) return;
  if (!row.sync_state) {
    ++sync.unavailable;
    return;
  }
  switch (*row.sync_state) {
    case SyncState::clean: ++sync.clean; break;
    case SyncState::modified: ++sync.modified; break;
    case SyncState::drifted: ++sync.drifted; break;
    case SyncState::conflict: ++sync.conflict; break;
    case SyncState::missing_remote: ++sync.missing_remote; break;
  }
}

Colour local_colour(LocalState s) {
  switch (s) {
    case LocalState::clean: return Colour::Green;
    case LocalState::modified: return Colour::Yellow;
    case LocalState::untracked: return Colour::Cyan;
    default: return Colour::Red;
  }
}

Colour sync_colour(SyncState s) {
  switch (s) {
    case SyncState::clean: return Colour::Green;
    case SyncState::modified:
    case SyncState::drifted: return Colour::Yellow;
    default: return Colour::Red;
  }
}

std::string coloured(Colour colour, const std::string& padded, bool tty) { return ColourText(colour, padded).str(tty); }

void print_table(const CommandContext& ctx, const std::vector<LocalStatusEntry>& rows,
                 const std::vector<fs::path>& other_repos, bool refresh) {
  const bool tty = ctx.out_is_terminal;
  auto header = [&](std::string_view text, std::size_t width) {
    std::string cell = pad_text(text, width);
    return tty ? BoldText(text, width).str() : cell;
  };
  std::string out;
  if (refresh) out += header("LOCAL", 14) + " " + header("SYNC", 14) + " ";
  else out += header("STATE", 14) + " ";
  out += header("INSTANCE", 14) + " " + header("ID", 20) + " " + header("LOCAL HASH", 20) + " " +
         (tty ? BoldText("FILE").str() : std::string("FILE")) + "\n";
  for (const auto& row : rows) {
    out += coloured(local_colour(row.state), pad_text(local_state_text(row.state), 14), tty) + " ";
    if (refresh) {
      if (row.sync_state)
        out += coloured(sync_colour(*row.sync_state), pad_text(sync_state_text(*row.sync_state), 14), tty) + " ";
      else out += pad_text("-", 14) + " ";
    }
    out += pad_text(ctx.display(row.instance.value_or("-")), 14) + " ";
    out += pad_text(ctx.display(truncate_cell(row.workflow_id.value_or("-"), 20)), 20) + " ";
    out += pad_text(truncate_cell(row.local_hash.value_or("-"), 20), 20) + " ";
    out += ctx.display(path_text(row.file)) + "\n";
    if (row.detail) out += "  " + ctx.display(*row.detail) + "\n";
    if (row.remote_detail) out += "  " + ctx.display(*row.remote_detail) + "\n";
  }
  for (const auto& folder : other_repos) out += ctx.display(other_repository_text(folder)) + "\n";
  ctx.out(out);
}

}  // namespace

Status run_status(const StatusArgs& args, const CommandContext& ctx) {
  TRY(RepoContext repo, load_repo_context(ctx));
  // A repository inside the workflow folder is named, so that its files are not taken as lost.
  std::vector<fs::path> other_repos;
  TRY(auto rows, collect_local_status(repo, args.paths, StatusDetail::with_warnings, {}, &other_repos));
  if (args.refresh) refresh_rows(ctx, repo, rows, to_instant(ctx.now()));
  StatusSummary local;
  SyncSummary sync;
  for (const auto& row : rows) count_row(row, local, sync, args.refresh);

  if (ctx.json) {
    Json data = Json::object();
    data["summary"] = Json{{"clean", local.clean}, {"modified", local.modified}, {"untracked", local.untracked},
                           {"invalid", local.invalid}, {"orphaned_meta", local.orphaned_meta}};
    if (args.refresh) {
      data["sync_summary"] = Json{{"clean", sync.clean},       {"modified", sync.modified},
                                  {"drifted", sync.drifted},   {"conflict", sync.conflict},
                                  {"missing_remote", sync.missing_remote}, {"unavailable", sync.unavailable}};
    }
    Json list = Json::array();
    for (const auto& row : rows) {
      auto value = LocalStatusEntry::to_value(row);
      if (!value.ok())
        return AppError::api(kCommand, "output.serialize_failed",
                             "Failed to serialize status entries: " + value.error().message);
      list.push_back(std::move(value).value());
    }
    data["workflows"] = std::move(list);
    if (!other_repos.empty()) {
      Json others = Json::array();
      for (const auto& folder : other_repos) {
        if (!path_is_utf8(folder))
          return AppError::api(kCommand, "output.serialize_failed",
                               "Failed to serialize status entries: path contains invalid UTF-8 characters");
        others.push_back(Json{{"folder", path_text(folder)}, {"detail", other_repository_text(folder)}});
      }
      data["other_repositories"] = std::move(others);
    }
    return print_json_envelope(ctx, kCommand, data);
  }

  print_table(ctx, rows, other_repos, args.refresh);
  ctx.note("Local summary: clean=" + std::to_string(local.clean) + ", modified=" + std::to_string(local.modified) +
           ", untracked=" + std::to_string(local.untracked) + ", invalid=" + std::to_string(local.invalid) +
           ", orphaned_meta=" + std::to_string(local.orphaned_meta));
  if (args.refresh) {
    ctx.note("Sync summary: clean=" + std::to_string(sync.clean) + ", modified=" + std::to_string(sync.modified) +
             ", drifted=" + std::to_string(sync.drifted) + ", conflict=" + std::to_string(sync.conflict) +
             ", missing_remote=" + std::to_string(sync.missing_remote) +
             ", unavailable=" + std::to_string(sync.unavailable));
  }
  return {};
}
