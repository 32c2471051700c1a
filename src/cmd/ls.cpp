/*
 * Fetches workflows from an instance and shows one page of them. Each JSON item is first flattened
 * into a row, and both output forms are built from those rows, so a missing or mistyped field is
 * settled once, before rendering. Rows then go either through the JSON converter and the optional
 * field filter into an envelope, or through the table builder. Paging is done on this side: the
 * request covers everything up to the end of the page, and the rows before the offset are skipped.
 */
#include "cmd/ls.h"

#include <algorithm>

#include "canonical.h"
#include "cmd/instance.h"
#include "node_rows.h"
#include "output.h"
#include "term.h"
#include "unicode.h"

namespace {

constexpr std::size_t kIdWidth = 20;
constexpr std::size_t kActiveWidth = 8;
constexpr std::size_t kUpdatedWidth = 24;

}  // namespace

WorkflowListRow workflow_list_row(const Json& item) {
  WorkflowListRow row;
  row.id = json_string_field(item, "id").value_or("");
  row.name = json_string_field(item, "name").value_or("<unnamed>");
  // `updatedAt` wins whenever it is present, even when it is not a string.
  if (item.is_object() && item.contains("updatedAt"))
    row.updated_at = json_string_field(item, "updatedAt");
  else
    row.updated_at = json_string_field(item, "updated_at");
  // A missing or non-boolean `active` leaves the optional empty, which the table prints as "-" and
  // JSON as null, distinct from false.
  if (item.is_object()) {
    auto it = item.find("active");
    if (it != item.end() && it->is_boolean()) row.active = it->get<bool>();
  }
  return row;
}

Json workflow_list_row_json(const WorkflowListRow& row) {
  Json out = Json::object();
  out["id"] = row.id;
  out["name"] = row.name;
  out["active"] = json_or_null(row.active);
  out["updated_at"] = json_or_null(row.updated_at);
  return out;
}

// Splits on commas and trims each piece, so "id, name,,id" yields the keys id and name: the empty
// piece and the repeat are skipped. A key whose value is null is still copied, since only its
// presence is tested.
Json select_fields(const Json& row, const std::string& fields) {
  Json out = Json::object();
  std::string_view rest = fields;
  while (true) {
    auto comma = rest.find(',');
    std::string piece(trim_ascii_whitespace(rest.substr(0, comma)));
    if (!piece.empty() && !out.contains(piece)) {
      auto it = row.find(piece);
      if (it != row.end()) out[piece] = *it;
    }
    // With no comma left, `substr(0, npos)` above has already taken the whole rest, so the last
    // piece is handled before the loop ends.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::string workflow_table_text(const std::vector<WorkflowListRow>& rows, const TableStyle& style) {
  const bool terminal = style.colour;
  std::string out;
  if (terminal) {
    out += BoldText("ID", kIdWidth).str() + " " + BoldText("ACTIVE", kActiveWidth).str() + " " +
           BoldText("UPDATED", kUpdatedWidth).str() + " " + BoldText("NAME").str() + "\n";
  } else {
    out += pad_text("ID", kIdWidth) + " " + pad_text("ACTIVE", kActiveWidth) + " " +
           pad_text("UPDATED", kUpdatedWidth) + " NAME\n";
  }
  for (const auto& row : rows) {
    // Server text is made safe before padding: a replaced control character keeps its width.
    std::string id = pad_text(display_text(truncate_cell(row.id, kIdWidth), style.safe_text), kIdWidth);
    // Kept apart from the padded cell because the colour choice below compares the bare word; the
    // padded "true    " would not match.
    std::string active_text = row.active ? (*row.active ? "true" : "false") : "-";
    std::string active = pad_text(active_text, kActiveWidth);
    // Padded but not cut, unlike the id: a longer value pushes the name to the right in its row.
    std::string updated = pad_text(display_text(row.updated_at.value_or("-"), style.safe_text), kUpdatedWidth);
    std::string name = display_text(row.name, style.safe_text);
    if (terminal) {
      // Cells are padded first and styled afterwards so escape codes do not shift the columns.
      id = ColourText(Colour::Cyan, id).str();
      if (active_text == "false") active = DimText(active).str();
      if (active_text == "true") active = ColourText(Colour::Green, active).str();
      updated = DimText(updated).str();
    }
    out += id + " " + active + " " + updated + " " + name + "\n";
  }
  return out;
}

Status run_ls(const ListArgs& args, const CommandContext& ctx) {
  TRY(RepoContext repo, load_repo_context(ctx));
  TRY(InstanceClient client, open_instance_client(ctx, repo, args.remote.instance, "ls"));
  // The offset is applied here, so the service is asked for offset + limit workflows.
  WorkflowListQuery query;
  // With offset 20 and limit 10 this asks for 30 workflows; the loop below starts at index 20 and
  // stops after 10 rows.
  query.limit = static_cast<std::size_t>(args.offset) + args.limit;
  query.name_filter = args.name;
  if (args.active) query.active = true;
  if (args.inactive) query.active = false;
  TRY(PagedList list, client.api.list_workflows(query));

  std::vector<WorkflowListRow> rows;
  for (std::size_t i = args.offset; i < list.items.size() && rows.size() < args.limit; ++i)
    rows.push_back(workflow_list_row(list.items[i]));
  // Counts the workflows received for this query, not all those on the instance; `list.more` tells
  // whether further ones exist.
  const std::size_t total = list.items.size();
  const std::size_t shown_end = static_cast<std::size_t>(args.offset) + rows.size();

  if (ctx.json) {
    Json items = Json::array();
    for (const auto& row : rows) {
      Json item = workflow_list_row_json(row);
      items.push_back(args.fields ? select_fields(item, *args.fields) : std::move(item));
    }
    Json data = Json::object();
    data["items"] = std::move(items);
    data["total"] = total;
    data["limit"] = args.limit;
    data["offset"] = args.offset;
    // True if the service has more, or if received items lie past the page's end.
    data["truncated"] = list.more || shown_end < total;
    return print_json_envelope(ctx, "ls", data);
  }
  ctx.out(workflow_table_text(rows, ctx.table_style()));
  // Paging hints are part of the listing, so --quiet keeps them.
  if (args.offset != 0 || rows.size() < total)
    ctx.err("Showing " + std::to_string(args.offset) + "-" + std::to_string(shown_end) + " of " +
                 std::to_string(total) + " results. Use --offset and --limit to paginate.\n");
  if (list.more)
    ctx.err("More workflows exist beyond --limit " + std::to_string(args.limit) + ". Raise it to see them.\n");
  return {};
}
