#include "cmd/secret.h"

#include <optional>
#include <string>

#include "cmd/edit_helpers.h"
#include "cmd/instance.h"
#include "crash_point.h"
#include "fsutil.h"
#include "pending.h"
#include "store.h"
#include "node_credentials.h"
#include "repo.h"

namespace {

constexpr std::string_view kCommand = "secret";

// Replaces every occurrence of the secret in a text the server or a lower layer wrote.
std::string without_secret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

Json without_secret(const Json& value, std::string_view secret) {
  if (value.is_string()) return without_secret(value.get<std::string>(), secret);
  if (value.is_array() || value.is_object()) {
    Json out = value;
    for (auto& child : out) child = without_secret(child, secret);
    return out;
  }
  return value;
}

// An error on its way out must not carry the header value, whatever the server echoed.
AppError scrubbed(AppError error, std::string_view secret) {
  error.message = without_secret(std::move(error.message), secret);
  if (error.hint) error.hint = without_secret(std::move(*error.hint), secret);
  if (error.details) error.details = without_secret(*error.details, secret);
  return error;
}

}  // namespace

Status run_secret_extract(const SecretExtractArgs& args, const CommandContext& ctx) {
  TRY(RepoContext repo, load_repo_context(ctx.repo_root));
  TRY(auto path, resolve_workflow_target(repo, kCommand, args.file));
  const std::string header = args.header.value_or("Authorization");
  const std::string type = args.credential_type.value_or("httpHeaderAuth");
  const std::optional<std::string> bytes = file_bytes(path);
  TRY(std::string secret, find_inline_header_value(path, args.node, header));
  const std::string name = args.name.value_or(args.node + " " + header);
  TRY(InstanceClient instance, open_instance_client(ctx, repo, args.remote.instance, kCommand));
  TRY(std::string alias, resolve_instance_alias(repo, args.remote.instance, kCommand));

  // One record per file, node, header, type and name: a re-run of the same extract after an
  // interruption takes the credential the server already made.
  const auto record_file = pending_record_path(
      repo.root, "extract", path_text(path) + "\n" + args.node + "\n" + header + "\n" + type + "\n" + name);
  PendingRecord record{.command = "secret extract",
                       .path = path_text(path),
                       .hash = local_file_hash(path).value_or(""),
                       .instance = alias};
  std::optional<PendingRecord> earlier = read_pending_record(record_file);
  if (earlier && earlier->command == record.command && earlier->instance == record.instance && earlier->id &&
      earlier->hash == record.hash) {
    record = *earlier;
  } else {
    CHECK_OK(write_pending_record(record_file, record, kCommand));
    Json data = Json::object();
    data["name"] = header;
    data["value"] = secret;
    Json body = Json::object();
    body["name"] = name;
    body["type"] = type;
    body["data"] = std::move(data);
    auto created = instance.api.create_credential(body);
    if (!created.ok()) {
      if (created.error().kind == "api") remove_pending_record(record_file);
      return scrubbed(std::move(created).error(), secret);
    }
    const Json reply = unwrap_data_envelope(*created);
    auto id = reply.is_object() ? reply.find("id") : reply.end();
    if (!reply.is_object() || id == reply.end() || !id->is_string()) {
      remove_pending_record(record_file);
      return AppError::api(kCommand, "credential.missing_id", "n8n did not return an id for the created credential.");
    }
    ctx.changed_on_server("Created credential", id->get<std::string>());
    record.id = id->get<std::string>();
    // Only a re-run needs the record; the rewrite below does not wait for it.
    (void)write_pending_record(record_file, record, kCommand);
    crash_point("extract-posted");
  }
  const std::string credential_id = *record.id;

  // An edit saved while the credential was made stays as it is. A re-run uses the credential
  // only while the file still holds the header value it was made from.
  const bool kept_local_edit = file_bytes(path) != bytes;
  std::optional<EditOutcome> outcome;
  if (kept_local_edit) {
    auto current = find_inline_header_value(path, args.node, header);
    if (current.ok() && *current == secret) {
      record.hash = local_file_hash(path).value_or("");
      (void)write_pending_record(record_file, record, kCommand);
    } else {
      remove_pending_record(record_file);
    }
  } else {
    auto applied = apply_extracted_secret(path, args.node, header, type, credential_id, name);
    if (!applied.ok()) return scrubbed(std::move(applied).error(), secret);
    outcome = std::move(applied).value();
    remove_pending_record(record_file);
    note_dropped_members(ctx, *outcome);
  }
  const std::string next_step = kept_local_edit ? "Run the same `wflo secret extract` again to use the credential."
                                                : "Run `wflo push` to apply the change on the remote.";
  if (ctx.json) {
    std::optional<std::string> workflow_id;
    if (outcome) {
      workflow_id = workflow_id_string(outcome->document);
    } else if (auto document = read_json_file(path, kCommand); document.ok()) {
      workflow_id = workflow_id_string(*document);
    }
    Json credential = Json::object();
    credential["id"] = credential_id;
    credential["name"] = name;
    credential["type"] = type;
    Json out = Json::object();
    out["workflow_id"] = json_or_null(workflow_id);
    out["workflow_path"] = path_text(path);
    out["node"] = args.node;
    out["header"] = header;
    out["credential"] = std::move(credential);
    out["changed"] = outcome && outcome->changed;
    out["next_step"] = next_step;
    if (kept_local_edit) out["kept_local_edit"] = true;
    return print_json_envelope(ctx, kCommand, out);
  }
  if (kept_local_edit) {
    ctx.err("Created " + type + " credential `" + name + "` (" + credential_id + "), but " + path_text(path) +
            " changed while it was created: your newer edit is kept and node `" + args.node +
            "` was not rewritten.\n");
    ctx.note(next_step);
    return {};
  }
  ctx.note("Created " + type + " credential `" + name + "` (" + credential_id + ") from the inline `" + header +
           "` header on node `" + args.node + "`.");
  ctx.note("Updated local file: " + path_text(path));
  ctx.note(next_step);
  return {};
}
