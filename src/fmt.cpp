#include "fmt.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "canonical.h"
#include "fsutil.h"
#include "store.h"
#include "unicode.h"
#include "workflow_file_name.h"

namespace fs = std::filesystem;

namespace {

bool is_json_extension(const fs::path& path) {
  const std::string ext = path.filename().extension().native();
  return ext == ".json";
}

}  // namespace

namespace {

// A "*.meta.json" entry that is no regular file and has no workflow file beside it, whose check
// would have named it: the walk names it instead.
bool is_unreadable_orphan_sidecar(const fs::path& path) {
  auto workflow = workflow_path_for_sidecar(path);
  std::error_code ec;
  return workflow && path_is_utf8(path.filename()) && !is_regular_file_following(path) &&
         fs::symlink_status(*workflow, ec).type() == fs::file_type::not_found;
}

}  // namespace

Result<std::vector<fs::path>> collect_validation_targets(const std::vector<fs::path>& paths,
                                                         const fs::path& default_dir,
                                                         std::vector<fs::path>* not_regular) {
  std::vector<fs::path> starts = paths;
  if (starts.empty()) starts.push_back(default_dir);
  std::vector<fs::path> out;
  for (const auto& start : starts) {
    std::error_code ec;
    if (fs::is_regular_file(start, ec)) {
      out.push_back(start);
      continue;
    }
    // A FIFO or a socket named as the file would otherwise count as a folder holding nothing.
    if (is_neither_file_nor_folder(start))
      return AppError::validation("validate", named_not_regular_file_message(start));
    auto walked = walk_tree(start, true, [&](const WalkEntry& entry) {
      if (entry.is_regular) {
        if (is_json_extension(entry.path)) out.push_back(entry.path);
      } else if (not_regular && entry.path != start &&
                 (workflow_file_name_kind(entry.path) != WorkflowFileName::other || is_unreadable_orphan_sidecar(entry.path))) {
        not_regular->push_back(entry.path);
      }
    });
    if (!walked) return AppError::validation("validate", "Failed to walk " + path_text(start) + ": " + walked.error());
  }
  sort_unique_paths(out);
  if (not_regular) sort_unique_paths(*not_regular);
  return out;
}

std::vector<WorkflowCheckTarget> workflow_check_targets(const std::vector<fs::path>& targets,
                                                        const std::vector<fs::path>& not_regular) {
  std::vector<WorkflowCheckTarget> out;
  out.reserve(targets.size() + not_regular.size());
  for (const auto& t : targets) {
    const WorkflowFileName kind = workflow_file_name_kind(t);
    if (kind == WorkflowFileName::other) continue;
    out.push_back({t, kind == WorkflowFileName::not_utf8 ? CheckTarget::name_not_utf8 : CheckTarget::workflow});
  }
  const std::size_t files = out.size();
  for (const auto& e : not_regular)
    out.push_back({e, workflow_file_name_kind(e) == WorkflowFileName::not_utf8 ? CheckTarget::name_not_utf8
                                                                              : CheckTarget::not_regular});
  std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(files), out.end(),
                     [](const WorkflowCheckTarget& a, const WorkflowCheckTarget& b) { return path_less(a.path, b.path); });
  return out;
}

bool is_workflow_file_name(const fs::path& path) {
  const std::string name = path.filename().native();
  constexpr std::string_view kSuffix = ".workflow.json";
  return is_valid_utf8(name) && name.size() >= kSuffix.size() &&
         std::string_view(name).substr(name.size() - kSuffix.size()) == kSuffix;
}

std::vector<fs::path> workflow_file_targets(const std::vector<fs::path>& targets) {
  std::vector<fs::path> out;
  for (const auto& t : targets)
    if (is_workflow_file_name(t)) out.push_back(t);
  return out;
}

namespace {

// The formatted text, and the members a workflow file loses on the way. `current`, when given,
// receives the text as read.
Result<std::string> format_json_file(const fs::path& path, std::vector<std::string>& dropped,
                                     std::string* current = nullptr) {
  // Formatted as plain JSON it would lose the workflow form unseen.
  if (workflow_file_name_kind(path) == WorkflowFileName::not_utf8)
    return AppError::validation("fmt", "Failed to format " + path_text(path) + ": " +
                                           std::string(kWorkflowFileNameNotUtf8));
  auto text = read_whole_file(path, /*utf8=*/true);
  if (!text) return AppError::validation("fmt", read_failure_message(path, text.error()));
  auto parsed = parse_utf8_json(*text);
  if (!parsed) return AppError::validation("fmt", "Failed to parse " + path_text(path) + ": " + parsed.error());
  Json value = std::move(parsed).value();
  if (current) *current = std::move(*text);
  Json formatted;
  if (is_workflow_file_name(path)) {
    auto canonical = canonical_workflow(value);
    if (!canonical.ok()) {
      // The message alone ("must be a JSON object") would not say which file of the run it is.
      AppError e = std::move(canonical).error();
      e.command = "fmt";
      e.message = "Failed to format " + path_text(path) + ": " + e.message;
      return e;
    }
    formatted = std::move(canonical).value();
    dropped = dropped_workflow_members(value);
  } else {
    formatted = canonical_json_value(value);
  }
  return pretty_json_text(formatted);
}

// Writing a rewritten file costs the kernel about as much as formatting the next one, so a second
// thread writes, in order, while this one formats. The first failure of either ends the run with
// the error the files in order would give: a write fails before any later file's parse.
class FileWriter {
 public:
  FileWriter(const WriteRoom& room, const RewriteNotes& notes) : write_room_(room), notes_(notes) {
    try {
      thread_ = std::thread([this] { drain(); });
    } catch (const std::system_error&) {
      // No thread to be had: write each file in its turn.
    }
  }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter() { (void)finish(); }

  // False once a write has failed: nothing later is written.
  bool put(fs::path path, std::string text, std::string before, std::vector<std::string> dropped) {
    Job job{std::move(path), std::move(text), std::move(before), std::move(dropped)};
    if (!thread_.joinable()) {
      if (!failure_) failure_ = write(job);
      return !failure_;
    }
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return jobs_.size() < kMaxQueued || failure_; });
    if (failure_) return false;
    jobs_.push_back(std::move(job));
    work_.notify_one();
    return true;
  }

  // Waits for the queued writes; the first write error, if any.
  std::optional<AppError> finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        closed_ = true;
      }
      work_.notify_one();
      thread_.join();
    }
    return failure_;
  }

 private:
  struct Job {
    fs::path path;
    std::string text;
    std::string before;  // what the text was formatted from
    std::vector<std::string> dropped;
  };
  static constexpr std::size_t kMaxQueued = 32;

  std::optional<AppError> write(const Job& job) {
    auto replaced = replace_read_workflow_file(job.path, job.text, job.before, write_room_, "fmt");
    if (!replaced.ok()) return std::move(replaced).error();
    if (!replaced->replaced()) {
      AppError kept = kept_instead_of_written("fmt", job.path, replaced->local, "it was formatted");
      for (const auto& other : replaced->kept) kept.message += " " + kept_save_text(other);
      return std::move(kept).with_hint("Run the command again to format the file as it now stands.");
    }
    if (replaced->save_kept) return save_kept_while_edited("fmt", job.path, *replaced->save_kept);
    if ((!job.dropped.empty() || !replaced->other_names.empty()) && notes_)
      notes_(Rewritten{job.path, job.dropped, std::move(replaced->other_names)});
    return std::nullopt;
  }

  void drain() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return !jobs_.empty() || closed_; });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      room_.notify_one();
      if (auto failed = write(job)) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(failed);
        jobs_.clear();
        room_.notify_all();
        return;
      }
    }
  }

  const WriteRoom& write_room_;
  const RewriteNotes& notes_;
  std::mutex mutex_;
  std::condition_variable work_, room_;
  std::deque<Job> jobs_;
  bool closed_ = false;
  std::optional<AppError> failure_;  // set under the lock by the writing thread
  std::thread thread_;
};

}  // namespace

Result<std::string> format_json_file(const fs::path& path) {
  std::vector<std::string> dropped;
  return format_json_file(path, dropped);
}

Result<std::vector<fs::path>> format_files(const std::vector<fs::path>& targets, bool check_only,
                                           const WriteRoom& room, const RewriteNotes& notes,
                                           std::vector<UnformattedFile>* unformatted) {
  std::vector<fs::path> changed;
  std::optional<FileWriter> writer;
  if (!check_only) writer.emplace(room, notes);
  for (const auto& path : targets) {
    std::vector<std::string> dropped;
    std::string current;
    auto formatted = format_json_file(path, dropped, &current);
    // A file gone since the walk listed it has nothing to format.
    if (!formatted && is_gone(path)) continue;
    if (!formatted && unformatted) {
      unformatted->push_back({path, std::move(formatted).error().message});
      continue;
    }
    if (!formatted) {
      if (writer) {
        if (auto failed = writer->finish()) return std::move(*failed);
      }
      return std::move(formatted).error();
    }
    if (current == *formatted) continue;
    changed.push_back(path);
    if (check_only) continue;
    if (!writer->put(path, std::move(formatted).value(), std::move(current), std::move(dropped))) break;
  }
  if (writer) {
    if (auto failed = writer->finish()) return std::move(*failed);
  }
  return changed;
}
