// Helpers of the commands that edit or read local workflow files: value typing, input text,
// the edit result printer, drafts and the secret warning.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli_args.h"
#include "cmd/context.h"
#include "edit.h"
#include "store.h"
#include "json.h"
#include "repo.h"
#include "result.h"
#include "shell_words.h"

struct OrphanedSidecar;

// VALUE as the typing options say: null, parsed JSON, a number, a boolean, or the text itself.
Result<Json> parse_value_arg(std::string_view command, const ValueModeArgs& mode,
                             const std::optional<std::string>& value);
// The inline value, else the file's bytes, else the context's standard input when asked; none
// otherwise.
Result<std::optional<std::string>> read_input_text(const CommandContext& ctx, std::string_view command,
                                                   const std::optional<std::string>& inline_value,
                                                   const std::optional<std::filesystem::path>& input_file,
                                                   bool read_stdin);
// The input of `workflow execute`: blank is none, JSON is parsed, other text stays text.
Result<std::optional<Json>> parse_execute_input(const std::optional<std::string>& bytes);
// The two warning lines after a pull or push found secret literals; nothing for zero.
void warn_sensitive_findings(const CommandContext& ctx, const std::filesystem::path& workflow_path,
                             std::size_t count);
// The whole line of a push whose store kept the file as it found it: "Pushed `{id}`, but {path}
// changed while it was pushed: …\n" (or was removed; see kept_local_file_text).
std::string pushed_but_kept_line(const CommandContext& ctx, std::string_view id, const std::filesystem::path& path,
                                 SinceRead local);

// The way on for a tracked file whose workflow the server no longer has (its GET answers 404, as
// for a file `pull --all --prune` kept): only a create makes it again, once its sidecar is gone.
// "`{id}` was deleted on the server; to create it again from `{file}`, remove `{sidecar}` and run
// `wflo workflow create {file}`."
std::string deleted_on_server_hint(const CommandContext& ctx, std::string_view id, const std::filesystem::path& file,
                                   const std::filesystem::path& sidecar);

// The lines that name what a local edit's rewrite left out of the file and the file's other names
// that keep the old content (`what` they keep, see other_name_line), on standard error in every
// mode, --quiet included; nothing when there is nothing to say.
void note_rewrite(const CommandContext& ctx, const EditOutcome& outcome,
                  std::string_view what = "keeps its old content");

// Where a command edits `file`: the repository it runs in, when there is one, and its clock.
EditTarget edit_target(const CommandContext& ctx, std::filesystem::path file);

// The result of a local edit: the scan's warning count and findings, as an envelope or as the
// line "{message} {path}." with the warning lines. `extra` goes into the JSON before the findings.
Status emit_local_edit_result(const CommandContext& ctx, std::string_view command, std::string_view message,
                              const EditOutcome& outcome, std::vector<std::pair<std::string, Json>> extra = {});

// Where a new draft goes: the explicit path, else <workflow_dir>/<slug>--<id>.workflow.json in
// the repository, else the fallback root itself.
Result<std::filesystem::path> draft_workflow_path(const CommandContext& ctx,
                                                  const std::optional<std::filesystem::path>& output,
                                                  std::string_view workflow_name,
                                                  const std::optional<std::string>& workflow_id);
// "draft-<milliseconds of the context's clock>-<pid>".
std::string new_draft_id(const CommandContext& ctx);

struct DraftCleanup {
  bool source_removed = false;
  std::optional<std::string> cleanup_warning;
  bool changed_meanwhile = false;  // it no longer held what was made of it, so it stays
  // Such a save that could not go back under the draft's name (another took it meanwhile), kept
  // under .n8n/backup/.
  std::optional<std::filesystem::path> kept = {};
  // The draft's name inside the workflow folder once it was renamed while it was created.
  std::optional<std::filesystem::path> renamed_to = {};
  // The draft removed held members the canonical form drops: it is kept as it was.
  std::optional<DroppedKept> dropped = {};
};
// Deletes the draft a workflow was created from, when it is inside the workflow folder and is
// not the newly tracked file itself, through the judged removal: only while it holds the bytes
// of `made_from`; a save made since stays. Both questions are asked of resolved paths, so every
// spelling of the draft (`./`, `..`, a link to it or to a folder on the way) is judged alike; a
// link the draft was named through goes with it. A draft holding members the canonical form
// drops goes under .n8n/backup/ instead of being unlinked. A failure is a warning, never an error.
DraftCleanup remove_original_draft(const RepoContext& repo, const std::filesystem::path& source,
                                   const std::filesystem::path& tracked, const FileAsRead& made_from, Instant now);

// A file that no sidecar tracks, holding an id that stands for a workflow tracked here on `alias`:
// a tracked file's (a copy of it), an orphaned sidecar's (that sidecar's file, moved), or the
// draft id a tracked workflow was created from (a copy of its file). Created, or made to use a
// new credential, it would be a second copy of what a push sends: refused before any request
// (validation errors of `scope`). A file whose own create is unfinished (`unfinished`) is that
// create's draft, whatever another draft of its id became. `folder`: the repository's listing.
// An orphaned sidecar ties the id to whatever instance it names. `alias` none: on any instance (a
// push, which has no sidecar to go by).
Status refuse_second_copy(const RepoContext& repo, const WorkflowFolder& folder, const std::filesystem::path& file,
                          std::string_view bytes,
                          const std::optional<std::string>& alias, std::string_view scope, bool unfinished = false);
// The refusal of a file that holds the id an orphaned sidecar tracks: it is that sidecar's file,
// moved, and nothing acts on the id through it or its sidecar until it is back.
AppError moved_file_refused(std::string_view scope, const std::filesystem::path& file, std::string_view id,
                            const OrphanedSidecar& owner);

// The draft's file as a create first read it, so that it is found again under another name.
std::optional<FileIdentity> draft_identity(const std::filesystem::path& source);
// The name inside the workflow folder that the draft's file has now, when `source` no longer
// names it (it was renamed while it was created). The folder is listed only then.
std::optional<std::filesystem::path> renamed_draft(const RepoContext& repo, const FileIdentity& draft,
                                                   const std::filesystem::path& source);
