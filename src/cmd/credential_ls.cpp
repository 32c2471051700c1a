// wflo credential ls: the credentials of the instance or of one workflow; not built yet.
#include "cmd/credential.h"
#include "cmd/instance.h"

Status run_credential_ls(const CredentialListArgs& args, const CommandContext&) {
  CHECK_OK(require_optional_identifier("credential", args.workflow));
  // The remote-only sources list the whole instance; they cannot be narrowed to one workflow.
  const bool remote_only =
      args.source == CredentialSourceChoice::Public || args.source == CredentialSourceChoice::RestSession;
  if (args.workflow && remote_only)
    return AppError::usage("credential",
                           "The `--workflow` filter only works with `--source workflow-refs` or `--source auto`.")
        .with_hint("Use `wflo credential ls --workflow <id-or-name> --source workflow-refs` for workflow-scoped "
                   "usage, or remove `--workflow` to inspect instance-wide inventory.");
  return not_implemented("credential", "credential ls");
}
