#include "cmd/batch_report.h"

#include <algorithm>

#include "cmd/dropped_kept.h"
#include "cmd/edit_helpers.h"
#include "fsutil.h"
#include "payload.h"

namespace {

// "pulled" -> "Pulled".
std::string capitalised(std::string_view word) {
  std::string out(word);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// The result as the envelope would hold it, each failed row with what failed: its error `kind`,
// `message` and `hint`, and `pushed`, null when the answer to the change was lost.
Json result_with_failures(Json result, const std::vector<BatchRow>& rows) {
  Json& listed = result["results"];
  for (std::size_t i = 0; i < rows.size() && i < listed.size(); ++i) {
    const BatchRow& row = rows[i];
    if (row.status != "failed") continue;
    Json& item = listed[i];
    item["pushed"] = row.changed_on_server ? Json(*row.changed_on_server) : Json(nullptr);
    item["kind"] = row.error_kind ? Json(*row.error_kind) : Json(nullptr);
    item["message"] = row.error.value_or("");
    const auto& hint = row.error_hint ? row.error_hint : row.hint;
    item["hint"] = hint ? Json(*hint) : Json(nullptr);
  }
  return result;
}

}  // namespace

BatchReport::BatchReport(const CommandContext& ctx, const BatchKind& kind, std::size_t total)
    : ctx_(ctx), kind_(kind), progress_(ctx, std::string(kind.progress_verb), total) {
  for (auto status : kind.counted) counts_.emplace_back(status, 0);
  rows_.reserve(total);
}

std::size_t* BatchReport::count_of(std::string_view status) {
  auto it = std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == status; });
  return it == counts_.end() ? nullptr : &it->second;
}

void BatchReport::set_count(std::string_view status, std::size_t n) {
  if (std::size_t* slot = count_of(status)) *slot = n;
}

std::size_t BatchReport::count(std::string_view status) const {
  for (const auto& [name, n] : counts_)
    if (name == status) return n;
  return 0;
}

void BatchReport::push_row(BatchRow row) {
  if (std::size_t* slot = count_of(row.status)) ++*slot;
  warning_count_ += row.warning_count;
  rows_.push_back(std::move(row));
}

void BatchReport::add(BatchRow row) {
  for (const auto& line : batch_row_notes(row, ctx_)) progress_.note(line);
  // An edit that would be lost unseen is said also under --quiet.
  if (row.local && *row.local != SinceRead::unchanged && row.workflow_path && !ctx_.json) {
    progress_.clear();
    ctx_.err(pushed_but_kept_line(ctx_, row.workflow_id, *row.workflow_path, *row.local));
  }
  for (const auto& b : row.backups) {
    if (ctx_.json) break;
    progress_.clear();
    ctx_.err("Saved your local changes to " + path_text(b) + ".\n");
  }
  if (!row.dropped.empty() && !ctx_.json) progress_.clear();
  say_dropped_kept(ctx_, row.dropped);
  if (auto note = omitted_settings_note(row.stripped_settings, true)) progress_.note(*note);
  if (!ctx_.json && row.warning_count > 0 && row.workflow_path) {
    progress_.clear();
    warn_sensitive_findings(ctx_, *row.workflow_path, row.warning_count);
  }
  push_row(std::move(row));
}

void BatchReport::skip(BatchRow row, std::string_view why) {
  row.status = "skipped";
  row.error = "Workflow is " + std::string(why);
  const std::string path = row.workflow_path ? path_text(*row.workflow_path) : std::string();
  progress_.note("Skipped " + ctx_.display(row.workflow_id) + " (" + path + ") \u2014 " + std::string(why));
  push_row(std::move(row));
}

Json BatchReport::data(Json head, Json tail) const {
  Json out = std::move(head);
  out["total"] = rows_.size();
  for (const auto& [status, n] : counts_) out[std::string(status)] = n;
  out["warning_count"] = warning_count_;
  out["results"] = batch_rows_json(rows_);
  for (auto& [key, value] : tail.items()) out[key] = std::move(value);
  for (const auto& row : rows_) add_dropped_kept_member(out, row.workflow_id, row.dropped);
  return out;
}

Status BatchReport::finish(Json head, Json tail) const {
  if (ctx_.notes_enabled()) {
    std::string summary = "---\n";
    for (std::size_t i = 0; i < counts_.size(); ++i)
      summary += (i ? ", " : "") + capitalised(counts_[i].first) + ": " + std::to_string(counts_[i].second);
    ctx_.err(summary + "\n");
  }
  Json out = data(std::move(head), std::move(tail));
  const std::size_t failed = count("failed");
  if (failed == 0) return ctx_.json ? print_json_envelope(ctx_, kind_.command, out) : Status{};
  AppError error = AppError::api(kind_.command, std::string(kind_.command) + ".partial_failure",
                                 std::to_string(failed) + " of " + std::to_string(rows_.size()) +
                                     " workflow(s) failed to " + std::string(kind_.command) + ".");
  // Its rows say what each did on the server; the summary begins with nothing of its own.
  error.server_change.emplace();
  if (kind_.on_failure == BatchKind::OnFailure::details_only) {
    // JSON mode prints no row and no envelope: the line itself carries the whole result, so that
    // it tells which edits landed, which were skipped, and which rows failed (and of those which
    // the server took anyway).
    if (ctx_.json) error.reported_details = result_with_failures(out, rows_);
    return std::move(error).with_details(std::move(out));
  }
  if (ctx_.json) (void)print_json_envelope(ctx_, kind_.command, out);
  return error;
}
