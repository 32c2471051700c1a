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
    if (c.kept_local_edit) data["kept_local_edit"] = true;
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

// Everything a create needs from its first lines to its end.
struct CreateRun {
  const WorkflowCreateArgs& args;
  const CommandContext& ctx;
  RepoContext repo;
  InstanceClient client;
  CreatedWorkflow c;
  fs::path record_file;
  PendingRecord record;
  std::optional<std::string> draft_bytes;  // as the draft was read before the request

  // From here on the workflow exists on the server: each failure says so, and how to finish.
  AppError store_failed(AppError error) const {
    error.message = "Created workflow `" + *record.id + "` on the server, but storing it failed: " + error.message;
    return std::move(error).with_hint("Run `wflo workflow create " + path_text(c.source) +
                                      "` again to finish; it will not create a second one.");
  }
  AppError created_but(AppError error, const std::string& step) const {
    error.message = "Created workflow `" + *record.id + "` and stored it at " + path_text(c.stored.workflow_path) +
                    ", but " + step + " failed: " + error.message;
    return error;
  }

  // The draft took an edit while the request ran: from now on a re-run finishes with that edit,
  // whatever its hash.
  Status keep_draft_edit() {
    if (record.keep_edit) return {};
    record.keep_edit = true;
    record.hash = local_file_hash(c.source).value_or("");
    if (auto written = write_pending_record(record_file, record, kCommand); !written.ok())
      return store_failed(std::move(written).error());
    return {};
  }

  // The draft's current document with the new id becomes the tracked file: the edit is not
  // lost, and it reads as a local change against the server's copy.
  Status move_edit_into_tracked_file() {
    TRY(Json draft, read_json_file(c.source, kCommand));
    if (!draft.is_object()) return AppError::validation(kCommand, path_text(c.source) + " is not a JSON object.");
    draft["id"] = *record.id;
    TRY(Json canonical, canonical_workflow(std::move(draft)));
    TRY(std::string text, pretty_json_text(canonical));
    if (auto written = write_text_file(c.stored.workflow_path, text); !written)
      return AppError::validation(kCommand, "Failed to write " + path_text(c.stored.workflow_path) + ": " +
                                                written.error());
    return {};
  }

  // The server's later copy becomes the base; a tracked file that holds the user's edit stays.
  Status store_base(const Json& workflow, const std::optional<std::string>& tracked_bytes) {
    const bool edited = c.kept_local_edit || file_bytes(c.stored.workflow_path) != tracked_bytes;
    if (!edited) {
      TRY(c.stored, store_workflow(repo, c.alias, workflow, to_instant(ctx.now())));
      return {};
    }
    if (!c.kept_local_edit) {
      c.kept_local_edit = true;
      edited_path = c.stored.workflow_path;
    }
    CHECK_OK(refresh_stored_base(repo, c.alias, c.stored.workflow_path, c.stored.meta, workflow, kCommand,
                                 to_instant(ctx.now())));
    TRY(c.stored.meta, read_workflow_meta(c.stored.meta_path, kCommand));
    return {};
  }

  fs::path edited_path = {};  // the file whose later edit was kept
  bool kept_said = false;

  // On standard error also under --quiet: the user's file is not what they may think it is.
  void say_kept() {
    if (!c.kept_local_edit || kept_said || ctx.json) return;
    kept_said = true;
    ctx.err("Created workflow `" + *record.id + "`, but " + path_text(edited_path) +
            " changed while it was created: your newer edit is kept as a local change in " +
            path_text(c.stored.workflow_path) + ".\n");
  }

  Status finish(const Json& server_copy, bool resumed);
};

Status CreateRun::finish(const Json& server_copy, bool resumed) {
  const std::string id = *record.id;
  if (record.keep_edit || file_bytes(c.source) != draft_bytes) CHECK_OK(keep_draft_edit());
  auto stored = store_workflow(repo, c.alias, server_copy, to_instant(ctx.now()));
  if (!stored.ok()) return store_failed(std::move(stored).error());
  c.stored = std::move(stored).value();
  if (!record.keep_edit && file_bytes(c.source) != draft_bytes) CHECK_OK(keep_draft_edit());
  if (record.keep_edit) {
    if (auto moved = move_edit_into_tracked_file(); !moved.ok()) return store_failed(std::move(moved).error());
    c.kept_local_edit = true;
    edited_path = c.source;
  }
  c.cleanup = remove_original_draft(repo, c.source, c.stored.workflow_path);
  crash_point("create-draft-removed");
  // A draft that could not be removed keeps its record, so that running the create again
  // finishes instead of making a second workflow.
  if (!c.cleanup.cleanup_warning) remove_pending_record(record_file);
  if (resumed) ctx.note("Finished the interrupted create of `" + id + "`.");

  const std::optional<std::string> tracked_bytes = file_bytes(c.stored.workflow_path);
  if (args.activate) {
    auto activation_failed = [&](AppError error) {
      // The POST reply lacks members the server's own copy has: the base is that copy, when
      // it can still be read.
      auto fetched = refetch_workflow(client.api, id, kCommand, "was created but could not be re-fetched");
      if (fetched.ok()) {
        if (auto based = store_base(*fetched, tracked_bytes); !based.ok()) {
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
  if (!resumed || args.activate) CHECK_OK(store_base(c.workflow, tracked_bytes));
  say_kept();
  TRY(c.findings, scan_workflow_file_secrets(c.stored.workflow_path));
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
  std::optional<std::string> draft_bytes = file_bytes(c.source);
  TRY(RemotePayload payload, prepare_create_payload(c.source));
  c.stripped_settings = std::move(payload.stripped_settings);
  TRY(InstanceClient client, open_instance_client(ctx, repo, c.alias, kCommand));

  fs::path record_file = pending_record_path(repo.root, "create", path_text(c.source));
  PendingRecord record{.command = "workflow create",
                       .path = path_text(c.source),
                       .hash = local_file_hash(c.source).value_or(""),
                       .instance = c.alias};
  CreateRun run{.args = args,
                .ctx = ctx,
                .repo = std::move(repo),
                .client = std::move(client),
                .c = std::move(c),
                .record_file = record_file,
                .record = record,
                .draft_bytes = draft_bytes};

  std::optional<PendingRecord> earlier = read_pending_record(record_file);
  if (earlier && (earlier->command != record.command || earlier->instance != record.instance)) earlier.reset();
  if (earlier && earlier->id && (earlier->keep_edit || earlier->hash == record.hash)) {
    // The server answered an earlier run of this create: that workflow is the one to store.
    TRY(std::optional<Json> fetched, run.client.api.get_workflow(*earlier->id));
    if (fetched) {
      run.record = *earlier;
      return run.finish(unwrap_data_envelope(std::move(*fetched)), /*resumed=*/true);
    }
  } else if (earlier && !earlier->id) {
    ctx.note("An earlier create of " + path_text(run.c.source) +
             " was interrupted before the server answered; if `wflo ls` then shows two, remove one with "
             "`wflo workflow rm`.");
  }

  CHECK_OK(write_pending_record(record_file, record, kCommand));
  auto created = run.client.api.create_workflow(payload.payload);
  if (!created.ok()) {
    // A server that answered with an error made nothing; a request that got no answer may have.
    if (created.error().kind == "api") remove_pending_record(record_file);
    return std::move(created).error();
  }
  auto id = json_string_field(*created, "id");
  if (!id) {
    remove_pending_record(record_file);
    return AppError::api(kCommand, "api.invalid_response", "Created workflow response was missing `id`.");
  }
  ctx.changed_on_server("Created workflow", *id);
  // Storing it would overwrite that file, and whatever edit it holds (the draft itself aside).
  for (const fs::path& tracked : workflow_files_of_id(run.repo, *id)) {
    std::error_code ec;
    if (fs::equivalent(tracked, run.c.source, ec)) continue;
    remove_pending_record(record_file);
    return AppError::api(kCommand, "api.invalid_response",
                         "The server answered a create with workflow `" + *id + "`, which " + path_text(tracked) +
                             " already tracks.");
  }
  // The workflow exists from here on: it is recorded, then stored before anything else can fail,
  // so that a failed step is retried on it and never makes a second one.
  run.record.id = *id;
  if (auto written = write_pending_record(record_file, run.record, kCommand); !written.ok())
    return run.store_failed(std::move(written).error());
  return run.finish(*created, /*resumed=*/false);
}
