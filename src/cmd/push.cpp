// push: one tracked workflow, or with --all every modified one, sent back to the instance it
// was pulled from. A remote copy that moved since the last pull stops the push as a conflict,
// so nobody's change on the server is overwritten unseen.
#include "cmd/push.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api.h"
#include "canonical.h"
#include "crash_point.h"
#include "secret_scan.h"
#include "cmd/batch_report.h"
#include "cmd/dropped_kept.h"
#include "cmd/instance.h"
#include "cmd/edit_helpers.h"
#include "cmd/refetch.h"
#include "cmd/server_change.h"
#include "fsutil.h"
#include "kept_edit.h"
#include "payload.h"
#include "repo.h"
#include "status.h"
#include "store.h"
#include "term.h"
#include "workflow_file_name.h"


namespace {

constexpr std::string_view kCommand = "push";

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

Json string_array(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

// One push of one tracked file, from reading it to storing the server's copy.
struct PushedWorkflow {
  std::string workflow_id;
  std::string alias;  // the instance it was pushed to
  bool changed = false;
  StoredWorkflow stored;
  RemotePayload payload;
  Json refetched;
  // The server's copy of a batch's push that was done before the batch could store it: the
  // batch stores it once it can.
  struct Unstored {
    std::string alias;
    Json document;
    Instant now;
    FileAsRead as_read;
  };
  std::optional<Unstored> unstored;
};

// The local checks: a tracked file whose id matches its sidecar, pushed only to the instance
// the sidecar names.
struct LocalSide {
  FileAsRead as_read;  // what is pushed; the store keeps a file saved after it
  Json document;
  Json canonical;
  WorkflowMeta meta;
  std::string alias;
};

// Pushing one of two edited files that track the same id would replace the other's edit with the
// server's copy: nothing is sent while both do.
Status refuse_tracked_twice(const WorkflowFolder& folder, const fs::path& file, const std::string& id,
                            const std::string& alias) {
  if (auto twice = tracked_twice(folder, id, alias, &file)) return twice->refusal(kCommand);
  return {};
}

Result<LocalSide> read_local_side(const RepoContext& repo, const WorkflowFolder& folder, const fs::path& file,
                                  const fs::path& sidecar, const std::optional<std::string>& instance) {
  LocalSide local;
  TRY(local.as_read, FileAsRead::read(file, kCommand));
  TRY(local.document, local.as_read.parse(kCommand));
  TRY(local.canonical, canonical_workflow(local.document));
  auto file_id = json_string_field(local.canonical, "id");
  if (!file_id) return AppError::validation(kCommand, "Workflow file is missing `id`.");
  // An untracked copy of a tracked file, or one moved away from its sidecar: its edit goes
  // through the file that has the sidecar.
  if (!path_exists(sidecar)) CHECK_OK(refuse_second_copy(repo, folder, file, local.as_read.bytes, std::nullopt, kCommand));
  TRY(local.meta, read_workflow_meta(sidecar, kCommand));
  if (*file_id != local.meta.workflow_id)
    return AppError::validation(kCommand, "Workflow ID `" + *file_id + "` does not match metadata sidecar ID `" +
                                              local.meta.workflow_id + "`.");
  std::string wanted = instance.value_or(local.meta.instance);
  TRY(local.alias, resolve_instance_alias(repo, wanted, kCommand));
  if (local.alias != local.meta.instance)
    return AppError::config(kCommand, "Workflow is tracked against `" + local.meta.instance +
                                          "` but push was requested for `" + local.alias + "`.");
  CHECK_OK(refuse_tracked_twice(folder, file, local.meta.workflow_id, local.alias));
  return local;
}

// Whether the remote copy already carries every change the file would push: the same body built
// from either, and the same fields that push cannot send. A clean file's unsent fields are only
// the old base's, so another client's change to them (tags, active) gives way to the server's.
Result<bool> already_landed(const LocalSide& local, bool clean, const Json& remote, const Json& remote_canonical) {
  if (!clean && !unsupported_field_changes(local.canonical, remote_canonical).empty()) return false;
  TRY(RemotePayload from_file, prepare_push_payload(local.document));
  TRY(RemotePayload from_remote, prepare_push_payload(remote));
  return json_equal(from_file.payload, from_remote.payload);
}

// Stores the server's copy. A batch passes the files it indexed by id, and a single push those
// its one listing found, so that no push walks the whole workflow folder again; the index then
// follows the store.
// A file saved during the push stays as the user saved it, with the members push does not send
// taken from the new base, so that pushing it next is accepted.
Result<StoredWorkflow> store_pushed(const RepoContext& repo, const std::string& alias, const std::string& id,
                                    const Json& refetched, Instant now, const FileAsRead& as_read,
                                    WorkflowFileIndex* index) {
  StoredWorkflow stored;
  if (!index) {
    TRY(stored, store_workflow(repo, alias, refetched, now, &as_read));
  } else {
    TRY(CanonicalRemote remote, canonical_remote(refetched));
    std::vector<fs::path> files;
    if (auto it = index->find(id); it != index->end()) files = it->second;
    TRY(stored, store_workflow_replacing(repo, alias, remote, files, now, &as_read));
    (*index)[id] = {stored.workflow_path};
  }
  if (stored.local == SinceRead::saved)
    CHECK_OK(align_kept_edit(stored.workflow_path, refetched, WriteRoom{&repo, now}, kCommand));
  return stored;
}

// What a batch keeps across its pushes: the files by id, so that no push walks the whole
// workflow folder again, and one client per instance, so that every push goes over the same
// connection with the token looked up once. Pushes that overlap each go over a connection of
// their lane's own; the mutex guards what they share.
//
// Chains start while the status pass still reads the files, so nothing is stored until the
// pass is over and the files are indexed: a store may rename or remove files the pass has yet
// to judge, and each file must be judged as it was before the run. A chain done before that
// leaves its store to the batch and its lane takes the next chain.
struct PushBatch {
  explicit PushBatch(const WorkflowFolder& listed) : folder(listed) {}
  // The folder as the batch began, listed before its first push: what tracks each id.
  const WorkflowFolder& folder;
  WorkflowFileIndex index;
  bool stores_open = false;
  InstanceClientCache clients;
  std::map<std::pair<std::string, std::size_t>, Result<ApiClient>> lanes;
  std::mutex mutex;

  void open_stores(WorkflowFileIndex files) {
    std::lock_guard lock(mutex);
    index = std::move(files);
    stores_open = true;
  }

  Result<ApiClient> client(const CommandContext& ctx, const RepoContext& repo, const std::string& alias,
                           std::size_t lane) {
    std::lock_guard lock(mutex);
    TRY(ApiClient shared, cached_instance_client(ctx, repo, alias, kCommand, clients));
    if (lane == 0) return shared;
    auto it = lanes.find({alias, lane});
    if (it == lanes.end()) it = lanes.emplace(std::pair(alias, lane), shared.another_lane()).first;
    return it->second;
  }
};

// One store at a time: the index and the files of a renamed pair are shared by the chains, and
// the file is read again under the same lock. Before the batch may store, the copy is left in
// `out` for it.
Status store_in_batch(const RepoContext& repo, const std::string& alias, const std::string& id, const Json& copy,
                      Instant now, const FileAsRead& as_read, PushBatch* batch, PushedWorkflow& out,
                      WorkflowFileIndex* own = nullptr) {
  if (!batch) {
    TRY(out.stored, store_pushed(repo, alias, id, copy, now, as_read, own));
    return {};
  }
  std::lock_guard lock(batch->mutex);
  if (!batch->stores_open) {
    out.unstored = PushedWorkflow::Unstored{alias, copy, now, as_read};
    return {};
  }
  TRY(out.stored, store_pushed(repo, alias, id, copy, now, as_read, &batch->index));
  return {};
}

// The context whose lines name `alias`, the instance one file is pushed to: every row of a batch
// acts on its own file's instance.
CommandContext pushing_to(const CommandContext& ctx, const RepoContext& repo, const std::string& alias) {
  CommandContext on = ctx;
  on.acts_on(alias, repo.config.default_instance);
  return on;
}

// A failure once the PUT landed: the push stands on the server, and pushing again finishes it,
// since a file whose change the server already holds only has the server's copy stored.
AppError pushed_but(const CommandContext& ctx, const std::string& id, AppError cause) {
  return failed_after_server_change("Pushed", id, "storing it", std::move(cause),
                                    "Run `" + ctx.command_line({"wflo", "push", id}) + "` again to finish; the server already has the change.");
}

// Stores what a chain left unstored, once the batch may.
Result<PushedWorkflow> finish_store(const CommandContext& ctx, const RepoContext& repo, PushBatch& batch,
                                    Result<PushedWorkflow> pushed) {
  if (!pushed.ok() || !pushed->unstored) return pushed;
  auto unstored = std::move(*pushed->unstored);
  pushed->unstored.reset();
  if (auto stored = store_in_batch(repo, unstored.alias, pushed->workflow_id, unstored.document, unstored.now,
                                   unstored.as_read, &batch, *pushed);
      !stored.ok())
    return pushed->changed ? pushed_but(pushing_to(ctx, repo, pushed->alias), pushed->workflow_id, std::move(stored).error())
                           : std::move(stored).error();
  return pushed;
}

Result<PushedWorkflow> push_workflow_file(const CommandContext& ctx, const RepoContext& repo, const fs::path& file,
                                          const fs::path& sidecar,
                                          const std::optional<std::string>& instance, Instant now,
                                          PushBatch* batch = nullptr, std::size_t lane = 0) {
  // A link (or any entry that is no regular file) would be replaced by the stored copy once the
  // server took the change: refused before anything is sent.
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(file, ec).type();
  if (!ec && type != fs::file_type::regular && type != fs::file_type::not_found)
    return AppError::validation(kCommand, not_regular_file_message(file));
  std::optional<WorkflowFolder> listed;
  if (!batch) listed = folder_listing(ctx, repo);
  TRY(LocalSide local, read_local_side(repo, batch ? batch->folder : *listed, file, sidecar, instance));
  const CommandContext on = pushing_to(ctx, repo, local.alias);
  std::optional<ApiClient> opened;
  if (batch) {
    TRY(opened, batch->client(ctx, repo, local.alias, lane));
  } else {
    TRY(InstanceClient client, open_instance_client(ctx, repo, local.alias, kCommand));
    opened = std::move(client.api);
  }
  const ApiClient& api = *opened;
  const std::string& id = local.meta.workflow_id;
  // A single push stores by the files of the id its one listing found: the folder is not
  // listed again.
  WorkflowFileIndex own;
  if (!batch) own[id] = listed->files_of(id);
  WorkflowFileIndex* files = batch ? nullptr : &own;

  TRY(auto reply, api.get_workflow(id));
  if (!reply)
    return AppError::not_found(kCommand, "Remote workflow `" + id + "` was not found.")
        .with_hint(deleted_on_server_hint(on, id, file, sidecar));
  Json remote = unwrap_data_envelope(std::move(*reply));
  TRY(Json remote_canonical, canonical_workflow(remote));
  TRY(std::string remote_hash_now, canonical_workflow_hash(remote_canonical));
  TRY(std::string local_hash, canonical_workflow_hash(local.canonical));
  auto unsupported = unsupported_field_changes(local.canonical, remote_canonical);

  PushedWorkflow out;
  out.workflow_id = id;
  out.alias = local.alias;
  if (remote_hash_now != local.meta.remote_hash) {
    // A push that landed without its bookkeeping (a run killed after the PUT), or a clean file
    // whose workflow another client only tagged or switched on: the server already holds what
    // this file would send, so its copy is stored as a pull would and nothing is pushed.
    TRY(bool landed, already_landed(local, local_hash == local.meta.remote_hash, remote, remote_canonical));
    if (landed) {
      CHECK_OK(store_in_batch(repo, local.alias, id, remote, now, local.as_read, batch, out, files));
      return out;
    }
    return AppError::conflict(kCommand, "Remote workflow changed since the last pull. local=" + local_hash +
                                            ", recorded=" + local.meta.remote_hash + ", remote=" + remote_hash_now)
        .with_hint("Run `" + on.command_line({"wflo", "pull", id}) + "` again before pushing.");
  }
  if (local_hash == remote_hash_now) return out;
  if (!unsupported.empty()) {
    return AppError::validation(kCommand,
                                "`push` only updates `name`, `nodes`, `connections`, and `settings`. Local changes "
                                "also modified unsupported field(s): " +
                                    join(unsupported, ", ") + ".")
        .with_hint("Use `activate`/`deactivate` for workflow state changes, or re-pull after editing unsupported "
                   "fields in n8n.");
  }
  auto editor_only = changed_editor_only_settings(local.canonical, remote_canonical);
  if (!editor_only.empty()) {
    return AppError::validation(kCommand, "The n8n public API cannot change these editor-only setting(s): " +
                                              join(editor_only, ", ") + ".")
        .with_hint("Change them in the n8n editor, or revert them locally before pushing.");
  }

  TRY(out.payload, prepare_push_payload(local.document));
  // A 2xx whose body cannot be read took the change: the re-fetch below tells what the server holds.
  if (auto put = api.update_workflow(id, out.payload.payload); !put.ok() && !put.error().server_change)
    return when_answer_lost(std::move(put).error(),
                            "Run `" + on.command_line({"wflo", "push", id}) +
                                "` again: it compares the server's copy with the file first, stores that copy if the "
                                "change landed, sends the change if it did not, and stops with a conflict (exit 12) "
                                "if another client changed the workflow meanwhile.");
  crash_point("push-put");
  out.changed = true;
  auto stored = [&]() -> Status {
    TRY(out.refetched, refetch_workflow(api, id, kCommand, "could not be re-fetched after push"));
    return store_in_batch(repo, local.alias, id, out.refetched, now, local.as_read, batch, out, files);
  }();
  if (!stored.ok()) return pushed_but(on, id, std::move(stored).error());
  return out;
}

Status run_push_one(const PushArgs& args, const CommandContext& ctx) {
  CHECK_OK(require_identifier(kCommand, args.file->string()));
  TRY(RepoContext repo, load_repo_context(ctx));
  TRY(fs::path file, resolve_workflow_target(ctx, repo, kCommand, *args.file, args.remote.found));
  TRY(PushedWorkflow pushed, push_workflow_file(ctx, repo, file, sidecar_path_for(file), args.remote.instance,
                                                     to_instant(ctx.now())));
  ctx.acts_on(pushed.alias, repo.config.default_instance);

  if (!pushed.changed) {
    if (ctx.json) {
      Json data = Json::object();
      data["workflow_id"] = pushed.workflow_id;
      data["changed"] = false;
      data["kept_local_edit"] = false;
      return print_json_envelope(ctx, kCommand, data);
    }
    ctx.note("No changes to push for " + ctx.display(pushed.workflow_id) + ".");
    return {};
  }
  ctx.changed_on_server("Pushed", pushed.workflow_id);
  ctx.finished_by("Run `" + ctx.command_line({"wflo", "push", pushed.workflow_id}) +
                  "` again to finish; the server already has the change.");

  const auto& stored = pushed.stored;
  std::vector<Diagnostic> findings;
  if (stored.local != SinceRead::removed) {
    TRY(findings, scan_workflow_file_secrets(stored.workflow_path));
  }
  std::vector<std::string> drift;
  if (args.verify) {
    TRY(Json refetched, canonical_workflow(pushed.refetched));
    drift = verify_drift_sections(pushed.payload.payload, refetched);
  }

  // A file the store found in its way holding a local change went to a backup first.
  for (const auto& b : stored.backups)
    if (!ctx.json) ctx.err("Saved your local changes to " + path_text(b) + ".\n");
  say_dropped_kept(ctx, stored.dropped);
  if (ctx.json) {
    Json data = Json::object();
    data["workflow_id"] = pushed.workflow_id;
    data["changed"] = true;
    data["workflow_path"] = path_text(stored.workflow_path);
    data["meta_path"] = path_text(stored.meta_path);
    data["kept_local_edit"] = stored.kept_local_edit();
    // Another file of the id moved aside (a hidden copy holding an edit) is named here too.
    if (!stored.backups.empty()) data["local_backup"] = path_text(stored.backups.back());
    data["warning_count"] = findings.size();
    if (!findings.empty()) data["diagnostics"] = diagnostics_to_json(findings);
    if (!pushed.payload.stripped_settings.empty())
      data["stripped_settings"] = string_array(pushed.payload.stripped_settings);
    if (args.verify) {
      data["verified"] = drift.empty();
      if (!drift.empty()) data["verify_drift"] = string_array(drift);
    }
    add_dropped_kept_member(data, pushed.workflow_id, stored.dropped);
    return print_json_envelope(ctx, kCommand, data);
  }
  if (stored.kept_local_edit()) {
    ctx.err(pushed_but_kept_line(ctx, pushed.workflow_id, stored.workflow_path, stored.local));
  } else {
    ctx.note("Pushed " + ctx.display(pushed.workflow_id) + ".");
    ctx.note("Updated local file: " + path_text(stored.workflow_path));
  }
  if (auto note = omitted_settings_note(pushed.payload.stripped_settings, true)) ctx.note(*note);
  if (args.verify) {
    if (drift.empty()) ctx.note("Verified: server matches the pushed workflow.");
    else ctx.note("Verify: server differs in section(s): " + join(drift, ", ") + ".");
  }
  warn_sensitive_findings(ctx, stored.workflow_path, findings.size());
  return {};
}

const BatchKind kPushReport{.command = kCommand,
                            .progress_verb = "Pushing",
                            .counted = {"pushed", "unchanged", "skipped", "failed"},
                            .on_failure = BatchKind::OnFailure::details_only};

std::string skipped_state_text(LocalState state) {
  switch (state) {
    case LocalState::untracked: return "untracked";
    case LocalState::invalid: return "invalid";
    case LocalState::orphaned_meta: return "orphaned metadata";
    default: return "";
  }
}

// The report row of a modified file, once its push chain is done.
BatchRow pushed_row(BatchRow out, const LocalStatusEntry& row, Result<PushedWorkflow> pushed) {
  if (!pushed.ok()) {
    out.status = "failed";
    out.meta_path = row.sidecar.value_or(sidecar_path_for(row.file));
    out.error = pushed.error().message;
    out.error_kind = pushed.error().kind;
    out.error_hint = pushed.error().hint;
    // Only a row whose change landed, or may have, says how to finish it; other failures are said
    // as before.
    const bool landed = pushed.error().server_change.has_value();
    const bool maybe = !landed && pushed.error().may_have_changed;
    if (landed || maybe) out.hint = pushed.error().hint;
    if (maybe) out.changed_on_server.reset();
    else out.changed_on_server = landed;
    return out;
  }
  out.meta_path = row.sidecar;
  if (!pushed->changed) {
    out.status = "unchanged";
    return out;
  }
  out.status = "pushed";
  out.workflow_path = pushed->stored.workflow_path;
  out.meta_path = pushed->stored.meta_path;
  out.local = pushed->stored.local;
  out.backups = pushed->stored.backups;
  out.dropped = pushed->stored.dropped;
  out.stripped_settings = pushed->payload.stripped_settings;
  if (auto scan = scan_workflow_file_secrets(pushed->stored.workflow_path); scan.ok()) {
    out.warning_count = scan->size();
    if (!scan->empty()) out.diagnostics = diagnostics_to_json(*scan);
  }
  return out;
}

// The push chains of a batch, up to `lanes` at once, each on its own lane in its own order
// (fetch, compare, PUT, re-fetch). A chain is started by its file as soon as the file is known
// to be pushed; take(file) waits for that file's, and once no more are started, not for a file
// that never was.
class PushChains {
 public:
  using Chain = std::function<Result<PushedWorkflow>(const LocalStatusEntry& row, std::size_t lane)>;
  PushChains(std::size_t lanes, Chain chain) : chain_(std::move(chain)) {
    for (std::size_t lane = 0; lane < lanes; ++lane) workers_.emplace_back([this, lane] { work(lane); });
  }
  ~PushChains() {
    {
      std::lock_guard lock(mutex_);
      queue_.clear();  // a command that returns early starts no more chains
      closed_ = true;
    }
    more_.notify_all();
    workers_.clear();
  }

  // May be called from any thread.
  void start(const LocalStatusEntry& row) {
    {
      std::lock_guard lock(mutex_);
      started_.insert(row.file);
      queue_.push_back(row);
    }
    more_.notify_one();
  }

  // Every chain of the batch has been started.
  void end_starts() {
    {
      std::lock_guard lock(mutex_);
      starts_ended_ = true;
    }
    ready_.notify_all();
  }

  Result<PushedWorkflow> take(const fs::path& file) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return done_.contains(file) || failure_ || (starts_ended_ && !started_.contains(file)); });
    if (failure_) std::rethrow_exception(failure_);
    auto node = done_.extract(file);
    if (!node) return AppError::config(kCommand, "No push was started for " + path_text(file) + ".");
    return std::move(node.mapped());
  }

 private:
  void work(std::size_t lane) {
    std::unique_lock lock(mutex_);
    for (;;) {
      more_.wait(lock, [&] { return !queue_.empty() || closed_; });
      if (queue_.empty()) return;
      LocalStatusEntry row = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        auto outcome = chain_(row, lane);
        lock.lock();
        done_.emplace(row.file, std::move(outcome));
      } catch (...) {
        lock.lock();
        if (!failure_) failure_ = std::current_exception();
      }
      ready_.notify_all();
    }
  }

  Chain chain_;
  std::deque<LocalStatusEntry> queue_;
  std::map<fs::path, Result<PushedWorkflow>> done_;
  std::set<fs::path> started_;
  bool starts_ended_ = false;
  bool closed_ = false;
  std::mutex mutex_;
  std::condition_variable more_, ready_;
  std::exception_ptr failure_;
  std::vector<std::jthread> workers_;  // last: joined before the rest goes
};

Status push_all(const PushArgs& args, const CommandContext& ctx) {
  TRY(RepoContext repo, load_repo_context(ctx));
  // The chains run on their own threads (one, after the status pass, for the plain way of the
  // tests) and are reported here in row order.
  const bool plain = one_by_one_for_tests();
  const WorkflowFolder folder = WorkflowFolder::list(repo);
  PushBatch batch(folder);
  PushChains chains(plain ? 1 : HttpClient::kMaxOverlap, [&](const LocalStatusEntry& row, std::size_t lane) {
    fs::path sidecar = row.sidecar.value_or(sidecar_path_for(row.file));
    Instant now;
    {
      std::lock_guard lock(batch.mutex);
      now = to_instant(ctx.now());
    }
    return push_workflow_file(ctx, repo, row.file, sidecar, args.remote.instance, now, &batch, lane);
  });
  // One status pass decides what is pushed; its warnings are not shown, so they are not sought.
  // Each modified file's chain starts as soon as the pass has judged it.
  StatusRowSink start_modified;
  if (!plain)
    start_modified = [&](const LocalStatusEntry& row) {
      if (row.state == LocalState::modified) chains.start(row);
    };
  TRY(auto rows, collect_local_status(repo, {}, StatusDetail::states_only, start_modified));
  const bool any_modified =
      std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.state == LocalState::modified; });
  // The files by id, walked once when anything is pushed, before the first store.
  batch.open_stores(any_modified ? index_all_workflow_files_by_id(repo) : WorkflowFileIndex{});
  if (plain)
    for (const auto& row : rows)
      if (row.state == LocalState::modified) chains.start(row);
  chains.end_starts();

  BatchReport report(ctx, kPushReport, rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    BatchRow out;
    out.local = SinceRead::unchanged;
    out.workflow_id = row.workflow_id.value_or("");
    out.name = row.name.value_or("<unnamed>");
    out.workflow_path = row.file;
    if (row.state == LocalState::clean) {
      out.status = "unchanged";
      out.meta_path = row.sidecar;
      report.add(std::move(out));
    } else if (row.tracked_twice) {
      // Not pushed: whichever of the files went, the others' edits would be lost.
      out.status = "failed";
      out.meta_path = row.sidecar;
      out.error = row.detail;
      out.error_kind = std::string(kind::validation);
      report.add(std::move(out));
    } else if (auto moved = row.state == LocalState::untracked && row.workflow_id
                                ? orphaned_sidecar_of(folder, *row.workflow_id)
                                : std::nullopt) {
      // Its sidecar's workflow file, moved: an edit there is not pushed, and not passed over either.
      const AppError refused = moved_file_refused(kCommand, row.file, *row.workflow_id, *moved);
      out.status = "failed";
      out.error = refused.message;
      out.error_kind = refused.kind;
      out.error_hint = refused.hint;
      report.add(std::move(out));
    } else if (row.state != LocalState::modified) {
      const bool too_large = row.detail && (*row.detail == too_large_file_message(row.file) ||
                                            (row.sidecar && *row.detail == too_large_file_message(*row.sidecar)));
      const std::string why = row.detail == kWorkflowFileNameNotUtf8           ? invalid_name_reason()
                              : row.detail == not_regular_file_message(row.file) ? not_regular_reason(row.file)
                              : too_large                                        ? "invalid: " + *row.detail
                                                                                 : skipped_state_text(row.state);
      report.skip(std::move(out), why);
    } else {
      report.step(i + 1, out.name);
      auto pushed = finish_store(ctx, repo, batch, chains.take(row.file));
      const bool landed = pushed.ok() ? pushed->changed : pushed.error().server_change.has_value();
      BatchRow done = pushed_row(std::move(out), row, std::move(pushed));
      // Said in row order, whichever chain ended first; a row that failed to store was pushed too.
      if (landed) {
        ctx.changed_on_server("Pushed", done.workflow_id);
        ctx.finished_by("Run `" + ctx.command_line({"wflo", "push", "--all"}) +
                        "` again to finish; the server already has the changes.");
      }
      report.add(std::move(done));
    }
  }
  report.end_rows();
  return report.finish();
}

}  // namespace

Status run_push(const PushArgs& args, const CommandContext& ctx) {
  if (args.all) {
    if (args.verify)
      return AppError::usage(kCommand, "`--verify` verifies one workflow at a time and is not supported with --all.");
    return push_all(args, ctx);
  }
  if (!args.file) return AppError::usage(kCommand, "Provide a workflow file, id, or slug, or use --all.");
  return run_push_one(args, ctx);
}

