/*
 * Computes a line edit script, renders it as a unified patch, and uses that to compare a workflow
 * file with its base snapshot and a remote copy. The comparisons work on canonical documents:
 * sections are compared as JSON, and a patch is rendered only when the hashes differ. The remote
 * comparison starts from the base comparison and fills in further fields of the same result.
 * Script entries are views into the compared texts, so those texts must outlive the script.
 */
#include "diff.h"

#include <algorithm>

#include "canonical.h"
#include "fsutil.h"
#include "json_file.h"
#include "store.h"

namespace {

// A final line feed ends the last line and does not start an empty one: "a\nb\n" gives a and b,
// and "a\nb" gives the same two lines with ends_with_newline false. Empty text has no lines and
// counts as ended.
std::vector<std::string_view> split_lines(std::string_view text, bool& ends_with_newline) {
  std::vector<std::string_view> lines;
  ends_with_newline = text.empty() || text.back() == '\n';
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace

std::vector<DiffLine> diff_lines(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // Myers' greedy O((N+M)D) search; each round's frontier is kept to walk the path back.
  const long n = static_cast<long>(a.size()), m = static_cast<long>(b.size());
  const long max = n + m;
  // A diagonal k = x - y can be negative, so indexes are shifted. Diagonals from -max - 1 to max +
  // 1 land on 0 to 2 * max + 2, which is why v has 2 * max + 3 entries.
  const long offset = max + 1;
  std::vector<long> v(static_cast<std::size_t>(2 * max + 3), 0);
  std::vector<std::vector<long>> trace;
  long final_d = 0;
  for (long d = 0; d <= max; ++d) {
    // Saved before the round changes it, so trace[d] holds the frontier left by round d - 1, which
    // is what the walk back from round d needs.
    trace.push_back(v);
    bool done = false;
    for (long k = -d; k <= d; k += 2) {
      // Steps from the neighbouring diagonal that reaches further: from k + 1 by inserting a line
      // of b, which leaves x alone, or from k - 1 by removing a line of a, which adds 1 to x. At
      // the edges only one neighbour exists, and a tie goes to removal. In round 0 the zero at
      // offset + 1 makes x start at 0.
      long x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) ? v[offset + k + 1]
                                                                             : v[offset + k - 1] + 1;
      long y = x - k;
      while (x < n && y < m && a[x] == b[y]) ++x, ++y;
      v[offset + k] = x;
      if (x >= n && y >= m) {
        done = true;
        break;
      }
    }
    if (done) {
      final_d = d;
      break;
    }
  }
  // Built from the end backwards, one edit per round plus the kept lines after it. For a = A, B
  // and b = A, C the search ends at d = 2; the walk yields insert C, remove B, keep A, and the
  // reversal gives keep A, remove B, insert C.
  std::vector<DiffLine> script;
  long x = n, y = m;
  for (long d = final_d; d > 0; --d) {
    const auto& pv = trace[static_cast<std::size_t>(d)];
    long k = x - y;
    // Must repeat the forward choice exactly, ties included, or the walk leaves the path that the
    // search found.
    bool down = (k == -d || (k != d && pv[offset + k - 1] < pv[offset + k + 1]));
    long prev_k = down ? k + 1 : k - 1;
    long prev_x = pv[offset + prev_k];
    long prev_y = prev_x - prev_k;
    while (x > prev_x && y > prev_y) script.push_back({DiffOp::keep, a[--x]}), --y;
    if (down) script.push_back({DiffOp::insert, b[--y]});
    else script.push_back({DiffOp::remove, a[--x]});
  }
  while (x > 0 && y > 0) script.push_back({DiffOp::keep, a[--x]}), --y;
  std::reverse(script.begin(), script.end());
  return script;
}

namespace {

constexpr long kContext = 3;

// start0 counts the lines before the range, so with start0 = 4 a count of 0 gives "4,0", 1 gives
// "5" and 3 gives "5,3".
std::string range_text(long start0, long count) {
  // GNU: a one-line range is its line alone; an empty range names the line before it.
  if (count == 0) return std::to_string(start0) + ",0";
  if (count == 1) return std::to_string(start0 + 1);
  return std::to_string(start0 + 1) + "," + std::to_string(count);
}

}  // namespace

std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view old_label,
                         std::string_view new_label) {
  bool old_nl = true, new_nl = true;
  auto a = split_lines(old_text, old_nl);
  auto b = split_lines(new_text, new_nl);
  auto script = diff_lines(a, b);
  const long size = static_cast<long>(script.size());
  std::vector<long> changes;
  for (long i = 0; i < size; ++i)
    if (script[static_cast<std::size_t>(i)].op != DiffOp::keep) changes.push_back(i);
  if (changes.empty()) return {};

  // Old and new line numbers before each script entry.
  std::vector<long> old_at(static_cast<std::size_t>(size + 1)), new_at(static_cast<std::size_t>(size + 1));
  // A kept line advances both counters, a removal only the old one and an insertion only the new
  // one. The extra last element lets an exclusive end index be looked up.
  for (long i = 0; i < size; ++i) {
    const auto op = script[static_cast<std::size_t>(i)].op;
    old_at[i + 1] = old_at[i] + (op != DiffOp::insert);
    new_at[i + 1] = new_at[i] + (op != DiffOp::remove);
  }

  std::string out = "--- " + std::string(old_label) + "\n+++ " + std::string(new_label) + "\n";
  std::size_t c = 0;
  while (c < changes.size()) {
    // Both are script indexes. Changes at 10 and 17 have 6 kept lines between them and share a
    // hunk, while 10 and 18 have 7 and do not.
    long first = changes[c], last = changes[c];
    // Changes at most 2 * context unchanged lines apart share one hunk.
    while (c + 1 < changes.size() && changes[c + 1] - last - 1 <= 2 * kContext) last = changes[++c];
    ++c;
    // The end is exclusive, and both bounds are clamped to the script. A lone change at 10 in a
    // script of 20 entries spans 7 to 14, which is 7 entries.
    long begin = std::max(0L, first - kContext), end = std::min(size, last + 1 + kContext);
    long old_count = old_at[end] - old_at[begin], new_count = new_at[end] - new_at[begin];
    out += "@@ -" + range_text(old_at[begin], old_count) + " +" + range_text(new_at[begin], new_count) + " @@\n";
    for (long i = begin; i < end; ++i) {
      const auto& line = script[static_cast<std::size_t>(i)];
      out += line.op == DiffOp::keep ? ' ' : line.op == DiffOp::remove ? '-' : '+';
      out += line.text;
      out += '\n';
      // A line is the last of a text if it belongs to that text and the counter after it equals
      // the text's line count. Insertions are not in the old text and removals are not in the new
      // one, hence the tests on op.
      bool last_old = line.op != DiffOp::insert && old_at[i + 1] == static_cast<long>(a.size());
      bool last_new = line.op != DiffOp::remove && new_at[i + 1] == static_cast<long>(b.size());
      if ((last_old && !old_nl) || (last_new && !new_nl)) out += "\\ No newline at end of file\n";
    }
  }
  return out;
}

// Absent optional fields are left out, while the flags and section lists are written even when
// false or empty.
Result<Json> WorkflowDiff::to_value(const WorkflowDiff& d) {
  TRY(Json status, LocalStatusEntry::to_value(d.status));
  Json j = Json::object();
  j["status"] = std::move(status);
  if (d.base_hash) j["base_hash"] = *d.base_hash;
  j["base_snapshot_available"] = d.base_snapshot_available;
  j["changed_sections"] = d.changed_sections;
  if (d.patch) j["patch"] = *d.patch;
  j["remote_comparison_available"] = d.remote_comparison_available;
  j["remote_changed_sections"] = d.remote_changed_sections;
  if (d.remote_patch) j["remote_patch"] = *d.remote_patch;
  return j;
}

// Looks only at the six listed top-level keys and reports them in that order. A key present on one
// side only counts as changed, and a document that is not an object counts as having none of them.
std::vector<std::string> compute_changed_sections(const Json& old_doc, const Json& new_doc) {
  static const char* const kSections[] = {"name", "active", "tags", "settings", "nodes", "connections"};
  std::vector<std::string> out;
  for (const char* key : kSections) {
    const Json* a = nullptr;
    const Json* b = nullptr;
    if (old_doc.is_object()) {
      auto it = old_doc.find(key);
      if (it != old_doc.end()) a = &*it;
    }
    if (new_doc.is_object()) {
      auto it = new_doc.find(key);
      if (it != new_doc.end()) b = &*it;
    }
    if (!a && !b) continue;
    if (!a || !b || !json_equal(*a, *b)) out.emplace_back(key);
  }
  return out;
}

namespace {

Result<Json> read_canonical(const fs::path& path) {
  TRY(Json doc, read_json_file(path, "diff"));
  return canonical_workflow(doc);
}

Result<std::string> patch_between(const Json& old_doc, const Json& new_doc, std::string_view old_label) {
  TRY(std::string old_text, pretty_json_text(old_doc));
  TRY(std::string new_text, pretty_json_text(new_doc));
  return unified_diff(old_text, new_text, old_label, "local");
}

}  // namespace

// A missing id, instance or snapshot is no error: the result comes back with its status filled in
// and base_snapshot_available false. A snapshot that exists but cannot be read or canonicalized
// does fail the call.
Result<WorkflowDiff> diff_against_base(const RepoContext& repo, const fs::path& workflow_path) {
  WorkflowDiff diff;
  TRY(diff.status, build_local_status_entry(workflow_path));
  const auto& row = diff.status;
  if (!row.workflow_id || !row.instance) return diff;
  // An id or alias that cannot name a file has no snapshot to compare with.
  auto snapshot = cache_snapshot_path(repo.root, *row.instance, *row.workflow_id);
  if (!snapshot.ok() || !path_exists(*snapshot)) return diff;
  TRY(Json local, read_canonical(workflow_path));
  TRY(Json base, read_canonical(*snapshot));
  TRY(diff.base_hash, canonical_workflow_hash(base));
  diff.base_snapshot_available = true;
  diff.changed_sections = compute_changed_sections(base, local);
  if (*diff.base_hash != row.local_hash.value_or("")) {
    TRY(diff.patch, patch_between(base, local, "base"));
  }
  return diff;
}

Result<WorkflowDiff> diff_against_remote(std::string_view command, const RepoContext& repo,
                                         const fs::path& workflow_path, const std::optional<Json>& remote) {
  TRY(WorkflowDiff diff, diff_against_base(repo, workflow_path));
  TRY(diff.status, apply_remote_sync_state(diff.status, remote, command));
  // Read after the remote state has been applied, since that step replaces the status. States
  // other than clean and modified keep just the base comparison.
  auto state = diff.status.state;
  if (!remote || (state != LocalState::clean && state != LocalState::modified)) return diff;
  TRY(Json local, read_canonical(workflow_path));
  auto canonical_remote = canonical_workflow(*remote);
  // The payload came from the server, so this failure is reported as an invalid API response of
  // the running command.
  if (!canonical_remote.ok())
    return AppError::api(command, "api.invalid_response",
                         "Remote workflow payload could not be canonicalized: " + canonical_remote.error().message);
  TRY(std::string remote_hash, canonical_workflow_hash(*canonical_remote));
  diff.remote_changed_sections = compute_changed_sections(*canonical_remote, local);
  diff.remote_comparison_available = true;
  if (remote_hash != diff.status.local_hash.value_or("")) {
    TRY(diff.remote_patch, patch_between(*canonical_remote, local, "remote"));
  }
  return diff;
}

// Drops all remote results along with setting the status, so that no comparison outlives the claim
// that the remote is unavailable. The base fields stay as they are.
WorkflowDiff mark_remote_unavailable(WorkflowDiff diff, std::string text) {
  diff.status = LocalStatusEntry::with_remote_unavailable(diff.status, std::move(text));
  diff.remote_comparison_available = false;
  diff.remote_changed_sections.clear();
  diff.remote_patch.reset();
  return diff;
}

WorkflowDiff mark_remote_unavailable_from_error(WorkflowDiff diff, const std::optional<std::string>& alias,
                                                AppError error) {
  std::string text = alias ? "Remote refresh unavailable for `" + *alias + "`: " + error.message
                           : "Remote refresh unavailable: " + error.message;
  return mark_remote_unavailable(std::move(diff), std::move(text));
}
