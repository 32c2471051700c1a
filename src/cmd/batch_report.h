// The report of a batch over many workflows (`pull --all`, `push --all`): its rows in order, the
// count of each status, the progress line and the status lines of each row, the summary, the
// envelope, and the failure when any row failed.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/batch_row.h"
#include "cmd/context.h"
#include "cmd/progress.h"
#include "json.h"
#include "result.h"

// What tells one batch command's report from another's.
struct BatchKind {
  // Where a failed run's envelope goes: printed before the error, or only in its details.
  enum class OnFailure { envelope_then_error, details_only };

  std::string_view command;        // "pull": the envelope's command and the error's code and text
  std::string_view progress_verb;  // "Pulling"
  // The counted statuses in the order of the summary and the envelope; a count that is no row's
  // status (pull's "pruned") is set with `set_count`.
  std::vector<std::string_view> counted;
  OnFailure on_failure = OnFailure::envelope_then_error;
};

class BatchReport {
 public:
  // Keeps references to `ctx` and `kind`, which must outlive it. `total` is the number of rows
  // the progress line counts to.
  BatchReport(const CommandContext& ctx, const BatchKind& kind, std::size_t total);

  // "Pulling 3/10: name" while the row is worked on.
  void step(std::size_t index, std::string_view label) { progress_.step(index, label); }
  // Counts the row and prints its status lines, then the note about settings a push left out
  // and, in text mode, the warning about its sensitive-data findings.
  void add(BatchRow row);
  // A row that was not worked on: "Skipped {id} ({path}) — {why}", its error "Workflow is {why}".
  void skip(BatchRow row, std::string_view why);
  void set_count(std::string_view status, std::size_t n);
  // Clears the progress line once the rows are done, before what follows them is printed.
  void end_rows() { progress_.clear(); }

  const std::vector<BatchRow>& rows() const { return rows_; }
  std::size_t count(std::string_view status) const;

  // The envelope's data: `head`'s members, "total", each count, "warning_count", "results",
  // then `tail`'s members.
  Json data(Json head = Json::object(), Json tail = Json::object()) const;
  // The summary ("---\nPulled: 2, Unchanged: 0, ..."), then the envelope in JSON mode, or the
  // partial failure when any row failed.
  Status finish(Json head = Json::object(), Json tail = Json::object()) const;

 private:
  // The count of `status`; none for a status the kind does not count.
  std::size_t* count_of(std::string_view status);
  void push_row(BatchRow row);

  const CommandContext& ctx_;
  const BatchKind& kind_;
  BatchProgress progress_;
  std::vector<std::pair<std::string_view, std::size_t>> counts_;
  std::size_t warning_count_ = 0;
  std::vector<BatchRow> rows_;
};
