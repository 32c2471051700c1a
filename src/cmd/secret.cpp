#include "cmd/secret.h"

#include "cmd/instance.h"
#include "overloaded.h"

Status run_secret(const SecretArgs& args, const CommandContext& ctx) {
  return std::visit(Overloaded{
                        [&](const SecretExtractArgs& a) { return run_secret_extract(a, ctx); },
                    },
                    args.command);
}

Status run_secret_extract(const SecretExtractArgs&, const CommandContext&) {
  return not_implemented("secret", "secret extract");
}
