// The target lists of the local file checks, and the canonical on-disk text of JSON files.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "result.h"
#include "workflow_write.h"

// The sorted, de-duplicated JSON files under `paths` (a named file is taken whatever its name;
// a directory is walked for `*.json` regular files, links not followed). With no paths the
// walk starts at `default_dir`. Error (validation, scope "validate"): "Failed to walk {}: {}", and
// "`{path}` is not a regular file." for a named path that is neither a file nor a folder (a FIFO).
// The "*.workflow.json" entries a walk meets that are no regular file (a link, a folder) go to
// `not_regular`, sorted, so that a check names them instead of passing them over.
Result<std::vector<std::filesystem::path>> collect_validation_targets(
    const std::vector<std::filesystem::path>& paths, const std::filesystem::path& default_dir,
    std::vector<std::filesystem::path>* not_regular = nullptr);

// True for names that are valid text ending in ".workflow.json".
bool is_workflow_file_name(const std::filesystem::path& path);
// The targets that are workflow files, in order.
std::vector<std::filesystem::path> workflow_file_targets(const std::vector<std::filesystem::path>& targets);

// What a check (validate, lint) does with one of its targets.
enum class CheckTarget { workflow, name_not_utf8, not_regular };
struct WorkflowCheckTarget {
  std::filesystem::path path;
  CheckTarget kind = CheckTarget::workflow;
};
// The "*.workflow.json" targets and the entries that are no regular file, in one sorted order.
std::vector<WorkflowCheckTarget> workflow_check_targets(const std::vector<std::filesystem::path>& targets,
                                                        const std::vector<std::filesystem::path>& not_regular);

// The formatted text of one file: the canonical workflow form for workflow files, keys sorted
// for any other JSON file; two-space pretty text with a final line feed. Scope "fmt".
Result<std::string> format_json_file(const std::filesystem::path& path);

// What there is to say of a file once it is rewritten: the members a workflow file held that the
// canonical form leaves out (dropped_workflow_members), and the file's other names inside the
// workflow folder, which keep the old text.
struct Rewritten {
  std::filesystem::path path;
  std::vector<std::string> dropped;
  std::vector<std::filesystem::path> other_names;
};
using RewriteNotes = std::function<void(const Rewritten&)>;

// A file that could not be formatted (it cannot be read, does not parse, has no canonical form),
// and the error that says so.
struct UnformattedFile {
  std::filesystem::path path;
  std::string message;
};

// Formats every target in order and returns those whose text differed; with `check_only`
// nothing is written. Each file is replaced only while it holds the text it was formatted from
// (replace_read_workflow_file in `room`): one saved meanwhile stays, and ends the run with
// kept_instead_of_written. A file that cannot be formatted goes to `unformatted`, when given, and
// the run goes on with the rest; without it the run stops there. A failed write stops the run;
// earlier files stay written. `notes` hears of each rewritten file that has something to say,
// right after it is written.
Result<std::vector<std::filesystem::path>> format_files(const std::vector<std::filesystem::path>& targets,
                                                        bool check_only, const WriteRoom& room = {},
                                                        const RewriteNotes& notes = {},
                                                        std::vector<UnformattedFile>* unformatted = nullptr);
