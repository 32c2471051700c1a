// `workflow create`: a draft becomes a workflow on the server and its tracked file here. The
// request is recorded before it leaves (pending.h), so a run cut off anywhere is finished by the
// same command without a second workflow.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canonical.h"
#include "cmd/dropped_kept.h"
#include "cmd/edit_helpers.h"
#include "cmd/instance.h"
#include "cmd/other_draft_files.h"
#include "cmd/refetch.h"
#include "cmd/state_target.h"
#include "cmd/workflow.h"
#include "crash_point.h"
#include "created_drafts.h"
#include "error.h"
#include "fsutil.h"
#include "instant.h"
#include "kept_edit.h"
#include "payload.h"
#include "pending.h"
#include "secret_scan.h"
#include "status.h"
#include "store.h"
#include "webhook_rows.h"
#include "workflow_file_name.h"
#include "workflow_write.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCommand = "workflow";

struct CreatedWorkflow {
  std::string alias;
  fs::path source;
  StoredWorkflow stored;
  Json workflow;
  DraftCleanup cleanup;
  fs::path removed_draft = {};     // the draft's name when it went, when not `source`'s
  bool draft_gone_before = false;  // an interrupted run of this create removed it
  bool resumed = false;            // no POST: this run finished an earlier one's workflow
  std::vector<std::string> stripped_settings;
  std::vector<Diagnostic> findings;
  std::vector<WorkflowWebhookRow> webhooks;
  std::vector<std::string> notes;
  bool kept_local_edit = false;
  // The draft and the files the store wrote over that held members the canonical form drops.
  std::vector<DroppedKept> dropped() const {
    std::vector<DroppedKept> out = stored.dropped;
    if (cleanup.dropped) out.push_back(*cleanup.dropped);
    return out;
  }
};

Status print_created(const CommandContext& ctx, const CreatedWorkflow& c) {
  if (ctx.json) {
    Json data = Json::object();
    data["instance"] = c.alias;
    data["source_path"] = path_text(c.source);
    data["source_removed"] = c.cleanup.source_removed;
    data["workflow_path"] = path_text(c.stored.workflow_path);
    data["meta_path"] = path_text(c.stored.meta_path);
    data["workflow_id"] = c.stored.meta.workflow_id;
    auto active = c.workflow.find("active");
    data["active"] = active != c.workflow.end() && active->is_boolean() ? *active : Json(nullptr);
    data["webhooks"] = webhook_rows_json(c.webhooks);
    data["warning_count"] = c.findings.size();
    if (!c.findings.empty()) data["diagnostics"] = diagnostics_to_json(c.findings);
    if (c.cleanup.cleanup_warning) data["cleanup_warning"] = *c.cleanup.cleanup_warning;
    if (!c.stripped_settings.empty()) {
      data["stripped_settings"] = Json::array();
      for (const auto& s : c.stripped_settings) data["stripped_settings"].push_back(s);
    }
    data["kept_local_edit"] = c.kept_local_edit;
    data["notes"] = Json::array();
    for (const auto& note : c.notes) data["notes"].push_back(note);
    add_dropped_kept_member(data, c.stored.meta.workflow_id, c.dropped());
    return print_json_envelope(ctx, kCommand, data);
  }
  ctx.note(std::string(c.resumed ? "Stored remote workflow " : "Created remote workflow ") + c.stored.meta.workflow_id +
           " -> " + path_text(c.stored.workflow_path));
  ctx.note("Metadata: " + path_text(c.stored.meta_path));
  if (c.cleanup.source_removed) {
    if (!c.draft_gone_before)
      ctx.note("Removed original draft: " + path_text(c.removed_draft.empty() ? c.source : c.removed_draft));
  } else if (!same_resolved_path(c.source, c.stored.workflow_path) && !c.cleanup.changed_meanwhile &&
             !c.cleanup.renamed_to) {
    ctx.note("Original local file kept at " + path_text(c.source));
  }
  say_dropped_kept(ctx, c.dropped());
  if (c.cleanup.cleanup_warning) ctx.note(*c.cleanup.cleanup_warning);
  if (auto note = omitted_settings_note(c.stripped_settings, false)) ctx.note(*note);
  ctx.out(webhooks_section_text(c.webhooks, ctx.any_terminal()));
  warn_sensitive_findings(ctx, c.stored.workflow_path, c.findings.size());
  return {};
}

// The draft's current document as the new workflow's tracked file, so that push takes it: in the
// form a create would post it (default settings, no editor-only ones), with every member push
// does not send as the server's copy has it.
Result<std::string> adopted_draft_text(const std::string& draft_bytes, const Json& server_copy, const fs::path& draft) {
  auto parsed = parse_utf8_json(draft_bytes);
  if (!parsed) return AppError::validation(kCommand, "Failed to parse " + path_text(draft) + ": " + parsed.error());
  Json document = std::move(parsed).value();
  if (!document.is_object()) return AppError::validation(kCommand, path_text(draft) + " is not a JSON object.");
  // An edit the create would refuse is still kept, as it is.
  if (auto posted = build_create_payload(document); posted.ok()) document = std::move(posted->payload);
  TRY(Json server, canonical_workflow(server_copy));
  TRY(Json canonical, canonical_workflow(with_unsent_members_of(std::move(document), server)));
  return pretty_json_text(canonical);
}

// Whether a workflow the server holds is what `payload` posts: the same nodes by name and type,
// in the same order, and the same connections. Nothing else of a node is compared: the server
// stores some of it in its own form (a legacy credential reference becomes {id: null, name},
// parameters gain defaults, nodes get ids).
bool holds_what_is_posted(const Json& made, const Json& payload) {
  const Json* made_nodes = json_array_field(made, "nodes");
  const Json* nodes = json_array_field(payload, "nodes");
  if (!made_nodes || !nodes || made_nodes->size() != nodes->size()) return false;
  for (std::size_t i = 0; i < nodes->size(); ++i) {
    const Json& want = (*nodes)[i];
    const Json& got = (*made_nodes)[i];
    if (!want.is_object() || !got.is_object()) return false;
    for (const char* key : {"name", "type"})
      if (json_string_field(want, key) != json_string_field(got, key)) return false;
  }
  const Json* made_connections = json_object_field(made, "connections");
  const Json* connections = json_object_field(payload, "connections");
  return made_connections && connections && json_equal(*made_connections, *connections);
}

// Everything a create needs from its first lines to its end.
struct CreateRun {
  const WorkflowCreateArgs& args;
  const CommandContext& ctx;
  RepoContext repo;
  InstanceClient client;
  CreatedWorkflow c;
  PendingRequest pending;
  std::optional<FileAsRead> draft;  // as read before the request; none when it is gone
  std::optional<RemotePayload> payload;
  std::optional<AppError> unprepared;  // why there is no payload
  fs::path edited_path = {};          // the file whose later edit was kept
  SinceRead edit = SinceRead::saved;  // what became of it
  bool kept_said = false;
  bool keep_draft = false;  // the draft holds an edit that the tracked file does not
  std::optional<FileAsRead> draft_made_from = {};  // the draft's bytes the tracked file carries
  // The draft's other names, and the files holding its id once the server answered.
  OtherDraftFiles others = {};
  // The draft's file as it was read, to find it under a name it was given while it was created.
  std::optional<FileIdentity> draft_file = {};
  // The workflow folder, listed once when a step first asks (usually once the server answered):
  // every later step of the run asks this listing.
  mutable std::optional<WorkflowFolder> listed_folder = {};

  const std::string& id() const { return *pending.record().id; }

  const WorkflowFolder& folder() const {
    if (!listed_folder) listed_folder = WorkflowFolder::list(repo);
    return *listed_folder;
  }

  // A status line that JSON carries too (`notes`).
  void say(std::string line) {
    ctx.note(line);
    c.notes.push_back(std::move(line));
  }
  OtherDraftFiles::Said said() { return {ctx, c.notes}; }

  // The command that finishes this create: the same one.
  std::string again_hint() const {
    return run_again_to_finish(ctx.command_line(CommandLine{"wflo", "workflow", "create", path_text(c.source)}
                                                    .option("--instance", args.remote.instance)
                                                    .flag("--activate", args.activate)));
  }

  // From here on the workflow exists on the server: each failure says so, and how to finish.
  AppError store_failed(AppError error) const {
    error.message = "storing it failed: " + error.message;
    return said_after_change(std::move(error), "Created workflow `" + id() + "` on the server").with_hint(again_hint());
  }
  AppError created_but(AppError error, const std::string& step) const {
    error.message = step + " failed: " + error.message;
    return said_after_change(std::move(error),
                             "Created workflow `" + id() + "` and stored it at " + path_text(c.stored.workflow_path));
  }

  void kept(const fs::path& path, SinceRead what) {
    if (c.kept_local_edit) return;
    c.kept_local_edit = true;
    edited_path = path;
    edit = what;
  }

  // On standard error also under --quiet: the user's file is not what they may think it is.
  void say_kept() {
    if (!c.kept_local_edit || kept_said || ctx.json) return;
    kept_said = true;
    if (edit == SinceRead::removed) {
      ctx.err("Created workflow `" + id() + "`" + kept_local_file_text(edited_path, edit, "it ran") + "\n");
      return;
    }
    ctx.err(after_change_text("Created workflow `" + id() + "`",
                              path_text(edited_path) + " changed while it was created: your newer edit is kept as a "
                                                       "local change in " +
                                  path_text(c.stored.workflow_path) + ".") +
            "\n");
  }

  // The file an interrupted run of this create stored the workflow in.
  fs::path own_file(const std::string& id, const std::string& name) const {
    auto file = workflow_file_name(workflow_slug(name), id, kCommand);
    return file.ok() ? repo.workflow_dir() / *file : fs::path();
  }

  // A file of the repository that holds the id and that the run of the record did not write:
  // the record cannot be this draft's. That run stores after it records the id, so its own
  // file sits where it stores and its snapshot is no older than the record, unless a later run
  // of this draft kept an edit in the record and then failed to store.
  bool tracked_elsewhere(const std::string& id, const PendingRecord& record) const {
    const fs::path own = own_file(id, record.name);
    auto snapshot = cache_snapshot_path(repo.root, c.alias, id);
    std::error_code ec, snapshot_ec;
    const auto recorded = fs::last_write_time(pending.earlier_file(), ec);
    const bool stored_since =
        record.keep_edit ||
        (snapshot.ok() && !ec && fs::last_write_time(*snapshot, snapshot_ec) >= recorded && !snapshot_ec);
    for (const fs::path& file : folder().files_of(id)) {
      std::error_code same_ec;
      if (fs::equivalent(file, c.source, same_ec)) continue;
      if (file != own || !stored_since) return true;
    }
    return false;
  }

  // The tracked file of the new id (a resumed create's, or one a pull wrote while the answer came
  // back), with the base it is judged against: its sidecar, or before the sidecar was written,
  // the snapshot written just before the file.
  std::optional<std::pair<FileAsRead, WorkflowMeta>> tracked_file() const {
    for (const fs::path& file : folder().files_of(id())) {
      auto read = FileAsRead::read(file, kCommand);
      if (!read.ok()) continue;
      const fs::path sidecar = sidecar_path_for(file);
      if (folder().has_sidecar(file)) {
        auto meta = read_workflow_meta(sidecar, kCommand);
        if (!meta.ok() || meta->instance != c.alias) continue;
        return std::pair(std::move(read).value(), std::move(meta).value());
      }
      if (file != own_file(id(), pending.record().name)) continue;
      auto snapshot = cache_snapshot_path(repo.root, c.alias, id());
      if (!snapshot.ok()) continue;
      auto stored = FileAsRead::read(*snapshot, kCommand);
      if (!stored.ok() || !stored->canonical_hash()) continue;
      WorkflowMeta meta;
      meta.instance = c.alias;
      meta.workflow_id = id();
      meta.remote_hash = *stored->canonical_hash();
      return std::pair(std::move(read).value(), std::move(meta));
    }
    return std::nullopt;
  }

  Result<std::vector<std::string>> ids_listed_under(const std::string& name) const;
  // The note of a create cut off before its answer: each id `found` under the name since then
  // gets a line that removes it, pasteable as it stands.
  std::string interrupted_note(const std::vector<std::string>& found) const;
  Status run();
  // The workflow an earlier run was answered with, stored as this run's, while the server holds
  // it under the name that run posted; none when there is no such run or workflow.
  std::optional<Status> finish_answered();
  // A record whose request may have made a workflow goes only once the server was asked for it:
  // a failed look keeps it, and says so.
  AppError looked(AppError error) const;
  // The workflow an earlier run cut off before its answer made, found on the server (`listed`:
  // the ids under `name` now, made again when that is the name it posted); none when not found,
  // and then what may have been made is said.
  Result<std::optional<Json>> made_by_interrupted(const std::string& name, std::vector<std::string>& listed);
  // The request itself, and the store of what it made.
  Status post(std::vector<std::string> listed);
  Status store_first(const Json& server_copy, bool resumed);
  // The server's later copy becomes the base; a tracked file that holds the user's edit stays.
  Status store_base(const Json& workflow, const std::optional<FileAsRead>& as_stored);
  // A kept edit takes the members push does not send from the base just stored.
  Status align_kept_file(const Json& base);
  // The draft's edit, saved while the request ran, becomes the new tracked file.
  Status adopt_draft(const std::string& text);
  // The draft's own id, whatever its form, when it has one no file here tracks on this instance.
  std::optional<std::string> draft_id() const;
  Status finish(const Json& server_copy, bool resumed);
  WriteRoom room() const { return WriteRoom{&repo, to_instant(ctx.now())}; }
};

std::string CreateRun::interrupted_note(const std::vector<std::string>& found) const {
  const std::string head =
      "An earlier create of " + path_text(c.source) + " was interrupted before the server answered; ";
  if (found.empty())
    return head + "if `" + ctx.command_line(CommandLine{"wflo", "ls"}.option("--name", pending.earlier()->name, true)) +
           "` then shows two, remove one with `" +
           ctx.command_line(CommandLine{"wflo", "workflow", "rm"}.placeholder("<id>")) + "`.";
  std::string ids, lines;
  for (const auto& id : found) {
    ids += (ids.empty() ? "`" : ", `") + id + "`";
    lines += (lines.empty() ? "`" : " or `") + ctx.command_line({"wflo", "workflow", "rm", id}) + "`";
  }
  return head + "since then the server lists " + ids + " under its name: once this create is done, remove any "
         "second copy with " + lines + ".";
}

Result<std::vector<std::string>> CreateRun::ids_listed_under(const std::string& name) const {
  WorkflowListQuery query;
  query.name_filter = name;
  query.name_on_server = true;
  query.keep_members = {"id", "name"};
  TRY(PagedList list, client.api.list_workflows(query));
  std::vector<std::string> ids;
  for (const auto& item : list.items)
    if (workflow_name_of(item) == name)
      if (auto id = json_string_field(item, "id")) ids.push_back(*id);
  return ids;
}

Status CreateRun::align_kept_file(const Json& base) {
  if (!c.kept_local_edit || c.stored.local == SinceRead::removed) return {};
  CHECK_OK(align_kept_edit(c.stored.workflow_path, base, room(), kCommand));
  return {};
}

Status CreateRun::store_first(const Json& server_copy, bool resumed) {
  // The draft is judged once, now that the server has answered. A kept edit is recorded before
  // it goes anywhere, so that a re-run finishes with it instead of creating again. A resumed
  // create takes the draft as it is now, whatever it became since the request left.
  std::optional<std::string> kept_text;
  if (draft) {
    std::optional<std::string> now;
    SinceRead found = draft->judge(&now);
    // Renamed while it was created, it is still the draft, judged under its new name: left
    // behind it would be posted a second time.
    if (found == SinceRead::removed && draft_file)
      if (auto renamed = renamed_draft(repo, *draft_file, draft->path)) {
        draft->path = std::move(*renamed);
        found = draft->judge(&now);
      }
    if (auto own = draft_id()) others.find_by_id(repo, *own, *draft, found, now);
    if (found == SinceRead::saved && !now)
      return store_failed(AppError::validation(kCommand, "Failed to read " + path_text(draft->path) + "."));
    if (found == SinceRead::saved) {
      kept_text = std::move(now);
    } else if (found == SinceRead::unchanged &&
               (pending.record().keep_edit ||
                (resumed && draft->canonical_hash().value_or("") != pending.record().hash))) {
      kept_text = draft->bytes;
    }
    if (found != SinceRead::removed) draft_made_from = FileAsRead{draft->path, kept_text ? *kept_text : draft->bytes};
  }
  if (kept_text) {
    FileAsRead edited{draft->path, *kept_text};
    if (auto recorded = pending.keep_edit(edited.canonical_hash().value_or(""), kCommand); !recorded.ok())
      return store_failed(std::move(recorded).error());
  }
  // A draft that no longer parses is no document to keep: it stays beside the new file.
  std::optional<std::string> adopted;
  if (kept_text) {
    auto text = adopted_draft_text(*kept_text, server_copy, draft->path);
    if (text.ok()) adopted = std::move(text).value();
    else keep_draft = true;
  }

  // A resumed create's file, or one that came to track the new id since the request left.
  std::optional<std::pair<FileAsRead, WorkflowMeta>> tracked = tracked_file();
  if (tracked && tracked->first.canonical_hash() != tracked->second.remote_hash) {
    const fs::path& file = tracked->first.path;
    if (auto based = refresh_stored_base(repo, c.alias, file, tracked->second, server_copy, kCommand,
                                         to_instant(ctx.now()));
        !based.ok())
      return store_failed(std::move(based).error());
    auto meta = read_workflow_meta(sidecar_path_for(file), kCommand);
    if (!meta.ok()) return store_failed(std::move(meta).error());
    c.stored = StoredWorkflow{file, sidecar_path_for(file), std::move(meta).value()};
    kept(file, SinceRead::saved);
    // The draft goes only when the tracked file holds all it had.
    if (kept_text) keep_draft = keep_draft || *adopted != tracked->first.bytes;
    if (auto aligned = align_kept_file(server_copy); !aligned.ok()) return store_failed(std::move(aligned).error());
    return {};
  }
  auto remote = canonical_remote(server_copy);
  if (!remote.ok()) return store_failed(std::move(remote).error());
  auto stored = store_workflow_replacing(repo, c.alias, *remote, folder().files_of(id()), to_instant(ctx.now()),
                                         tracked ? &tracked->first : nullptr);
  if (!stored.ok()) return store_failed(std::move(stored).error());
  c.stored = std::move(stored).value();
  for (const auto& b : c.stored.backups)
    if (!ctx.json) ctx.err("Saved your local changes to " + path_text(b) + ".\n");
  if (c.stored.kept_local_edit()) {
    kept(c.stored.workflow_path, c.stored.local);
    keep_draft = keep_draft || kept_text.has_value();
    if (auto aligned = align_kept_file(server_copy); !aligned.ok()) return store_failed(std::move(aligned).error());
    return {};
  }
  if (adopted) return adopt_draft(*adopted);
  return {};
}

Status CreateRun::adopt_draft(const std::string& text) {
  // Replaced only while it holds the copy the store just wrote: a save since then is the newer
  // edit, and the draft's stays in the draft.
  const fs::path& file = c.stored.workflow_path;
  auto now = FileAsRead::read(file, kCommand);
  if (!now.ok()) return store_failed(std::move(now).error());
  ReplacedFile replaced;
  replaced.local = SinceRead::saved;
  if (now->canonical_hash() == c.stored.meta.remote_hash) {
    auto written = replace_read_workflow_file(file, text, now->bytes, room(), kCommand);
    if (!written.ok()) return store_failed(std::move(written).error());
    replaced = std::move(written).value();
  }
  for (const auto& other : replaced.kept) say(kept_save_text(other));
  if (!replaced.replaced()) {
    kept(file, replaced.local);
    keep_draft = true;
    return {};
  }
  kept(draft->path, SinceRead::saved);
  return {};
}

Status CreateRun::store_base(const Json& workflow, const std::optional<FileAsRead>& as_stored) {
  if (!c.kept_local_edit && as_stored) {
    // The first store left this id one file: the one it names.
    TRY(CanonicalRemote remote, canonical_remote(workflow));
    TRY(c.stored, store_workflow_replacing(repo, c.alias, remote, std::vector<fs::path>{c.stored.workflow_path},
                                           to_instant(ctx.now()), &*as_stored));
    if (c.stored.kept_local_edit()) kept(c.stored.workflow_path, c.stored.local);
    return align_kept_file(workflow);
  }
  CHECK_OK(refresh_stored_base(repo, c.alias, c.stored.workflow_path, c.stored.meta, workflow, kCommand,
                               to_instant(ctx.now())));
  TRY(c.stored.meta, read_workflow_meta(c.stored.meta_path, kCommand));
  return align_kept_file(workflow);
}

std::optional<std::string> CreateRun::draft_id() const {
  if (!draft) return std::nullopt;
  // A `draft-…` id or an exported workflow's own: either is this draft's while no sidecar ties
  // it to this instance.
  auto id = document_id_of(draft->bytes);
  if (!id || id->empty() || tracked_original_of(folder(), *id, draft->path, c.alias)) return std::nullopt;
  return id;
}

Status CreateRun::finish(const Json& server_copy, bool resumed) {
  CHECK_OK(store_first(server_copy, resumed));
  // From here a file that still holds the draft's own id is a copy of the tracked file.
  if (auto own = draft_id())
    if (auto noted = note_created_draft(repo.root, *own, c.alias, id()); !noted)
      ctx.note("Warning: failed to note that `" + *own + "` became `" + id() + "`: " + noted.error());
  // Stored, the workflow needs no second create: the pull of it writes its files again.
  ctx.finished_by("Run `" + ctx.command_line({"wflo", "pull", id()}) +
                  "` to take the server's copy (a local edit is backed up first).");
  crash_point("create-stored");
  // The draft under the name it was judged by, or the one it was renamed to since: the same
  // draft either way, never left to be posted a second time.
  fs::path draft_now = draft_made_from ? draft_made_from->path : c.source;
  if (!path_exists(draft_now) && draft_made_from && draft_file)
    if (auto renamed = renamed_draft(repo, *draft_file, draft_now)) draft_now = std::move(*renamed);
  if (!path_exists(draft_now)) {
    c.cleanup.source_removed = true;
    c.draft_gone_before = !draft || !draft_made_from;  // by the run this one finishes
  } else if (keep_draft && !same_resolved_path(draft_now, c.source)) {
    c.cleanup.renamed_to = draft_now;
    say(path_text(draft_now) + " changed while it was created: it is kept.");
  } else if (!keep_draft && draft_made_from) {
    others.look_up_names(repo, draft_now);
    c.cleanup = remove_original_draft(repo, draft_now, c.stored.workflow_path, *draft_made_from, to_instant(ctx.now()));
    if (c.cleanup.source_removed && !same_resolved_path(draft_now, c.source)) c.removed_draft = draft_now;
    if (c.cleanup.changed_meanwhile) {
      say(path_text(draft_now) + " changed while it was created: it is kept.");
      if (c.cleanup.kept) say(kept_save_text(*c.cleanup.kept));
    } else {
      others.remove_names(repo, said(), c.stored.workflow_path, draft_made_from->bytes, to_instant(ctx.now()));
    }
  }
  if (others.has_id_files())
    others.remove_id_files(repo, said(), draft_now, c.stored.workflow_path, draft->bytes,
                           draft_made_from ? std::optional(draft_made_from->bytes) : std::nullopt,
                           to_instant(ctx.now()));
  crash_point("create-draft-removed");
  c.resumed = resumed;
  if (resumed) say("Finished the interrupted create of `" + id() + "`.");

  // The tracked file as this run left it: a save during the activation is kept.
  std::optional<FileAsRead> as_stored;
  if (!c.kept_local_edit) {
    auto read = FileAsRead::read(c.stored.workflow_path, kCommand);
    if (read.ok()) as_stored = std::move(read).value();
  }
  const std::string& id = this->id();
  if (args.activate) {
    // `step`: the activation, or the wait for the server to show it once it was taken.
    auto activation_failed = [&](AppError error, const std::string& step) {
      // The POST reply lacks members the server's own copy has: the base is that copy, when
      // it can still be read.
      auto fetched = refetch_workflow(client.api, id, kCommand, "was created but could not be re-fetched");
      if (fetched.ok()) {
        if (auto based = store_base(*fetched, as_stored); !based.ok()) {
          if (error.message.ends_with('.')) error.message.pop_back();
          error.message += ", and storing the re-fetched copy failed: " + based.error().message;
        }
      } else {
        if (error.message.ends_with('.')) error.message.pop_back();
        error.message += ", and the re-fetch failed: " + fetched.error().message;
      }
      say_kept();
      // Stored, the workflow needs only its activation: the record ends as after a good run, so
      // that a re-run cannot repeat a refused activation on its own hint.
      if (c.cleanup.cleanup_warning) return created_but(std::move(error), step).with_hint(again_hint());
      pending.done();
      return created_but(std::move(error), step).with_hint(refused_activation_hint(ctx, id, c.stored.workflow_path));
    };
    if (auto activated = client.api.activate_workflow(id); !activated.ok())
      return activation_failed(std::move(activated).error(), "activation");
    auto active = wait_for_active_state(client.api, id, kCommand, true, ctx.line_printer(),
                                        [&](std::chrono::milliseconds ms) { ctx.sleep(ms); });
    if (!active.ok()) return activation_failed(std::move(active).error(), "the wait for its activation");
    c.workflow = std::move(active).value();
  } else if (resumed) {
    c.workflow = server_copy;
  } else {
    auto fetched = refetch_workflow(client.api, id, kCommand, "was created but could not be re-fetched");
    if (!fetched.ok()) {
      say_kept();
      return created_but(std::move(fetched).error(), "the re-fetch");
    }
    c.workflow = std::move(fetched).value();
  }
  if (!resumed || args.activate) {
    if (auto based = store_base(c.workflow, as_stored); !based.ok()) return store_failed(std::move(based).error());
  }
  // Last: until here a re-run finishes what this one began.
  if (!c.cleanup.cleanup_warning) pending.done();
  say_kept();
  if (c.stored.local != SinceRead::removed) {
    TRY(c.findings, scan_workflow_file_secrets(c.stored.workflow_path));
  }
  c.webhooks = workflow_webhook_rows(c.workflow, client.base_url);
  return print_created(ctx, c);
}

std::optional<Status> CreateRun::finish_answered() {
  const auto& earlier = pending.earlier();
  if (!earlier || !earlier->id) return std::nullopt;
  const std::string earlier_id = *earlier->id;
  if (tracked_elsewhere(earlier_id, *earlier)) {
    pending.set_aside();
    say(*pending.set_aside_note());
    return std::nullopt;
  }
  auto fetched = client.api.get_workflow(earlier_id);
  if (!fetched.ok()) return Status(std::move(fetched).error());
  if (!*fetched) return std::nullopt;
  Json copy = unwrap_data_envelope(std::move(**fetched));
  if (workflow_name_of(copy) != earlier->name) return std::nullopt;
  ctx.changed_on_server("Created workflow", earlier_id);
  pending.resume();
  return finish(copy, /*resumed=*/true);
}

AppError CreateRun::looked(AppError error) const {
  return pending.interrupted_before_answer() ? pending.not_looked_for(std::move(error), "workflow", again_hint())
                                             : std::move(error);
}

Result<std::optional<Json>> CreateRun::made_by_interrupted(const std::string& name, std::vector<std::string>& listed) {
  using Made = std::optional<Json>;
  const std::string posted = pending.earlier()->name;
  std::vector<std::string> listed_posted;
  if (posted == name) {
    listed_posted = listed;
  } else {
    auto under_posted = ids_listed_under(posted);
    if (!under_posted.ok()) return looked(std::move(under_posted).error());
    listed_posted = std::move(under_posted).value();
  }
  auto settled = pending.settled_listing(
      std::move(listed_posted), [&] { return ids_listed_under(posted); },
      {[&] { return to_instant(ctx.now()); }, [&](std::chrono::milliseconds ms) { ctx.sleep(ms); }},
      client.api.http().timeout(), [&](const std::string& line) { ctx.note(line); });
  if (!settled.ok()) return looked(std::move(settled).error());
  listed_posted = std::move(settled).value();
  if (posted == name) listed = listed_posted;
  // Of several, a workflow of this name that a file here tracks (another draft's, say) is not
  // the one; a pull of the new id meanwhile leaves it the one all the same.
  const auto made =
      pending.made_meanwhile(listed_posted, [&](const std::string& id) { return !folder().files_of(id).empty(); });
  std::optional<std::string> unmatched;  // the one it made, which the draft no longer posts
  if (made) {
    auto got = client.api.get_workflow(*made);
    if (!got.ok()) return looked(std::move(got).error());
    if (std::optional<Json> fetched = std::move(got).value()) {
      Json copy = unwrap_data_envelope(std::move(*fetched));
      if (workflow_name_of(copy) == posted && holds_what_is_posted(copy, payload->payload)) {
        say("Found workflow `" + *made + "`, made by the interrupted run.");
        ctx.changed_on_server("Created workflow", *made);
        CHECK_OK(pending.found(*made, "workflow", kCommand, again_hint()));
        return Made(std::move(copy));
      }
      if (workflow_name_of(copy) == posted) unmatched = *made;
    }
  }
  // A workflow a file here tracks is no copy to remove.
  std::vector<std::string> found = pending.listed_since(listed_posted);
  std::erase_if(found, [&](const std::string& id) { return !folder().files_of(id).empty() || id == unmatched; });
  if (unmatched)
    say("Workflow `" + *unmatched + "` (" + posted + ") was made by the interrupted create; the draft no longer "
        "matches it. Run `" + ctx.command_line(CommandLine{"wflo", "ls"}.option("--name", posted, true)) +
        "` to see it, or `" + ctx.command_line({"wflo", "workflow", "rm", *unmatched}) + "` to remove it.");
  if (!unmatched || !found.empty()) say(interrupted_note(found));
  return Made();
}

Status CreateRun::post(std::vector<std::string> listed) {
  // The files here before the request: only an id that one of them tracks belongs to another.
  // A file that comes to track the new id while the answer is on its way (a pull of it) is this
  // run's workflow all the same, and the store judges it as a re-run would.
  WorkflowFolder before = listed_folder ? std::move(*listed_folder) : WorkflowFolder::list(repo);
  listed_folder.reset();
  CHECK_OK(pending.begin(std::move(listed), to_instant(ctx.now()), kCommand));
  auto created = client.api.create_workflow(payload->payload);
  if (!created.ok()) return pending.unanswered(std::move(created).error(), "workflow", again_hint());
  auto id = json_string_field(*created, "id");
  if (!id)
    return pending.unanswered(
        AppError::api(kCommand, "api.invalid_response", "Created workflow response was missing `id`."), "workflow",
        again_hint());
  // Storing it would overwrite that file, and whatever edit it holds (the draft itself aside). An
  // answer naming a workflow tracked before the request is not trusted as a creation.
  for (const fs::path& tracked : before.files_of(*id)) {
    std::error_code ec;
    if (fs::equivalent(tracked, c.source, ec)) continue;
    pending.done();
    return AppError::api(kCommand, "api.invalid_response",
                         "The server answered a create with workflow `" + *id + "`, which " + path_text(tracked) +
                             " already tracks.");
  }
  ctx.changed_on_server("Created workflow", *id);
  // The workflow exists from here on: it is recorded, then stored before anything else can fail,
  // so that a failed step is retried on it and never makes a second one.
  CHECK_OK(pending.answered(*id, "workflow", kCommand, again_hint()));
  // The listing still holds unless a file came to stand under the new workflow's own name (a pull
  // of it): only then is the folder listed a second time.
  if (!path_exists(own_file(*id, pending.record().name))) listed_folder = std::move(before);
  return finish(*created, /*resumed=*/false);
}

Status CreateRun::run() {
  // An earlier run of this create that the server answered: that workflow is the one to store,
  // while the server still holds it under the name that run posted, whatever became of the
  // draft since. An id some other file already tracks is not this draft's.
  if (auto finished = finish_answered()) return std::move(*finished);
  // Nothing to finish: the draft must be there.
  if (!payload) return *unprepared;
  const std::string name = workflow_name_of(payload->payload).value_or("");
  auto listed_now = ids_listed_under(name);
  if (!listed_now.ok()) return looked(std::move(listed_now).error());
  std::vector<std::string> listed = std::move(listed_now).value();
  // An earlier run cut off before its id was recorded may still have made the workflow: the one
  // new workflow of the name that run posted (the draft may have been renamed since) that holds
  // what this draft posts. Its request may still be on its way into the server: the listing is
  // made again until that has had its time.
  if (pending.interrupted_before_answer()) {
    TRY(std::optional<Json> made, made_by_interrupted(name, listed));
    if (made) return finish(*made, /*resumed=*/true);
  }
  return post(std::move(listed));
}

// A draft whose create was cut off on another instance: what that run made can be found only
// there, so this run sends nothing. The hint is that run's own command, on that instance (named
// even when it is the default: this run may have been given another).
AppError interrupted_elsewhere(const CommandContext& ctx, const fs::path& draft, const std::string& alias) {
  return AppError::validation(kCommand, "`" + path_text(draft) + "` has an interrupted create on `" + alias +
                                            "`; finish it there first.")
      .with_hint(run_again_to_finish(
          ctx.command_line(CommandLine{"wflo", "workflow", "create", path_text(draft)}.option("--instance", alias))));
}

// A tracked file is sent with a push, never created a second time. Only when the server answers
// that the workflow its sidecar records is gone (a file `pull --all --prune` kept) is the way on a
// create, once the sidecar is out of the way; asked on this refusal only, and any other answer
// (no token, no server) leaves the push as the way.
AppError already_tracked(const CommandContext& ctx, const RepoContext& repo, const fs::path& file,
                         const fs::path& sidecar) {
  if (auto meta = read_workflow_meta(sidecar, kCommand); meta.ok()) {
    CommandContext on = ctx;
    on.acts_on(meta->instance, repo.config.default_instance);
    if (auto client = open_instance_client(on, repo, meta->instance, kCommand); client.ok()) {
      if (auto reply = client->api.get_workflow(meta->workflow_id); reply.ok() && !*reply)
        return AppError::validation(kCommand, path_text(file) + " already has a metadata sidecar.")
            .with_hint(deleted_on_server_hint(on, meta->workflow_id, file, sidecar));
    }
  }
  return AppError::validation(kCommand, path_text(file) + " already has a metadata sidecar. Use `" +
                                            ctx.command_line({"wflo", "push", path_text(file)}) +
                                            "` for tracked workflows.");
}

}  // namespace

Status run_workflow_create(const WorkflowCreateArgs& args, const CommandContext& ctx) {
  TRY(RepoContext repo, load_repo_context(ctx));
  CreatedWorkflow c;
  TRY(c.alias, resolve_instance_alias(repo, args.remote.instance, kCommand));
  FilePlace place = place_of_file(repo, args.file);
  CHECK_OK(refuse_other_repository(ctx, place, kCommand, args.file.native()));
  c.source = std::move(place.file);
  // Named through a link, the draft may be a tracked file under another name.
  for (const fs::path& sidecar : {sidecar_path_for(c.source), sidecar_path_for(resolved_path(c.source))})
    if (path_exists(sidecar)) return already_tracked(ctx, repo, c.source, sidecar);
  // Its other names inside the workflow folder are the same draft, or a tracked file.
  std::vector<fs::path> other_names;
  if (auto linked = identity_if_linked(c.source)) other_names = names_inside(repo, *linked, c.source);
  for (const auto& other : other_names)
    if (path_exists(sidecar_path_for(other)))
      return already_tracked(ctx, repo, other, sidecar_path_for(other));
  // The draft is read once, and locked on the file itself: those bytes are what is posted and
  // what its removal is judged against, whatever is saved meanwhile.
  TRY(SourceFile source, SourceFile::open(c.source, "workflow create", path_text(c.source), kCommand));
  std::optional<FileAsRead> draft;
  std::optional<FileIdentity> draft_file;
  // One listing serves the check and the run: the files here before the request.
  std::optional<WorkflowFolder> listed;
  if (source.bytes()) {
    listed = WorkflowFolder::list(repo);
    draft = FileAsRead{c.source, *source.bytes()};
    draft_file = draft_identity(c.source);
  }
  // A draft that is gone, or no longer one a create takes, may be one an interrupted run of this
  // create already posted: only its record can tell.
  Result<RemotePayload> prepared =
      draft ? prepare_create_payload(c.source, draft->bytes)
            : Result<RemotePayload>(AppError::validation(
                  "validate", is_there_but_not_regular(c.source) ? named_not_regular_file_message(c.source)
                                                                 : read_failure_message(c.source, source.error())));
  TRY(PendingRequest pending,
      PendingRequest::open(repo.root, "create", c.source,
                           {.command = "workflow create",
                            .path = {},
                            .hash = draft ? draft->canonical_hash().value_or("") : "",
                            .instance = c.alias,
                            .name = prepared.ok() ? workflow_name_of(prepared->payload).value_or("") : "",
                            .sent_id = draft ? document_id_of(draft->bytes).value_or("") : ""},
                           std::move(source), path_text(c.source), kCommand));
  if (const auto& elsewhere = pending.elsewhere()) return interrupted_elsewhere(ctx, c.source, elsewhere->instance);
  // A file that stands for a workflow tracked here is that workflow's, not a new one; a draft
  // whose create is unfinished finishes it.
  if (draft) CHECK_OK(refuse_second_copy(repo, *listed, c.source, draft->bytes, c.alias, kCommand, pending.earlier().has_value()));
  std::optional<RemotePayload> payload;
  std::optional<AppError> unprepared;
  if (prepared.ok()) {
    payload = std::move(prepared).value();
    c.stripped_settings = payload->stripped_settings;
  } else if (!pending.earlier() || !pending.earlier()->id) {
    return std::move(prepared).error();
  } else {
    unprepared = std::move(prepared).error();
  }
  TRY(InstanceClient client, open_instance_client(ctx, repo, c.alias, kCommand));
  CreateRun run{.args = args,
                .ctx = ctx,
                .repo = std::move(repo),
                .client = std::move(client),
                .c = std::move(c),
                .pending = std::move(pending),
                .draft = std::move(draft),
                .payload = std::move(payload),
                .unprepared = std::move(unprepared),
                .others = OtherDraftFiles(std::move(other_names)),
                .draft_file = draft_file,
                .listed_folder = std::move(listed)};
  if (auto note = run.pending.set_aside_note()) run.say(*note);
  return run.run();
}
