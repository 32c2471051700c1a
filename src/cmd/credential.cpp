/*
 * Fetches the schema of a credential type from an instance, and sets a credential reference on a
 * node of a local workflow file. The first command needs a repository and a client before it can
 * ask the server. The second edits through set_node_credential, opens no client itself, and
 * reports through emit_local_edit_result.
 */
#include "cmd/credential.h"

#include "canonical.h"
#include "cmd/edit_helpers.h"
#include "cmd/instance.h"
#include "node_credentials.h"
#include "repo.h"

namespace {

// Where the id of a credential of `type` comes from.
std::string credential_discovery(const CommandContext& ctx, const std::string& type) {
  // Both commands go through command_line, so they carry the options in force where those apply.
  return "Use `" + ctx.command_line({"wflo", "credential", "ls"}) +
         "` to discover credential IDs with the best available source (`auto`, `public`, `rest-session`, or "
         "`workflow-refs`), `" + ctx.command_line(CommandLine{"wflo", "credential", "schema", type}) +
         "` for the official schema, or source the ID from the n8n UI.";
}

}  // namespace

Status run_credential_schema(const CredentialSchemaArgs& args, const CommandContext& ctx) {
  // Comes first so that a malformed type is refused before the repository is loaded or a request
  // made.
  CHECK_OK(require_identifier("credential", args.credential_type));
  TRY(RepoContext repo, load_repo_context(ctx));
  TRY(InstanceClient instance, open_instance_client(ctx, repo, args.remote.instance, "credential"));
  // InstanceClient does not carry its alias, so it is resolved again from the same arguments. Only
  // the JSON output uses it, but a failure ends the text mode too.
  TRY(std::string alias, resolve_instance_alias(repo, args.remote.instance, "credential"));
  TRY(Json schema, instance.api.get_credential_schema(args.credential_type));
  if (ctx.json) {
    Json data = Json::object();
    data["instance"] = alias;
    data["credential_type"] = args.credential_type;
    data["schema"] = std::move(schema);
    return print_json_envelope(ctx, "credential", data);
  }
  TRY(std::string text, pretty_json_text(schema));
  ctx.out("Credential schema: " + args.credential_type + "\n" + text + "\n");
  return {};
}

Status run_credential_set(const CredentialSetArgs& args, const CommandContext& ctx) {
  TRY(auto path, resolve_named_file(ctx, args.file, "credential"));
  TRY(EditOutcome outcome,
      set_node_credential(edit_target(ctx, path), args.node, args.credential_type, args.credential_id, args.name));
  // Taken from the document after the edit, not from the command line, which names only a file.
  auto workflow_id = workflow_id_string(outcome.document);
  std::vector<std::pair<std::string, Json>> extra = {
      {"workflow_id", json_or_null(workflow_id)},
      {"node", args.node},
      {"credential_type", args.credential_type},
      {"credential_discovery", credential_discovery(ctx, args.credential_type)}};
  // An edit that changed nothing still gets the full report, under a different message.
  return emit_local_edit_result(ctx, "credential",
                                outcome.changed ? "Updated credential reference in" : "No credential changes for",
                                outcome, std::move(extra));
}
