#include "cmd/secret.h"

#include <optional>
#include <string>

#include "cmd/edit_helpers.h"
#include "edit.h"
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
  // The file as it was before the request: the rewrite is made to it, and only over it.
  TRY(FileAsRead as_read, FileAsRead::read(path, kCommand));
  TRY(Json document, as_read.parse(kCommand));
  const std::string name = args.name.value_or(args.node + " " + header);
  TRY(std::string alias, resolve_instance_alias(repo, args.remote.instance, kCommand));

  // One record per file, node, header, type and name: a re-run of the same extract after an
  // interruption takes the credential the server already made.
  const std::optional<std::string> hash = as_read.canonical_hash();
  PendingRequest pending = PendingRequest::open(
      repo.root, "extract", path_text(path) + "\n" + args.node + "\n" + header + "\n" + type + "\n" + name,
      {.command = "secret extract", .path = path_text(path), .hash = hash.value_or(""), .instance = alias,
       .name = name});
  if (auto note = pending.set_aside_note()) ctx.note(*note);

  auto print = [&](const std::string& credential_id, const std::optional<EditOutcome>& outcome, bool kept) -> Status {
    const std::string next_step = kept ? "Run the same `wflo secret extract` again to use the credential."
                                       : "Run `wflo push` to apply the change on the remote.";
    if (ctx.json) {
      std::optional<std::string> workflow_id;
      if (outcome) {
        workflow_id = workflow_id_string(outcome->document);
      } else if (auto now = read_json_file(path, kCommand); now.ok()) {
        workflow_id = workflow_id_string(*now);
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
      out["kept_local_edit"] = kept;
      return print_json_envelope(ctx, kCommand, out);
    }
    if (!outcome) {
      ctx.note(next_step);
      return {};
    }
    ctx.note("Created " + type + " credential `" + name + "` (" + credential_id + ") from the inline `" + header +
             "` header on node `" + args.node + "`.");
    ctx.note("Updated local file: " + path_text(path));
    ctx.note(next_step);
    return {};
  };

  // A run killed once it had rewritten the node left only its record.
  if (const auto& earlier = pending.earlier();
      earlier && earlier->id && node_uses_credential(document, args.node, type, *earlier->id)) {
    pending.done();
    ctx.note("Finished the interrupted extract of `" + *earlier->id + "`.");
    return print(*earlier->id, std::nullopt, false);
  }
  TRY(std::string secret, find_inline_header_value(document, args.node, header));
  TRY(InstanceClient instance, open_instance_client(ctx, repo, alias, kCommand));
  auto recording_hint = [&](const std::string& id) {
    return "Run `wflo credential set " + shell_quoted(path_text(path)) + " " + shell_quoted(args.node) + " --type " +
           shell_quoted(type) + " --id " + shell_quoted(id) + "` to use it, then remove the inline `" + header +
           "` header from node `" + args.node + "`.";
  };

  if (auto earlier = pending.resumable_id(hash.value_or(""))) {
    ctx.changed_on_server("Created credential", *earlier);
    pending.resume();
  } else {
    if (pending.interrupted_before_answer())
      ctx.note("An earlier extract of `" + args.node + "` in " + path_text(path) +
               " was interrupted before the server answered; if `wflo credential ls --source public` shows two "
               "credentials named `" + name + "`, remove one on the server.");
    CHECK_OK(pending.begin(kCommand));
    Json data = Json::object();
    data["name"] = header;
    data["value"] = secret;
    Json body = Json::object();
    body["name"] = name;
    body["type"] = type;
    body["data"] = std::move(data);
    auto created = instance.api.create_credential(body);
    if (!created.ok()) {
      if (created.error().kind == "api") pending.done();
      return scrubbed(std::move(created).error(), secret);
    }
    const Json reply = unwrap_data_envelope(*created);
    auto id = reply.is_object() ? reply.find("id") : reply.end();
    if (!reply.is_object() || id == reply.end() || !id->is_string()) {
      pending.done();
      return AppError::api(kCommand, "credential.missing_id", "n8n did not return an id for the created credential.");
    }
    const std::string made = id->get<std::string>();
    ctx.changed_on_server("Created credential", made);
    CHECK_OK(pending.answered(made, "credential", kCommand, recording_hint(made)));
  }
  const std::string credential_id = *pending.record().id;

  // The file is judged once, just before the rewrite would replace it: an edit saved while the
  // credential was made stays as it is.
  SinceRead found = SinceRead::unchanged;
  auto applied = apply_extracted_secret(as_read, args.node, header, type, credential_id, name, found);
  if (!applied.ok()) return scrubbed(std::move(applied).error(), secret);
  if (found == SinceRead::unchanged) {
    crash_point("extract-rewritten");
    pending.done();
    note_dropped_members(ctx, *applied);
    return print(credential_id, std::move(applied).value(), false);
  }
  // A re-run uses the credential only while the file still holds the header value it was made from.
  std::optional<FileAsRead> now;
  if (auto read = FileAsRead::read(path, kCommand); read.ok()) {
    auto parsed = read->parse(kCommand);
    auto current = parsed.ok() ? find_inline_header_value(*parsed, args.node, header) : Result<std::string>("");
    if (current.ok() && *current == secret) now = std::move(read).value();
  }
  if (now) {
    CHECK_OK(pending.rehash(now->canonical_hash().value_or(""), "credential", kCommand, recording_hint(credential_id)));
  } else {
    pending.done();
  }
  if (!ctx.json) {
    const std::string made = "Created " + type + " credential `" + name + "` (" + credential_id + ")";
    if (found == SinceRead::removed)
      ctx.err(made + kept_local_file_text(path, found, "it ran") + "\n");
    else
      ctx.err(made + ", but " + path_text(path) + " changed while it was created: your newer edit is kept and node `" +
              args.node + "` was not rewritten.\n");
  }
  return print(credential_id, std::nullopt, true);
}
