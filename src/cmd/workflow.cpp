#include "cmd/workflow.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canonical.h"
#include "cmd/edit_helpers.h"
#include "cmd/instance.h"
#include "cmd/refetch.h"
#include "error.h"
#include "fsutil.h"
#include "instant.h"
#include "payload.h"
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

}  // namespace

Status run_workflow_create(const WorkflowCreateArgs& args, const CommandContext& ctx) {
  TRY(RepoContext repo, load_repo_context(ctx.repo_root));
  CreatedWorkflow c;
  TRY(c.alias, resolve_instance_alias(repo, args.remote.instance, kCommand));
  TRY(c.source, resolve_user_path(ctx.repo_root, args.file));
  if (path_exists(sidecar_path_for(c.source)))
    return AppError::validation(kCommand, path_text(c.source) +
                                              " already has a metadata sidecar. Use `wflo push` for tracked workflows.");
  TRY(RemotePayload payload, prepare_create_payload(c.source));
  c.stripped_settings = std::move(payload.stripped_settings);
  TRY(InstanceClient client, open_instance_client(ctx, repo, c.alias, kCommand));

  TRY(Json created, client.api.create_workflow(payload.payload));
  auto id = json_string_field(created, "id");
  if (!id) return AppError::api(kCommand, "api.invalid_response", "Created workflow response was missing `id`.");
  // Storing it would overwrite that file, and whatever edit it holds (the draft itself aside).
  for (const fs::path& tracked : workflow_files_of_id(repo, *id)) {
    std::error_code ec;
    if (fs::equivalent(tracked, c.source, ec)) continue;
    return AppError::api(kCommand, "api.invalid_response",
                         "The server answered a create with workflow `" + *id + "`, which " + path_text(tracked) +
                             " already tracks.");
  }
  // The workflow exists from here on: it is stored before anything else can fail, so that a
  // failed step is retried on it and never makes a second one.
  TRY(c.stored, store_workflow(repo, c.alias, created, to_instant(ctx.now())));
  c.cleanup = remove_original_draft(repo, c.source, c.stored.workflow_path);
  auto created_but = [&](AppError error, std::string_view step) {
    error.message = "Created workflow `" + *id + "` and stored it at " + path_text(c.stored.workflow_path) + ", but " +
                    std::string(step) + " failed: " + error.message;
    return error;
  };
  if (args.activate) {
    auto activation_failed = [&](AppError error) {
      return created_but(std::move(error), "activation")
          .with_hint("Run `wflo activate " + *id + "` once the cause is fixed.");
    };
    if (auto activated = client.api.activate_workflow(*id); !activated.ok())
      return activation_failed(std::move(activated).error());
    auto active = wait_for_active_state(client.api, *id, kCommand, true,
                                        [&](std::chrono::milliseconds ms) { ctx.sleep(ms); });
    if (!active.ok()) return activation_failed(std::move(active).error());
    c.workflow = std::move(active).value();
  } else {
    auto fetched = refetch_workflow(client.api, *id, kCommand, "was created but could not be re-fetched");
    if (!fetched.ok()) return created_but(std::move(fetched).error(), "the re-fetch");
    c.workflow = std::move(fetched).value();
  }
  TRY(c.stored, store_workflow(repo, c.alias, c.workflow, to_instant(ctx.now())));
  TRY(c.findings, scan_workflow_file_secrets(c.stored.workflow_path));
  c.webhooks = workflow_webhook_rows(c.workflow, client.base_url);
  return print_created(ctx, c);
}
