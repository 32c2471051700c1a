/*
 * Renders the command tree from `root_command()` and prints it through the context.
 */
#include "cmd/schema_cmd.h"


#include "cli_table.h"
#include "schema.h"

Status run_schema(const CommandContext& ctx) {
  ctx.out(schema_document_text(root_command()));
  return {};
}
