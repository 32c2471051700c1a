/*
 * Writes the rendered command tree straight to stdout, without a context.
 */
#include "cmd/schema_cmd.h"

#include "cli_table.h"
#include "output.h"
#include "schema.h"

Status run_schema_command() {
  write_stdout(schema_document_text(root_command()));
  return {};
}
