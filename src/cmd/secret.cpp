#include "cmd/secret.h"

#include "cmd/edit_helpers.h"
#include "cmd/instance.h"
#include "fsutil.h"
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
  TRY(std::string secret, find_inline_header_value(path, args.node, header));
  const std::string name = args.name.value_or(args.node + " " + header);
  TRY(InstanceClient instance, open_instance_client(ctx, repo, args.remote.instance, kCommand));

  Json data = Json::object();
  data["name"] = header;
  data["value"] = secret;
  Json body = Json::object();
  body["name"] = name;
  body["type"] = type;
  body["data"] = std::move(data);
  auto created = instance.api.create_credential(body);
  if (!created.ok()) return scrubbed(std::move(created).error(), secret);
  const Json reply = unwrap_data_envelope(*created);
  auto id = reply.is_object() ? reply.find("id") : reply.end();
  if (!reply.is_object() || id == reply.end() || !id->is_string())
    return AppError::api(kCommand, "credential.missing_id", "n8n did not return an id for the created credential.");
  const std::string credential_id = id->get<std::string>();

  auto outcome = apply_extracted_secret(path, args.node, header, type, credential_id, name);
  if (!outcome.ok()) return scrubbed(std::move(outcome).error(), secret);
  note_dropped_members(ctx, *outcome);
  if (ctx.json) {
    auto workflow_id = workflow_id_string(outcome->document);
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
    out["changed"] = outcome->changed;
    out["next_step"] = "Run `wflo push` to apply the change on the remote.";
    return print_json_envelope(ctx, kCommand, out);
  }
  ctx.note("Created " + type + " credential `" + name + "` (" + credential_id + ") from the inline `" + header +
           "` header on node `" + args.node + "`.");
  ctx.note("Updated local file: " + path_text(path));
  ctx.note("Run `wflo push` to apply the change on the remote.");
  return {};
}
