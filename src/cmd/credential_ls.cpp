// wflo credential ls: the credentials of the instance, each with the workflows that use it.
#include "cmd/credential.h"
#include "cmd/instance.h"
#include "credential_inventory.h"
#include "repo.h"
#include "store.h"

Status run_credential_ls(const CredentialListArgs& args, const CommandContext& ctx) {
  CHECK_OK(require_optional_identifier("credential", args.workflow));
  TRY(RepoContext repo, load_repo_context(ctx));
  TRY(std::string alias, acting_instance_alias(ctx, repo, args.remote.instance, "credential"));
  // Every source reads the workflows through the public API, so the token comes first.
  TRY(InstanceClient client, open_instance_client(ctx, repo, alias, "credential"));
  // Only a listing of every workflow looks for the tracked ones it missed.
  TrackedWorkflows tracked{args.workflow ? WorkflowFileIndex{} : index_all_workflow_files_by_id(repo), alias};
  TRY(CredentialListing listing, discover_credentials(ctx.secrets(), client.api, alias, client.base_url, args, &tracked));
  if (ctx.json) return print_json_envelope(ctx, "credential", credential_listing_json(alias, args, listing));
  ctx.out(credential_listing_text(alias, listing, ctx.out_is_terminal || ctx.err_is_terminal));
  return {};
}
