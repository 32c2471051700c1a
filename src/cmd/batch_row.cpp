/*
 * Turns batch results into JSON for the envelope and into status lines for people, leaving absent
 * optional members out of the JSON and choosing the text by `status`.
 */
#include "cmd/batch_row.h"

#include "fsutil.h"

Json BatchRow::to_json() const {
  Json out = Json::object();
  out["workflow_id"] = workflow_id;
  out["name"] = name;
  out["status"] = status;
  if (workflow_path) out["workflow_path"] = path_text(*workflow_path);
  if (meta_path) out["meta_path"] = path_text(*meta_path);
  // Written whenever the store reported on the file, so false means it was found unchanged and a
  // missing member means there was no report.
  if (local) out["kept_local_edit"] = *local != SinceRead::unchanged;
  if (warning_count > 0) out["warning_count"] = warning_count;
  if (!stripped_settings.empty()) out["stripped_settings"] = stripped_settings;
  if (diagnostics) out["diagnostics"] = *diagnostics;
  if (error) out["error"] = *error;
  if (hint) out["hint"] = *hint;
  return out;
}

Json batch_rows_json(const std::vector<BatchRow>& rows) {
  Json out = Json::array();
  for (const auto& row : rows) out.push_back(row.to_json());
  return out;
}

std::vector<std::string> batch_row_notes(const BatchRow& row, const CommandContext& ctx) {
  const std::string id = ctx.display(row.workflow_id);
  const std::string path = row.workflow_path ? path_text(*row.workflow_path) : std::string();
  if (row.status == "failed") {
    std::vector<std::string> lines{"Failed " + id + ": " + ctx.display(row.error.value_or(""))};
    if (row.hint) lines.push_back("  " + ctx.display(*row.hint));
    return lines;
  }
  if (row.status == "unchanged") return {"Unchanged " + id + " (" + path + ")"};
  // Tested after "failed" and "unchanged", so rows with those statuses keep their line whatever
  // `local` holds.
  if (row.local && *row.local != SinceRead::unchanged) return {};
  std::string verb = row.status;
  // Needs a lower-case ASCII first letter: for "pulled", 'p' - 'a' + 'A' is 'P', giving "Pulled".
  if (!verb.empty()) verb[0] = static_cast<char>(verb[0] - 'a' + 'A');
  return {verb + " " + id + " -> " + path};
}
