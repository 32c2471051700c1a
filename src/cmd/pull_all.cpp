// pull --all: every workflow of one instance into the repository, skipping those whose remote
// copy has not changed, and with --prune dropping the local copies of workflows the instance no
// longer has. A listed item that holds the whole workflow is the copy; the others are fetched by
// id, a few at a time, and every row is reported in listing order.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "cmd/pull.h"

#include "api.h"
#include "canonical.h"
#include "http.h"
#include "secret_scan.h"
#include "spill.h"
#include "cmd/batch_report.h"
#include "cmd/instance.h"
#include "cmd/edit_helpers.h"
#include "cmd/dropped_kept.h"
#include "fsutil.h"
#include "repo.h"
#include "status.h"
#include "store.h"
#include "term.h"
#include "workflow_file_name.h"


namespace {

constexpr std::string_view kCommand = "pull";

struct BatchPruneResult {
  std::string workflow_id;
  std::string name;
  std::string instance;
  fs::path workflow_path;

  Json to_json() const {
    Json out = Json::object();
    out["workflow_id"] = workflow_id;
    out["name"] = name;
    out["instance"] = instance;
    out["workflow_path"] = path_text(workflow_path);
    return out;
  }
};

// A tracked file --prune kept although the server no longer has its workflow, and why.
struct KeptFile {
  std::string workflow_id;
  fs::path file;
  std::string reason;

  Json to_json() const { return Json{{"id", workflow_id}, {"file", path_text(file)}, {"reason", reason}}; }
};

struct PruneOutcome {
  std::vector<BatchPruneResult> pruned;
  std::vector<KeptFile> kept;
  Json dropped = Json::array();  // `kept` items of pruned files that held members the canonical form drops
};

const BatchKind kPullReport{
    .command = kCommand, .progress_verb = "Pulling", .counted = {"pulled", "unchanged", "failed", "pruned"}};

// What one listed workflow came to, before it is counted and reported.
struct PulledOne {
  bool stored = false;
  fs::path workflow_path;
  std::optional<fs::path> meta_path;
  Json findings = Json::array();
  std::vector<fs::path> backups;  // saves the store kept under .n8n/backup/
  std::vector<DroppedKept> dropped;  // files written over that held members the canonical form drops
};

// A tracked file of the workflow against the sidecar beside it.
struct TrackedFile {
  fs::path file;
  WorkflowMeta meta;
};

// The files of `files` tracked for `alias` as `id`; a file tracked for another instance leaves
// `files`, since the same id there names another workflow, and the first that tracks `id` there
// goes to `elsewhere`. A file whose sidecar cannot be read or records another id is no tracked
// copy: the store judges it as a file in its way.
std::vector<TrackedFile> tracked_files(std::vector<fs::path>& files, const std::string& alias, const std::string& id,
                                       std::optional<TrackedFile>& elsewhere) {
  std::vector<TrackedFile> out;
  std::erase_if(files, [&](const fs::path& f) {
    auto meta = read_workflow_meta(sidecar_path_for(f), kCommand);
    if (!meta.ok()) return false;
    if (meta->instance != alias) {
      if (meta->workflow_id == id && !elsewhere) elsewhere = TrackedFile{f, std::move(*meta)};
      return true;
    }
    if (meta->workflow_id != id) return false;
    out.push_back({f, std::move(*meta)});
    return false;
  });
  return out;
}

// The bytes of a tracked file while they still hold what its sidecar records: those are what its
// removal is judged by. None for a local change, or a file that cannot be read.
std::optional<std::string> clean_copy_of(const TrackedFile& t) {
  auto bytes = read_text_file(t.file);
  if (!bytes) return std::nullopt;
  FileAsRead read{t.file, std::move(bytes).value()};
  if (read.canonical_hash() != t.meta.remote_hash) return std::nullopt;
  return std::move(read.bytes);
}

// Where a removed file that turns out saved goes when its name was taken meanwhile.
DisplacedHome backup_home(const RepoContext& repo, const fs::path& file, Instant now) {
  return {backup_name(backup_folder(repo), file.filename().native(), now)};
}

// Removes a clean pair by the judged removal. A file holding members the canonical form drops is
// kept as it was under .n8n/backup/ (`dropped`): those members are on no other disk. A save found
// meanwhile is kept as ever (`backups`).
TextStatus remove_clean_pair(const RepoContext& repo, const fs::path& file, const std::optional<std::string>& judged,
                             Instant now, JudgedRemoval& gone, std::vector<fs::path>& backups,
                             std::vector<DroppedKept>& dropped, SaveAtRemoval save = SaveAtRemoval::back_in_place) {
  std::vector<std::string> members = judged ? dropped_members_in_text(*judged) : std::vector<std::string>{};
  DisplacedHome home = backup_home(repo, file, now);
  home.keep_judged = !members.empty();
  TextStatus removed = remove_workflow_pair(file, judged, home, gone, save);
  if (!removed) return removed;
  const std::optional<fs::path>& kept = gone.kept ? gone.kept : gone.stray;
  if (kept && gone.removed && !members.empty())
    dropped.push_back({file, std::move(members), *kept});
  else
    for (const auto* k : {&gone.kept, &gone.stray})
      if (*k) backups.push_back(**k);
  return removed;
}

// Drops `gone` from every id's entry of the index (a file can be listed under two ids).
void forget_files(WorkflowFileIndex& index, const std::vector<fs::path>& gone) {
  if (gone.empty()) return;
  for (auto it = index.begin(); it != index.end();) {
    std::erase_if(it->second, [&](const fs::path& p) { return std::find(gone.begin(), gone.end(), p) != gone.end(); });
    it = it->second.empty() ? index.erase(it) : std::next(it);
  }
}

// One workflow of the listing: its id and name, and the listed item itself (canonical, as compact
// text) when it holds everything the copy fetched by id would; then it is not fetched.
struct ListedRow {
  std::string id;
  std::string name;
  std::optional<CanonicalRemote> copy;
  // Where the compact text of `copy` lies when it went to the spill file (then `copy` holds none).
  std::optional<SpillFile::Range> spilled;
  // The reply already fetched by id, for a tracked workflow the listing missed.
  std::optional<Result<std::optional<Json>>> fetched;
};

// Runs while the page is parsed, so the listing holds each workflow as text, never as a document
// and a copy. The item itself is left empty: its row holds all the batch needs.
// The text goes to `spill` when there is one, so the rows waiting for the listing to end hold
// only what tells them apart.
ListedRow listed_row(Json& item, bool take_copy, SpillFile* spill) {
  ListedRow row;
  row.id = json_string_field(item, "id").value_or("");
  row.name = json_string_field(item, "name").value_or("<unnamed>");
  if (take_copy && !row.id.empty() && holds_canonical_members(item)) {
    auto updated_at = remote_updated_at_of(item);
    if (auto canonical = canonical_workflow(std::move(item)); canonical.ok()) {
      row.copy = compact_canonical_remote(std::move(*canonical), std::move(updated_at));
      if (spill) {
        if ((row.spilled = spill->append(row.copy->compact))) std::string().swap(row.copy->compact);
      }
    }
  }
  item = nullptr;
  return row;
}

// What the rows of one batch share: the repository, the instance and the index of its files.
// A row refused because its file holds an edit and the server's copy moved on: a push would be a
// conflict, so the way on is to take the server's copy or to look at both.
AppError local_changes_refused(const CommandContext& ctx, const std::string& id) {
  return AppError::api(kCommand, "pull.local_changes", "Local changes to `" + id + "` would be overwritten.")
      .with_hint("Run `" + ctx.command_line({"wflo", "pull", id}) +
                 "` to take the server's copy (your edit is backed up first), or `" +
                 ctx.command_line({"wflo", "diff", id, "--refresh"}) + "` to compare.");
}

struct BatchPull {
  const RepoContext& repo;
  const std::string& alias;
  WorkflowFileIndex index;
  const SpillFile* spill = nullptr;
  const CommandContext& ctx;
  // The entries no pull may replace (links, folders, names not UTF-8), and which of them a row
  // of their workflow has already named.
  std::vector<UnfitWorkflowFile> unfit = {};
  std::vector<bool> named = {};
  // The ids two or more files track on the instance: no row of theirs fetches or writes, and
  // each is named once, by its row or after the rows.
  std::map<std::string, TrackedTwice> twice = {};
  std::set<std::string> twice_named = {};

  const TrackedTwice* tracked_twice_of(const std::string& id) const {
    auto it = twice.find(id);
    return it == twice.end() ? nullptr : &it->second;
  }
};

// A workflow whose file no pull may replace fails its row, rather than getting a second file.
Status refuse_unfit(BatchPull& batch, const std::string& id) {
  for (std::size_t i = 0; i < batch.unfit.size(); ++i) {
    const UnfitWorkflowFile& u = batch.unfit[i];
    if (!u.stands_for(id, batch.alias)) continue;
    batch.named[i] = true;
    return unfit_refused(batch.ctx, u, id);
  }
  return {};
}

// The remote copy against the tracked files of its id: unchanged when a tracked file's sidecar
// already records its hash. A tracked file with local changes is never overwritten: when the
// remote copy moved on too, the workflow fails and nothing of it is written. Other clean pairs of
// the id (an interrupted rename, pulls that raced) go. The index is kept up to date.
// `load` fills in what the remote copy left out, only once it is to be written.
Result<PulledOne> settle(BatchPull& batch, const std::string& id, CanonicalRemote& remote, Instant now,
                         const std::function<Status(CanonicalRemote&)>& load = {}) {
  CHECK_OK(refuse_unfit(batch, id));
  if (const TrackedTwice* twice = batch.tracked_twice_of(id)) return twice->refusal(kCommand);
  const std::string& hash = remote.hash;
  WorkflowFileIndex& index = batch.index;
  std::vector<fs::path> files;
  if (auto it = index.find(id); it != index.end()) files = it->second;
  std::optional<TrackedFile> elsewhere;
  std::vector<TrackedFile> tracked = tracked_files(files, batch.alias, id, elsewhere);
  // Its file follows the workflow of the other instance: taking this copy would move it here.
  if (elsewhere) return tracked_elsewhere_refused(batch.ctx, elsewhere->file, id, elsewhere->meta.instance, batch.alias);
  auto current = std::find_if(tracked.begin(), tracked.end(), [&](const TrackedFile& t) { return t.meta.remote_hash == hash; });
  if (current != tracked.end()) {
    PulledOne out;
    out.workflow_path = current->file;
    std::vector<fs::path> stale;
    for (const auto& t : tracked) {
      if (t.file == current->file) continue;
      std::optional<std::string> judged = clean_copy_of(t);
      if (!judged) continue;
      JudgedRemoval gone;
      if (auto removed = remove_clean_pair(batch.repo, t.file, judged, now, gone, out.backups, out.dropped,
                                           SaveAtRemoval::kept_in_home);
          !removed)
        return AppError::validation(kCommand, "Failed to remove " + path_text(t.file) + ": " + removed.error());
      if (gone.removed || gone.absent || gone.save_kept) stale.push_back(t.file);
    }
    forget_files(index, stale);
    return out;
  }
  // The file the store replaces is judged by the bytes read here, once more just before its
  // rename: saved or removed in between, nothing of the workflow is written.
  std::optional<FileAsRead> as_read;
  for (const auto& t : tracked) {
    // A file that already holds the server's copy is in sync whatever its sidecar records (a
    // store interrupted before its sidecar): storing again mends the sidecar and the snapshot.
    std::optional<std::string> local;
    if (auto bytes = read_text_file(t.file)) {
      FileAsRead read{t.file, std::move(bytes).value()};
      local = read.canonical_hash();
      if (!as_read) as_read = std::move(read);
    } else if (is_gone(t.file)) {
      continue;  // gone since the folder was listed: as if it had never been listed
    }
    if (local && (*local == t.meta.remote_hash || *local == hash)) continue;
    return local_changes_refused(batch.ctx, id);
  }
  if (load) CHECK_OK(load(remote));
  TRY(StoredWorkflow stored,
      store_workflow_replacing(batch.repo, batch.alias, remote, files, now, as_read ? &*as_read : nullptr,
                               IfSavedMeanwhile::write_nothing, IfInTheWay::refuse));
  if (stored.in_the_way)
    return AppError::api(kCommand, "pull.local_changes", "Local changes to `" + id + "` would be overwritten.")
        .with_hint("Run `" + batch.ctx.command_line({"wflo", "pull", id}) +
                   "` to take the server's copy (your file is backed up first).");
  if (!stored.written) return changed_while_pulled(batch.ctx, stored.workflow_path, stored.local, id);
  std::erase(files, stored.workflow_path);
  forget_files(index, files);
  index[id] = {stored.workflow_path};
  PulledOne out;
  out.stored = true;
  out.workflow_path = stored.workflow_path;
  out.meta_path = stored.meta_path;
  out.backups = std::move(stored.backups);
  out.dropped = std::move(stored.dropped);
  return out;
}

// A row whose copy was fetched by id (the reply checked to be about that id).
Result<PulledOne> pull_fetched(BatchPull& batch, const std::string& id, Result<std::optional<Json>> reply,
                               Instant now) {
  TRY(auto fetched, std::move(reply));
  if (!fetched) return AppError::not_found(kCommand, "Workflow `" + id + "` was not found.");
  TRY(CanonicalRemote remote, canonical_remote(unwrap_data_envelope(std::move(*fetched))));
  TRY(PulledOne out, settle(batch, id, remote, now));
  if (out.stored) {
    // The file holds exactly the canonical document, so it is scanned in memory, not read back.
    std::vector<Diagnostic> findings;
    scan_value_for_secrets(remote.canonical, "$", std::nullopt, path_text(out.workflow_path), findings);
    out.findings = diagnostics_to_json(findings);
  }
  return out;
}

// A row whose listed item is the copy; its text is let go once it is settled.
Result<PulledOne> pull_listed(BatchPull& batch, ListedRow& row, Instant now) {
  CanonicalRemote remote = std::move(*row.copy);
  row.copy.reset();
  auto load = [&](CanonicalRemote& r) -> Status {
    if (!row.spilled) return {};
    auto text = batch.spill->read(*row.spilled);
    if (!text) return AppError::validation(kCommand, "Failed to read back the listed copy of `" + row.id + "`.");
    r.compact = std::move(*text);
    return {};
  };
  TRY(PulledOne out, settle(batch, row.id, remote, now, load));
  if (out.stored) {
    // Only a copy that is written is scanned, from the text the file was written from.
    std::vector<Diagnostic> findings;
    if (auto written = parse_json(remote.compact); written.ok())
      scan_value_for_secrets(*written, "$", std::nullopt, path_text(out.workflow_path), findings);
    out.findings = diagnostics_to_json(findings);
  }
  return out;
}

// The unnamed spill file leaves no trace, and a failed listing must write nothing, so no folder
// is made for it: .n8n/ when the repository has one, else the repository itself.
fs::path spill_dir(const RepoContext& repo) {
  std::error_code ec;
  fs::path dot = repo.root / ".n8n";
  return fs::is_directory(dot, ec) ? dot : repo.root;
}

AppError missing_id() {
  return AppError::api(kCommand, "api.invalid_response", "Workflow list item was missing `id`.");
}

// Every row in listing order, each handed to `settled` as soon as it and the rows before it are
// done. The rows without a copy are fetched, up to four at once (one at a time for the plain way
// of the tests); a listed copy waits only for the fetches listed before it.
void pull_rows(BatchPull& batch, const ApiClient& api, std::vector<ListedRow>& rows, const CommandContext& ctx,
               const std::function<void(std::size_t, Result<PulledOne>)>& settled) {
  std::vector<std::string> ids;
  std::vector<std::size_t> fetched_row;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].copy || rows[i].fetched || rows[i].id.empty() || batch.tracked_twice_of(rows[i].id)) continue;
    ids.push_back(rows[i].id);
    fetched_row.push_back(i);
  }
  std::size_t next = 0;
  auto settle_until = [&](std::size_t end) {
    for (; next < end; ++next) {
      if (rows[next].id.empty()) settled(next, missing_id());
      else if (const TrackedTwice* twice = batch.tracked_twice_of(rows[next].id))
        settled(next, twice->refusal(kCommand));
      else if (rows[next].fetched)
        settled(next, pull_fetched(batch, rows[next].id, std::move(*rows[next].fetched), to_instant(ctx.now())));
      else settled(next, pull_listed(batch, rows[next], to_instant(ctx.now())));
    }
  };
  api.get_workflows(
      ids,
      [&](std::size_t k, Result<std::optional<Json>> reply) {
        settle_until(fetched_row[k]);
        settled(next, pull_fetched(batch, rows[next].id, std::move(reply), to_instant(ctx.now())));
        ++next;
      },
      one_by_one_for_tests() ? 1 : HttpClient::kMaxOverlap);
  settle_until(rows.size());
}

// Of `missed`, the ids that a second, unfiltered listing misses too, for a pull narrowed by
// --active/--inactive: a workflow the filter left out is not missing.
Result<std::vector<std::string>> missed_unfiltered(const ApiClient& api, std::vector<std::string> missed) {
  if (missed.empty()) return missed;
  WorkflowListQuery unfiltered;
  unfiltered.shape = [](Json& item) { item = nullptr; };
  unfiltered.tracked = std::move(missed);
  TRY(PagedList all, api.list_workflows(unfiltered));
  return std::move(all.missed);
}

bool passes_filter(const Json& workflow, const std::optional<bool>& active) {
  if (!active) return true;
  auto it = workflow.is_object() ? workflow.find("active") : workflow.end();
  return (it != workflow.end() && it->is_boolean() && it->get<bool>()) == *active;
}

// The tracked workflows of the instance that the listing missed (a moving page skips one as
// easily as it repeats one) are fetched by id, so that only a 404 calls one gone. Any other
// answer is a row after the listed ones, when the workflow passes the filter. Gives the ids gone.
std::set<std::string> add_unlisted_rows(const BatchPull& batch, const ApiClient& api, std::vector<ListedRow>& rows,
                                        const std::vector<std::string>& missed, const std::optional<bool>& active) {
  // Only the sidecars of the ids the listing missed are read.
  const std::unordered_set<std::string> not_listed(missed.begin(), missed.end());
  auto unlisted = tracked_unlisted(batch.index, batch.alias, [&](const std::string& id) {
    return !not_listed.count(id) || batch.tracked_twice_of(id);
  });
  std::vector<std::string> ids;
  for (const auto& t : unlisted) ids.push_back(t.id);
  std::set<std::string> gone;
  api.get_workflows(
      ids,
      [&](std::size_t k, Result<std::optional<Json>> reply) {
        if (reply.ok() && !*reply) {
          gone.insert(ids[k]);
          return;
        }
        ListedRow row;
        row.id = ids[k];
        if (reply.ok()) {
          Json workflow = unwrap_data_envelope(std::move(**reply));
          if (!passes_filter(workflow, active)) return;
          row.name = json_string_field(workflow, "name").value_or("<unnamed>");
          reply = std::optional<Json>(std::move(workflow));
        } else {
          row.name = "<unnamed>";
          if (auto local = read_text_file(unlisted[k].file))
            if (auto doc = parse_json(*local); doc.ok()) row.name = workflow_name_of(*doc).value_or(row.name);
        }
        row.fetched = std::move(reply);
        rows.push_back(std::move(row));
      },
      one_by_one_for_tests() ? 1 : HttpClient::kMaxOverlap, true);
  return gone;
}

Result<PruneOutcome> prune_missing(const RepoContext& repo, const std::string& alias, const std::set<std::string>& gone,
                                   const CommandContext& ctx) {
  TRY(auto rows, collect_local_status(repo, {}));
  PruneOutcome out;
  for (const auto& row : rows) {
    if (row.state == LocalState::untracked || row.state == LocalState::orphaned_meta || row.tracked_twice) continue;
    std::optional<std::string> id = row.workflow_id, instance = row.instance;
    // A file that does not parse names its workflow through its sidecar only.
    if (!row.local_hash && row.sidecar) {
      if (auto meta = read_workflow_meta(*row.sidecar, kCommand); meta.ok()) {
        id = meta->workflow_id;
        instance = meta->instance;
      }
    }
    if (!id || !instance || *instance != alias) continue;
    if (!gone.count(*id)) continue;
    // An id that cannot be a file name never came from the store; such files are left alone
    // rather than letting the id steer a deletion outside the cache.
    auto snapshot = cache_snapshot_path(repo.root, alias, *id);
    if (!snapshot.ok()) continue;
    // A local edit outlives its workflow on the server: the user decides what becomes of it. A
    // file still equal to what its sidecar records is the server's own copy, and goes even when
    // it fails validation.
    // The scan only chose it: the file is judged again by the bytes it holds now, and the
    // removal goes by those, so a save made since the scan read it is never deleted.
    // A file gone since the scan is judged as nothing: its sidecar and snapshot go.
    std::optional<std::string> local_hash = row.local_hash, judged;
    bool clean = false;
    if (row.recorded_hash) {
      if (auto bytes = read_text_file(row.file)) {
        FileAsRead read{row.file, std::move(bytes).value()};
        local_hash = read.canonical_hash();
        clean = local_hash == row.recorded_hash;
        if (clean) judged = std::move(read.bytes);
      } else {
        std::error_code ec;
        clean = fs::symlink_status(row.file, ec).type() == fs::file_type::not_found;
      }
    }
    // Named in both forms; a changed file gets the way to create it again, which every later
    // command that meets it gives too (its GET answers 404).
    auto kept_changed = [&](bool parses) {
      KeptFile kept{*id, row.file,
                    parses ? "deleted on the server but changed locally"
                           : "deleted on the server, and the local file does not parse"};
      if (!ctx.json) {
        std::string text = "Kept " + ctx.display(*id) + " (" + path_text(row.file) + "): " + kept.reason + ".\n";
        if (parses && row.sidecar)
          text += "  " + deleted_on_server_hint(ctx, *id, row.file, *row.sidecar) + "\n";
        ctx.err(text);
      }
      out.kept.push_back(std::move(kept));
    };
    if (!clean) {
      kept_changed(local_hash.has_value());
      continue;
    }
    JudgedRemoval gone;
    std::vector<fs::path> saved;
    std::vector<DroppedKept> dropped;
    if (auto removed = remove_clean_pair(repo, row.file, judged, to_instant(ctx.now()), gone, saved, dropped); !removed)
      return AppError::validation(kCommand, "Failed to remove " + path_text(row.file) + ": " + removed.error());
    if (!saved.empty() && !ctx.json) ctx.err("Saved your local changes to " + path_text(saved.front()) + ".\n");
    say_dropped_kept(ctx, dropped);
    add_dropped_kept(out.dropped, *id, dropped);
    if (!gone.removed && !gone.absent) {
      kept_changed(true);
      continue;
    }
    std::error_code ec;
    remove_file(*snapshot, ec);
    ctx.note("Pruned " + ctx.display(*id) + " (" + path_text(row.file) + ")");
    out.pruned.push_back({*id, row.name.value_or("<unnamed>"), alias, row.file});
  }
  return out;
}

// The report row of one listed workflow.
BatchRow pulled_row(const ListedRow& listed, Result<PulledOne> outcome) {
  BatchRow row;
  row.workflow_id = listed.id;
  row.name = listed.name;
  if (!outcome.ok()) {
    row.status = "failed";
    row.error = outcome.error().message;
    row.hint = outcome.error().hint;
    return row;
  }
  row.workflow_path = outcome->workflow_path;
  // An unchanged row names the saves it kept too (a stale pair saved as it was removed).
  row.backups = std::move(outcome->backups);
  row.dropped = std::move(outcome->dropped);
  if (!outcome->stored) {
    row.status = "unchanged";
    return row;
  }
  row.status = "pulled";
  row.meta_path = outcome->meta_path;
  row.warning_count = outcome->findings.size();
  if (row.warning_count > 0) row.diagnostics = std::move(outcome->findings);
  return row;
}

// The rows of an id two or more files track: one failed row per file, each naming them all.
void add_tracked_twice_rows(BatchReport& report, const TrackedTwice& twice, const std::string& name) {
  for (const auto& file : twice.files) {
    BatchRow row;
    row.workflow_id = twice.id;
    row.name = name;
    row.status = "failed";
    row.workflow_path = file;
    row.meta_path = sidecar_path_for(file);
    row.error = twice.text();
    row.error_kind = std::string(kind::validation);
    report.add(std::move(row));
  }
}

// The name a local file gives its workflow, for a row the server said nothing about.
std::string local_name_of(const fs::path& file) {
  if (auto text = read_text_file(file))
    if (auto doc = parse_json(*text); doc.ok()) return workflow_name_of(*doc).value_or("<unnamed>");
  return "<unnamed>";
}

// The row of an entry no pull replaces and no row of its workflow named, by what it holds where
// it can be read.
BatchRow unfit_row(const UnfitWorkflowFile& unfit) {
  const LocalStatusEntry entry = not_regular_status_entry(unfit.path);
  BatchRow row;
  row.workflow_path = unfit.path;
  row.workflow_id = entry.workflow_id.value_or(unfit.id.value_or(""));
  row.name = entry.name.value_or("<unnamed>");
  return row;
}

}  // namespace

Status run_pull_all(const PullArgs& args, const CommandContext& ctx) {
  TRY(RepoContext repo, load_repo_context(ctx));
  TRY(std::string alias, resolve_instance_alias(repo, args.remote.instance, kCommand));
  TRY(InstanceClient client, open_instance_client(ctx, repo, alias, kCommand));

  WorkflowListQuery query;
  if (args.active) query.active = true;
  else if (args.inactive) query.active = false;
  // The listed items are whole workflows on n8n: each one that holds the whole copy is taken as
  // it is parsed; the plain way of the tests fetches every one by id.
  std::vector<ListedRow> listed;
  const bool take_copies = !one_by_one_for_tests();
  std::unique_ptr<SpillFile> spill = take_copies ? SpillFile::open(spill_dir(repo)) : nullptr;
  query.shape = [&](Json& item) { listed.push_back(listed_row(item, take_copies, spill.get())); };
  query.drop_shaped = [&](std::size_t n) { listed.resize(listed.size() - std::min(n, listed.size())); };
  const WorkflowFolder folder = WorkflowFolder::list(repo);
  BatchPull batch{repo, alias, folder.by_id(), spill.get(), ctx, folder.unfit()};
  batch.named.assign(batch.unfit.size(), false);
  for (auto& group : all_tracked_twice(folder))
    if (group.instance == alias) batch.twice.emplace(group.id, std::move(group));
  // A filtered pull decides nothing about the workflows it leaves out, unless it prunes.
  const bool filtered = args.active || args.inactive;
  const bool asks_for_missed = !filtered || args.prune;
  if (asks_for_missed)
    for (const auto& [id, files] : batch.index) query.tracked.push_back(id);
  TRY(PagedList listing, client.api.list_workflows(query));
  std::set<std::string> gone;
  if (asks_for_missed) {
    std::vector<std::string> missed = std::move(listing.missed);
    if (filtered) {
      TRY(missed, missed_unfiltered(client.api, std::move(missed)));
    }
    gone = add_unlisted_rows(batch, client.api, listed, missed, query.active);
  }

  BatchReport report(ctx, kPullReport, listed.size());
  pull_rows(batch, client.api, listed, ctx, [&](std::size_t i, Result<PulledOne> outcome) {
    report.step(i + 1, listed[i].name);
    if (const TrackedTwice* twice = batch.tracked_twice_of(listed[i].id);
        twice && batch.twice_named.insert(twice->id).second) {
      add_tracked_twice_rows(report, *twice, listed[i].name);
      return;
    }
    report.add(pulled_row(listed[i], std::move(outcome)));
  });
  // An id the server did not list is named all the same: its files are left as they are.
  for (const auto& [id, twice] : batch.twice)
    if (batch.twice_named.insert(id).second) add_tracked_twice_rows(report, twice, local_name_of(twice.files.front()));
  // Such an entry is judged by no pull, so it is named instead of passed over.
  for (std::size_t i = 0; i < batch.unfit.size(); ++i) {
    if (batch.named[i]) continue;
    const UnfitWorkflowFile& u = batch.unfit[i];
    report.skip(unfit_row(u), u.why == UnfitWorkflowFile::Why::name_not_utf8 ? invalid_name_reason()
                                                                            : not_regular_reason(u.path));
  }
  report.end_rows();

  Json pruned_results = Json::array(), kept = Json::array();
  if (args.prune) {
    TRY(auto pruned, prune_missing(repo, alias, gone, ctx));
    report.set_count("pruned", pruned.pruned.size());
    for (const auto& p : pruned.pruned) pruned_results.push_back(p.to_json());
    for (const auto& k : pruned.kept) kept.push_back(k.to_json());
    for (auto& d : pruned.dropped) kept.push_back(std::move(d));
  }
  Json head = Json::object();
  head["instance"] = alias;
  Json tail = Json::object();
  tail["pruned_results"] = std::move(pruned_results);
  tail["kept"] = std::move(kept);
  return report.finish(std::move(head), std::move(tail));
}
