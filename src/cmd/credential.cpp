#include "cmd/credential.h"

#include "cmd/instance.h"
#include "overloaded.h"

Status run_credential(const CredentialArgs& args, const CommandContext& ctx) {
  return std::visit(Overloaded{
                        [&](const CredentialListArgs& a) { return run_credential_ls(a, ctx); },
                        [&](const CredentialSchemaArgs& a) { return run_credential_schema(a, ctx); },
                        [&](const CredentialSetArgs& a) { return run_credential_set(a, ctx); },
                    },
                    args.command);
}

Status run_credential_schema(const CredentialSchemaArgs& args, const CommandContext&) {
  CHECK_OK(require_identifier("credential", args.credential_type));
  return not_implemented("credential", "credential schema");
}

Status run_credential_set(const CredentialSetArgs&, const CommandContext&) {
  return not_implemented("credential", "credential set");
}
