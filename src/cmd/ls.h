// wflo ls: one page of the instance's workflow list, as a table or as JSON.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli_args.h"
#include "json.h"
#include "cmd/context.h"
#include "result.h"

struct WorkflowListRow {
  std::string id;    // empty when the item has no string id
  std::string name;  // "<unnamed>" when the item has no string name
  std::optional<std::string> updated_at;
  std::optional<bool> active;
};

WorkflowListRow workflow_list_row(const Json& item);
// {id, name, active, updated_at}, nulls for what the row lacks.
Json workflow_list_row_json(const WorkflowListRow& row);
// `--fields` of every listing command: the listed keys the row has, in the order listed, each
// once; names the row lacks are passed over.
Json select_fields(const Json& row, const std::string& fields);
// The text table: header and one line per row; styled when `terminal`.
std::string workflow_table_text(const std::vector<WorkflowListRow>& rows, const TableStyle& style);

// Reads the instance, writes nothing locally.
Status run_ls(const ListArgs& args, const CommandContext& ctx);
