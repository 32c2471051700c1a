// wflo credential ls|schema|set: the inventory of an instance, a type's schema, a node's reference.
#pragma once
#include "cli_args.h"
#include "cmd/context.h"
#include "result.h"

// In cmd/credential_ls.cpp.
Status run_credential_ls(const CredentialListArgs& args, const CommandContext& ctx);
Status run_credential_schema(const CredentialSchemaArgs& args, const CommandContext& ctx);
Status run_credential_set(const CredentialSetArgs& args, const CommandContext& ctx);
