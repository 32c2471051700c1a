#include "cmd/workflow.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canonical.h"
#include "crash_point.h"
#include "cmd/edit_helpers.h"
#include "cmd/instance.h"
#include "cmd/refetch.h"
#include "error.h"
#include "fsutil.h"
#include "instant.h"
#include "payload.h"
#include "pending.h"
#include "secret_scan.h"
#include "store.h"
#include "validate.h"
#include "webhook_rows.h"
#include "workflow_draft.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCommand = "workflow";

}  // namespace

Status run_workflow_new(const WorkflowNewArgs& args, const CommandContext& ctx) {
  // One id names the file and fills the document.
  const std::string id = args.id ? *args.id : new_draft_id(ctx);
  TRY(fs::path path, draft_workflow_path(ctx, args.path, args.name, id));
  TRY(EditOutcome outcome, create_workflow_draft(path, args.name, id, args.active));
  Json workflow_id = json_or_null(workflow_id_string(outcome.document));
  return emit_local_edit_result(ctx, kCommand, "Created", outcome, {{"workflow_id", std::move(workflow_id)}});
}

namespace {

struct CreatedWorkflow {
  std::string alias;
  fs::path source;
  StoredWorkflow stored;
  Json workflow;
  DraftCleanup cleanup;
  std::vector<std::string> stripped_settings;
  std::vector<Diagnostic> findings;
  std::vector<WorkflowWebhookRow> webhooks;
  bool kept_local_edit = false;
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
    return print_json_envelope(ctx, kCommand, data);
  }
  ctx.note("Created remote workflow " + c.stored.meta.workflow_id + " -> " + path_text(c.stored.workflow_path));
  ctx.note("Metadata: " + path_text(c.stored.meta_path));
  if (c.cleanup.source_removed) {
    ctx.note("Removed original draft: " + path_text(c.source));
  } else if (c.source != c.stored.workflow_path) {
    ctx.note("Original local file kept at " + path_text(c.source));
  }
  if (c.cleanup.cleanup_warning) ctx.note(*c.cleanup.cleanup_warning);
  if (auto note = omitted_settings_note(c.stripped_settings, false)) ctx.note(*note);
  ctx.out(webhooks_section_text(c.webhooks, ctx.any_terminal()));
  warn_sensitive_findings(ctx, c.stored.workflow_path, c.findings.size());
  return {};
}

// The draft's current document as the new workflow's tracked file, so that push takes it: in the
// form a create would post it (default settings, no editor-only ones), with its own id, and each
// member of the server's copy that it lacks (the server adds `tags`).
Result<std::string> adopted_draft_text(const std::string& draft_bytes, const Json& server_copy, const std::string& id,
                                       const fs::path& draft) {
  auto parsed = parse_utf8_json(draft_bytes);
  if (!parsed) return AppError::validation(kCommand, "Failed to parse " + path_text(draft) + ": " + parsed.error());
  Json document = std::move(parsed).value();
  if (!document.is_object()) return AppError::validation(kCommand, path_text(draft) + " is not a JSON object.");
  // An edit the create would refuse is still kept, as it is.
  if (auto posted = build_create_payload(document); posted.ok()) document = std::move(posted->payload);
  document["id"] = id;
  TRY(Json server, canonical_workflow(server_copy));
  for (const auto& [key, value] : server.items())
    if (!document.contains(key)) document[key] = value;
  TRY(Json canonical, canonical_workflow(std::move(document)));
  return pretty_json_text(canonical);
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
  fs::path edited_path = {};        // the file whose later edit was kept
  SinceRead edit = SinceRead::saved;  // what became of it
  bool kept_said = false;
  bool keep_draft = false;  // the draft holds an edit that the tracked file does not

  const std::string& id() const { return *pending.record().id; }

  // From here on the workflow exists on the server: each failure says so, and how to finish.
  AppError store_failed(AppError error) const {
    error.message = "Created workflow `" + id() + "` on the server, but storing it failed: " + error.message;
    return std::move(error).with_hint("Run `wflo workflow create " + path_text(c.source) +
                                      "` again to finish; it will not create a second one.");
  }
  AppError created_but(AppError error, const std::string& step) const {
    error.message = "Created workflow `" + id() + "` and stored it at " + path_text(c.stored.workflow_path) +
                    ", but " + step + " failed: " + error.message;
    return error;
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
    ctx.err("Created workflow `" + id() + "`, but " + path_text(edited_path) +
            " changed while it was created: your newer edit is kept as a local change in " +
            path_text(c.stored.workflow_path) + ".\n");
  }

  // A resumed create's tracked file that no longer holds what the interrupted run wrote (its hash
  // is not its sidecar's base) holds the user's edit.
  std::optional<std::pair<FileAsRead, WorkflowMeta>> tracked_file() const {
    for (const fs::path& file : find_tracked_files_by_id(repo, id())) {
      auto meta = read_workflow_meta(sidecar_path_for(file), kCommand);
      if (!meta.ok() || meta->instance != c.alias) continue;
      auto read = FileAsRead::read(file, kCommand);
      if (!read.ok()) continue;
      return std::pair(std::move(read).value(), std::move(meta).value());
    }
    return std::nullopt;
  }

  Status store_first(const Json& server_copy, bool resumed);
  // The server's later copy becomes the base; a tracked file that holds the user's edit stays.
  Status store_base(const Json& workflow, const std::optional<FileAsRead>& as_stored);
  Status finish(const Json& server_copy, bool resumed);
};

Status CreateRun::store_first(const Json& server_copy, bool resumed) {
  // The draft is judged once, now that the server has answered. A kept edit is recorded before
  // it goes anywhere, so that a re-run finishes with it instead of creating again.
  std::optional<std::string> kept_text;
  if (draft) {
    std::optional<std::string> now;
    SinceRead found = draft->judge(&now);
    if (found == SinceRead::saved && !now)
      return store_failed(AppError::validation(kCommand, "Failed to read " + path_text(c.source) + "."));
    if (found == SinceRead::saved) kept_text = std::move(now);
    else if (found == SinceRead::unchanged && pending.record().keep_edit) kept_text = draft->bytes;
  }
  if (kept_text) {
    FileAsRead edited{c.source, *kept_text};
    if (auto recorded = pending.keep_edit(edited.canonical_hash().value_or(""), kCommand); !recorded.ok())
      return store_failed(std::move(recorded).error());
  }

  std::optional<std::pair<FileAsRead, WorkflowMeta>> tracked;
  if (resumed) tracked = tracked_file();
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
    if (kept_text) {
      auto adopted = adopted_draft_text(*kept_text, server_copy, id(), c.source);
      keep_draft = !adopted.ok() || *adopted != tracked->first.bytes;
    }
    return {};
  }
  auto stored = store_workflow(repo, c.alias, server_copy, to_instant(ctx.now()), tracked ? &tracked->first : nullptr);
  if (!stored.ok()) return store_failed(std::move(stored).error());
  c.stored = std::move(stored).value();
  if (c.stored.kept_local_edit()) {
    kept(c.stored.workflow_path, c.stored.local);
    keep_draft = kept_text.has_value();
    return {};
  }
  if (kept_text) {
    auto adopted = adopted_draft_text(*kept_text, server_copy, id(), c.source);
    if (!adopted.ok()) return store_failed(std::move(adopted).error());
    if (auto written = write_text_file(c.stored.workflow_path, *adopted); !written)
      return store_failed(AppError::validation(kCommand, "Failed to write " + path_text(c.stored.workflow_path) +
                                                             ": " + written.error()));
    kept(c.source, SinceRead::saved);
  }
  return {};
}

Status CreateRun::store_base(const Json& workflow, const std::optional<FileAsRead>& as_stored) {
  if (!c.kept_local_edit && as_stored) {
    TRY(c.stored, store_workflow(repo, c.alias, workflow, to_instant(ctx.now()), &*as_stored));
    if (c.stored.kept_local_edit()) kept(c.stored.workflow_path, c.stored.local);
    return {};
  }
  CHECK_OK(refresh_stored_base(repo, c.alias, c.stored.workflow_path, c.stored.meta, workflow, kCommand,
                               to_instant(ctx.now())));
  TRY(c.stored.meta, read_workflow_meta(c.stored.meta_path, kCommand));
  return {};
}

Status CreateRun::finish(const Json& server_copy, bool resumed) {
  CHECK_OK(store_first(server_copy, resumed));
  crash_point("create-stored");
  if (!path_exists(c.source)) c.cleanup.source_removed = true;  // by the run this one finishes
  else if (!keep_draft) c.cleanup = remove_original_draft(repo, c.source, c.stored.workflow_path);
  crash_point("create-draft-removed");
  if (resumed) ctx.note("Finished the interrupted create of `" + id() + "`.");

  // The tracked file as this run left it: a save during the activation is kept.
  std::optional<FileAsRead> as_stored;
  if (!c.kept_local_edit) {
    auto read = FileAsRead::read(c.stored.workflow_path, kCommand);
    if (read.ok()) as_stored = std::move(read).value();
  }
  const std::string& id = this->id();
  if (args.activate) {
    auto activation_failed = [&](AppError error) {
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
      return created_but(std::move(error), "activation")
          .with_hint("Run `wflo activate " + id + "` once the cause is fixed.");
    };
    if (auto activated = client.api.activate_workflow(id); !activated.ok())
      return activation_failed(std::move(activated).error());
    auto active = wait_for_active_state(client.api, id, kCommand, true,
                                        [&](std::chrono::milliseconds ms) { ctx.sleep(ms); });
    if (!active.ok()) return activation_failed(std::move(active).error());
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
  if (!resumed || args.activate) CHECK_OK(store_base(c.workflow, as_stored));
  // Last: until here a re-run finishes what this one began.
  if (!c.cleanup.cleanup_warning) pending.done();
  say_kept();
  if (c.stored.local != SinceRead::removed) {
    TRY(c.findings, scan_workflow_file_secrets(c.stored.workflow_path));
  }
  c.webhooks = workflow_webhook_rows(c.workflow, client.base_url);
  return print_created(ctx, c);
}

}  // namespace

Status run_workflow_create(const WorkflowCreateArgs& args, const CommandContext& ctx) {
  TRY(RepoContext repo, load_repo_context(ctx.repo_root));
  CreatedWorkflow c;
  TRY(c.alias, resolve_instance_alias(repo, args.remote.instance, kCommand));
  TRY(c.source, resolve_user_path(ctx.repo_root, args.file));
  if (path_exists(sidecar_path_for(c.source)))
    return AppError::validation(kCommand, path_text(c.source) +
                                              " already has a metadata sidecar. Use `wflo push` for tracked workflows.");
  // A draft that is gone may be one an interrupted run of this create already removed.
  std::optional<FileAsRead> draft;
  std::optional<RemotePayload> payload;
  if (path_exists(c.source)) {
    auto as_read = FileAsRead::read(c.source, kCommand);
    TRY(payload, prepare_create_payload(c.source));
    if (!as_read.ok()) return std::move(as_read).error();
    draft = std::move(as_read).value();
    c.stripped_settings = payload->stripped_settings;
  }
  const std::string name = payload ? workflow_name_of(payload->payload).value_or("") : "";
  std::optional<std::string> hash_now;  // none: the draft is gone
  if (draft) hash_now = draft->canonical_hash().value_or("");
  PendingRequest pending = PendingRequest::open(repo.root, "create", path_text(c.source),
                                                {.command = "workflow create",
                                                 .path = path_text(c.source),
                                                 .hash = hash_now.value_or(""),
                                                 .instance = c.alias,
                                                 .name = name});
  // Without the draft only an earlier run's record is left to finish.
  if (!payload && !pending.resumable_id(hash_now)) {
    TRY(payload, prepare_create_payload(c.source));
  }
  if (auto note = pending.set_aside_note()) ctx.note(*note);
  TRY(InstanceClient client, open_instance_client(ctx, repo, c.alias, kCommand));
  CreateRun run{.args = args,
                .ctx = ctx,
                .repo = std::move(repo),
                .client = std::move(client),
                .c = std::move(c),
                .pending = std::move(pending),
                .draft = std::move(draft)};

  if (auto earlier = run.pending.resumable_id(hash_now)) {
    // The server answered an earlier run of this create: that workflow is the one to store, when
    // it still has the name that run posted.
    TRY(std::optional<Json> fetched, run.client.api.get_workflow(*earlier));
    if (fetched) {
      Json copy = unwrap_data_envelope(std::move(*fetched));
      const PendingRecord& record = *run.pending.earlier();
      if (workflow_name_of(copy) == record.name && (!payload || record.keep_edit || name == record.name)) {
        ctx.changed_on_server("Created workflow", *earlier);
        run.pending.resume();
        return run.finish(copy, /*resumed=*/true);
      }
    }
  } else if (run.pending.interrupted_before_answer()) {
    ctx.note("An earlier create of " + path_text(run.c.source) +
             " was interrupted before the server answered; if `wflo ls --name " +
             shell_quoted(run.pending.earlier()->name) + "` then shows two, remove one with `wflo workflow rm`.");
  }
  // Nothing to finish: the draft must be there.
  if (!payload) {
    TRY(payload, prepare_create_payload(run.c.source));
  }

  CHECK_OK(run.pending.begin(kCommand));
  auto created = run.client.api.create_workflow(payload->payload);
  if (!created.ok()) {
    // A server that answered with an error made nothing; a request that got no answer may have.
    if (created.error().kind == "api") run.pending.done();
    return std::move(created).error();
  }
  auto id = json_string_field(*created, "id");
  if (!id) {
    run.pending.done();
    return AppError::api(kCommand, "api.invalid_response", "Created workflow response was missing `id`.");
  }
  ctx.changed_on_server("Created workflow", *id);
  // Storing it would overwrite that file, and whatever edit it holds (the draft itself aside).
  for (const fs::path& tracked : workflow_files_of_id(run.repo, *id)) {
    std::error_code ec;
    if (fs::equivalent(tracked, run.c.source, ec)) continue;
    run.pending.done();
    return AppError::api(kCommand, "api.invalid_response",
                         "The server answered a create with workflow `" + *id + "`, which " + path_text(tracked) +
                             " already tracks.");
  }
  // The workflow exists from here on: it is recorded, then stored before anything else can fail,
  // so that a failed step is retried on it and never makes a second one.
  CHECK_OK(run.pending.answered(*id, "workflow", kCommand,
                                "Run `wflo pull " + *id + "` to track it, then remove " + path_text(run.c.source) + "."));
  return run.finish(*created, /*resumed=*/false);
}
