/*
 * Builds an empty workflow document and writes it to a path where nothing exists yet.
 * create_workflow_draft checks the path, makes the parent folders, brings the document into
 * canonical form and only then creates the file. The outcome it returns carries the same document
 * that was written.
 */
#include "workflow_draft.h"

#include <system_error>

#include "canonical.h"
#include "error.h"
#include "fsutil.h"
#include "payload.h"

namespace {

constexpr std::string_view kScope = "workflow";

AppError already_exists(const fs::path& path) {
  return AppError::validation(kScope, path_text(path) + " already exists.")
      .with_hint("Choose a different path or remove the existing file first.");
}

}  // namespace

Json workflow_draft_document(std::string_view name, std::string_view id, bool active) {
  Json doc = Json::object();
  doc["id"] = std::string(id);
  doc["name"] = std::string(name);
  doc["active"] = active;
  doc["settings"] = default_workflow_settings();
  doc["nodes"] = Json::array();
  doc["connections"] = Json::object();
  return doc;
}

Result<EditOutcome> create_workflow_draft(const fs::path& path, std::string_view name, std::string_view id,
                                          bool active) {
  // symlink_status does not follow links, so even a dangling link counts as something already
  // there. An error, the usual answer for a free path, lets the work go on.
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  if (!ec) return already_exists(path);
  const fs::path parent = path.parent_path();
  // A bare file name has an empty parent, for which there is no folder to create.
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return AppError::validation(kScope, "Failed to create " + path_text(parent) + ": " + ec.message());
  }
  TRY(Json document, canonical_workflow(workflow_draft_document(name, id, active)));

  // Written beside and renamed into place without replacing: an interrupted run leaves no
  // empty draft behind, and a file that appeared meanwhile is not overwritten.
  TRY(std::string text, pretty_json_text(document));
  // `existed` tells a path taken since the first check from a failed write, so the late case gets
  // the same message and hint as the early one.
  bool existed = false;
  if (auto written = create_text_file(path, text, existed); !written) {
    if (existed) return already_exists(path);
    return AppError::validation(kScope, "Failed to write " + path_text(path) + ": " + written.error());
  }
  return EditOutcome{.workflow_path = path, .document = std::move(document), .changed = true, .dropped = {}, .other_names = {}, .kept = {}, .save_kept = {}};
}
