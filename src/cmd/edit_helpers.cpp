/*
 * Supplies the shared steps of commands that edit, create or push local workflow files. Typed
 * arguments and input text are turned into JSON first; after an edit, the result printer names
 * what the rewrite left out, scans the file for secrets and reports in text or JSON. For drafts,
 * the code picks a path, refuses a file whose id already belongs to a tracked workflow, and after
 * the create removes the draft only if its bytes are still those that were read. The device and
 * inode taken beforehand let a draft be found again after a rename.
 */
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#include "cli.h"
#include "cmd/edit_helpers.h"

#include "status.h"

#include "canonical.h"
#include "cmd/instance.h"
#include "fsutil.h"
#include "secret_scan.h"
#include "store.h"
#include "term.h"
#include "unicode.h"

namespace {

// False for empty text, so a lone "+" or "-" is not taken for an integer and goes on to the float
// syntax check.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Tries a signed 64-bit integer, then an unsigned one, then a double, so that large integers keep
// their exact digits where possible. For example, 18446744073709551615 overflows the signed parse
// but fits the unsigned one, while 18446744073709551616 fits neither and ends up as a double.
Result<Json> parse_number_value(std::string_view command, std::string_view raw) {
  std::string text(trim_unicode_whitespace(raw));
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (all_digits(digits)) {
    // strtoll reports overflow through errno and does not clear it on success, so a stale value
    // would look like a failure.
    errno = 0;
    char* end = nullptr;
    long long i = std::strtoll(text.c_str(), &end, 10);
    if (errno == 0) return Json(static_cast<std::int64_t>(i));
    // `digits` has lost its sign, so a negative number that overflowed must not be parsed from it;
    // it goes on to the double path.
    if (!negative) {
      errno = 0;
      unsigned long long u = std::strtoull(std::string(digits).c_str(), &end, 10);
      if (errno == 0) return Json(static_cast<std::uint64_t>(u));
    }
  }
  if (!is_float_text(text))
    return AppError::usage(command, std::string("`--number` value must be numeric: ") +
                                        (text.empty() ? "cannot parse float from empty string" : "invalid float literal"));
  double d = 0;
  std::string lowered = ascii_lower(text);
  // Both words are mapped to infinity so that they fail the finite check below with its message. A
  // literal too large for a double, such as 1e999, ends there too, since strtod returns infinity
  // for it.
  if (lowered.find("inf") != std::string::npos || lowered.find("nan") != std::string::npos) {
    d = std::numeric_limits<double>::infinity();
  } else {
    d = std::strtod(text.c_str(), nullptr);  // the syntax was checked above; no locale in this program
  }
  if (!std::isfinite(d)) return AppError::usage(command, "`--number` value must be finite.");
  constexpr double kTwo63 = 9223372036854775808.0;
  // Whole values become integers however they were written: 1e3 and 1000.0 both give 1000, while
  // 1.5 stays a double.
  if (std::trunc(d) == d && std::fabs(d) <= kTwo63) {
    // 2^63 is one more than the largest int64, and casting it would be undefined, so it is clamped
    // to 9223372036854775807.
    if (d >= kTwo63) return Json(std::numeric_limits<std::int64_t>::max());
    if (d <= -kTwo63) return Json(std::numeric_limits<std::int64_t>::min());
    return Json(static_cast<std::int64_t>(d));
  }
  return Json(d);
}

// Where the first invalid UTF-8 sequence starts.
std::size_t first_invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // The bounds test comes before the substring, so a sequence cut off by the end of the text is
    // reported at its lead byte. For "ab" followed by 0xFF the result is 2.
    if (len == 0 || i + len > s.size() || !is_valid_utf8(s.substr(i, len))) return i;
    i += len;
  }
  return s.size();
}

}  // namespace

Result<Json> parse_value_arg(std::string_view command, const ValueModeArgs& mode,
                             const std::optional<std::string>& value) {
  // The flags are tested in a fixed order and the first one set wins; with null, a value given as
  // well is ignored.
  if (mode.null) return Json(nullptr);
  if (!value) return AppError::usage(command, "A value is required unless `--null` is used.");
  if (mode.json_value) {
    auto parsed = parse_argument_json(*value);
    if (!parsed) return AppError::usage(command, "`--json-value` must be valid JSON: " + parsed.error());
    return std::move(parsed).value();
  }
  if (mode.number) return parse_number_value(command, *value);
  if (mode.bool_value) {
    std::string word = ascii_lower(trim_unicode_whitespace(*value));
    if (word == "true" || word == "1" || word == "yes") return Json(true);
    if (word == "false" || word == "0" || word == "no") return Json(false);
    return AppError::usage(command, "`--bool` value must be one of: true, false, 1, 0, yes, no.");
  }
  // Plain text is kept exactly, surrounding whitespace included, unlike the number and boolean
  // modes, which trim.
  return Json(*value);
}

Result<std::optional<std::string>> read_input_text(const CommandContext& ctx, std::string_view command,
                                                   const std::optional<std::string>& inline_value,
                                                   const std::optional<std::filesystem::path>& input_file,
                                                   bool read_stdin) {
  if (inline_value) return std::optional<std::string>(*inline_value);
  if (input_file) {
    std::ifstream in(*input_file, std::ios::binary);
    if (!in) {
      // Saved at once, because building the message could overwrite errno.
      int err = errno;
      return AppError::usage(command, "Failed to read " + lossy_utf8(input_file->string()) + ": " +
                                          std::error_code(err, std::generic_category()).message());
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
      return AppError::usage(command, "Failed to read " + lossy_utf8(input_file->string()) + ": read error");
    return std::optional<std::string>(std::move(bytes));
  }
  if (read_stdin) {
    auto bytes = ctx.input().read_all();
    if (!bytes) return AppError::usage(command, "Failed to read stdin: read error");
    return std::optional<std::string>(std::move(bytes).value());
  }
  // No source was named, which is distinct from a source that was read and found empty.
  return std::optional<std::string>();
}

Result<std::optional<Json>> parse_execute_input(const std::optional<std::string>& bytes) {
  if (!bytes) return std::optional<Json>();
  // Checked on the raw bytes before trimming, so the reported index counts from the start of the
  // input as given.
  if (!is_valid_utf8(*bytes))
    return AppError::usage("workflow", "Workflow execute input must be valid UTF-8 text or JSON: invalid utf-8 "
                                       "sequence from index " +
                                           std::to_string(first_invalid_utf8(*bytes)));
  std::string text(trim_unicode_whitespace(*bytes));
  if (text.empty()) return std::optional<Json>();
  // A parse failure is not an error: {"a":1} becomes an object, while the unfinished {"a": is
  // passed on as a string, without its outer whitespace.
  if (auto parsed = parse_json(text)) return std::optional<Json>(std::move(parsed).value());
  return std::optional<Json>(Json(text));
}

std::string pushed_but_kept_line(const CommandContext& ctx, std::string_view id, const fs::path& path,
                                 SinceRead local) {
  return "Pushed `" + ctx.display(id) + "`" + kept_local_file_text(path, local, "it was pushed") + "\n";
}

std::string deleted_on_server_hint(const CommandContext& ctx, std::string_view id, const fs::path& file,
                                   const fs::path& sidecar) {
  return "`" + ctx.display(id) + "` was deleted on the server; to create it again from `" + path_text(file) +
         "`, remove `" + path_text(sidecar) + "` and run `" +
         ctx.command_line({"wflo", "workflow", "create", path_text(file)}) + "`.";
}

// Writes to standard output, so emit_local_edit_result calls it only after its JSON branch has
// returned.
void warn_sensitive_findings(const CommandContext& ctx, const std::filesystem::path& workflow_path,
                             std::size_t count) {
  if (count == 0) return;
  std::string path = path_text(workflow_path);
  std::string label = ctx.out_is_terminal ? BoldYellowText("Warning:").str() : "Warning:";
  ctx.out(label + " found " + std::to_string(count) + " potential sensitive-data warning(s) in " + path +
               ".\nRun `" + ctx.command_line({"wflo", "validate", path}) + "` to inspect the findings.\n");
}

void note_rewrite(const CommandContext& ctx, const EditOutcome& outcome, std::string_view what) {
  if (!outcome.dropped.empty())
    ctx.err(dropped_members_note(outcome.dropped, path_text(outcome.workflow_path),
                                 outcome.kept_as_read ? path_text(*outcome.kept_as_read) : std::string()));
  for (const auto& other : outcome.other_names) ctx.err(other_name_line(other, what));
}

EditTarget edit_target(const CommandContext& ctx, std::filesystem::path file) {
  // A repository that cannot be loaded counts as none: the file is edited as any other.
  auto repo = load_repo_context(ctx);
  EditTarget target(std::move(file), repo.ok() ? std::optional<RepoContext>(std::move(repo).value()) : std::nullopt,
                    to_instant(ctx.now()));
  target.line = ctx.line_printer();
  return target;
}

Status emit_local_edit_result(const CommandContext& ctx, std::string_view command, std::string_view message,
                              const EditOutcome& outcome, std::vector<std::pair<std::string, Json>> extra) {
  // Comes before the scan so that these notes appear even when the scan fails and returns early.
  note_rewrite(ctx, outcome);
  TRY(std::vector<Diagnostic> findings, scan_workflow_file_secrets(outcome.workflow_path));
  std::string path = path_text(outcome.workflow_path);
  if (ctx.json) {
    Json data = Json::object();
    data["workflow_path"] = path;
    data["changed"] = outcome.changed;
    data["warning_count"] = findings.size();
    // Moved in after the standard keys, so an extra entry with the same name replaces the standard
    // one.
    for (auto& [key, value] : extra) data[key] = std::move(value);
    if (!findings.empty()) data["diagnostics"] = diagnostics_to_json(findings);
    return print_json_envelope(ctx, command, data);
  }
  ctx.out(std::string(message) + " " + path + ".\n");
  warn_sensitive_findings(ctx, outcome.workflow_path, findings.size());
  return {};
}

std::string new_draft_id(const CommandContext& ctx) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.now().time_since_epoch())
                .count();
  // The process id keeps apart drafts that two processes start in the same millisecond.
  return "draft-" + std::to_string(static_cast<std::int64_t>(ms)) + "-" +
         std::to_string(static_cast<std::uint32_t>(::getpid()));
}

Result<std::filesystem::path> draft_workflow_path(const CommandContext& ctx,
                                                  const std::optional<std::filesystem::path>& output,
                                                  std::string_view workflow_name,
                                                  const std::optional<std::string>& workflow_id) {
  // An explicit path skips the slug and id naming altogether.
  if (output) return resolve_user_path(ctx.repo_root, *output);
  std::string id = workflow_id ? *workflow_id : new_draft_id(ctx);
  TRY(std::string file_name, workflow_file_name(workflow_slug(workflow_name), id, "workflow"));
  auto repo = load_repo_context(ctx);
  if (repo.ok()) return repo->root / repo->config.workflow_dir / file_name;
  TRY(std::filesystem::path root, fallback_repo_root(ctx.repo_root));
  return root / file_name;
}

DraftCleanup remove_original_draft(const RepoContext& repo, const std::filesystem::path& source,
                                   const std::filesystem::path& tracked, const FileAsRead& made_from, Instant now) {
  const std::filesystem::path draft = resolved_path(source);
  // Here the draft itself became the tracked file, so removing it would delete the workflow just
  // created.
  if (draft == resolved_path(tracked)) return {};
  if (!resolves_below(draft, repo.resolved_workflow_dir())) return {};
  JudgedRemoval gone;
  // Taken from the bytes the workflow was made from, the same ones the removal below compares with
  // the file.
  std::vector<std::string> dropped = dropped_members_in_text(made_from.bytes);
  auto removed = remove_judged_file(
      draft, made_from.bytes,
      DisplacedHome{backup_name(backup_folder(repo), draft.filename().native(), now), !dropped.empty()}, gone);
  if (!removed) return {false, "Warning: failed to remove original draft " + path_text(source) + ": " + removed.error()};
  if (gone.absent)
    return {false, "Warning: failed to remove original draft " + path_text(source) + ": " +
                       std::make_error_code(std::errc::no_such_file_or_directory).message()};
  // The file was there but was not removed: no warning is set, `changed_meanwhile` is, and a copy
  // that ended up under another name is passed on.
  if (!gone.removed) return {false, std::nullopt, true, gone.kept ? gone.kept : gone.stray};
  DraftCleanup out{true, std::nullopt};
  // Reported only when a copy exists, since the note has to name where the members can still be
  // found.
  if (!dropped.empty() && (gone.kept || gone.stray))
    out.dropped = DroppedKept{source, std::move(dropped), gone.kept ? *gone.kept : *gone.stray};
  // The name it was given, when that is a link to it: left behind it would dangle.
  std::error_code ec;
  // symlink_status looks at the link itself; following it would fail now that its target is gone.
  // A removal that returns false without an error code gives no warning.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(source, ec)) && !remove_file(source, ec) && ec)
    out.cleanup_warning = "Warning: failed to remove original draft " + path_text(source) + ": " + ec.message();
  return out;
}

// Asks in turn whether the id belongs to a tracked file, to an orphaned sidecar, or to a draft
// that a tracked workflow was created from, and refuses at the first match.
Status refuse_second_copy(const RepoContext& repo, const WorkflowFolder& folder, const std::filesystem::path& file,
                          std::string_view bytes,
                          const std::optional<std::string>& alias, std::string_view scope, bool unfinished) {
  auto id = document_id_of(bytes);
  // Without an id the file cannot be a copy of anything tracked, so it passes.
  if (!id || id->empty()) return {};
  auto copy_of = [&](const TrackedOriginal& tracked) {
    return AppError::validation(scope, "`" + path_text(file) + "` holds the id `" + *id + "` of `" + path_text(tracked.file) +
                                           "` on `" + tracked.instance + "`; creating it would make a second workflow there.")
        .with_hint("Push your edit through `" + path_text(tracked.file) +
                   "`, or set its `id` to null to create it as a new workflow.");
  };
  if (auto original = tracked_original_of(folder, *id, file, alias)) return copy_of(*original);
  if (auto moved = orphaned_sidecar_of(folder, *id)) return moved_file_refused(scope, file, *id, *moved);
  // An unfinished create skips only the last question; the two refusals above still apply to it.
  if (unfinished) return {};
  if (auto made = created_original_of(repo, folder, *id, file, alias)) return copy_of(made->original);
  return {};
}

AppError moved_file_refused(std::string_view scope, const std::filesystem::path& file, std::string_view id,
                            const OrphanedSidecar& owner) {
  return AppError::validation(scope, moved_file_text(file, id, owner)).with_hint(moved_file_hint(owner));
}

std::optional<FileIdentity> draft_identity(const std::filesystem::path& source) {
  struct stat st {};
  // stat follows links, so the identity is that of the file behind the name. Folders and other
  // non-regular files yield none.
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

// Searches by device and inode, which a rename within one file system leaves unchanged; when
// several names match, the first one listed is returned.
std::optional<std::filesystem::path> renamed_draft(const RepoContext& repo, const FileIdentity& draft,
                                                   const std::filesystem::path& source) {
  std::vector<std::filesystem::path> names = names_inside(repo, draft, source);
  if (names.empty()) return std::nullopt;
  return names.front();
}
