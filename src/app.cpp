// The dispatcher: runs the body that the parsed command's row names. Each body checks its own
// identifiers.
#include "app.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include "cmd/context.h"
#include "fsutil.h"
#include "instant.h"
#include "output.h"
#include "repo.h"
#include "store.h"

namespace {

// Standard output from the first written file on: it waits for the flush, so no result reports
// files that may not be on disk. Until a file is written it goes out at once, and a command that
// writes nothing (runs watch, trigger) streams as it goes.
class HeldOutput {
 public:
  void write(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (held_.empty() && !wrote_files()) keep_error(write_stdout(text));
    else held_.append(text);
  }
  // The errno of the first write that failed, 0 when all went out.
  int release() {
    std::lock_guard lock(mutex_);
    if (!held_.empty()) keep_error(write_stdout(held_));
    held_.clear();
    return error_;
  }

 private:
  void keep_error(int error) {
    if (!error_) error_ = error;
  }
  std::mutex mutex_;
  std::string held_;
  int error_ = 0;
};

// Our temporary files that the run's first writes found more than an hour old may each hold a save
// that an interrupted swap displaced: they go under the repository's .n8n/backup/, and are named.
// Without a repository they stay where they are.
void keep_stale_temps_of_run(const CommandContext& ctx) {
  std::vector<fs::path> stale = take_stale_temps();
  if (stale.empty()) return;
  auto repo = load_repo_context(ctx);
  if (!repo.ok()) return;
  for (const auto& t : keep_stale_temps(*repo, stale, to_instant(ctx.now())))
    if (!ctx.json)
      ctx.err("Kept " + path_text(t.found) + ", left by an interrupted write, as " + path_text(t.kept) +
              ": it may hold your edit.\n");
}

// A workflow file an interrupted removal set aside, that a walk of this run met: put back, or,
// where it could not be, named where it lies (the hour-old sweep above keeps it later).
void name_set_aside_files_of_run(const CommandContext& ctx) {
  for (const auto& s : take_set_aside_files()) {
    if (ctx.json) continue;
    if (s.put_back) {
      ctx.err("Put back " + path_text(s.name) + ", which an interrupted command had set aside as " +
              path_text(s.found) + ".\n");
    } else if (path_exists(s.found)) {
      ctx.err(path_text(s.found) + " holds what an interrupted command set aside from " + path_text(s.name) +
              ": it may hold your edit.\n");
    }
  }
}

}  // namespace

// Files are written without a flush of their own; what the command wrote is flushed once here,
// also after a failure, and a flush that fails fails a command that had succeeded and drops
// the output that waited for it. Output that could not be written fails the command too, after
// what the server took.
Status run_command(Cli cli, bool json) {
  HeldOutput held;
  ServerChanges changes;
  CommandContext ctx = process_context({.repo_root = std::move(cli.repo_root),
                                        .instance = cli.command.spec->route->instance(cli.command),
                                        .takes_instance = command_takes_instance},
                                       json, cli.quiet);
  ctx.out_sink = [&held](std::string_view text) { held.write(text); };
  ctx.server_changes = &changes;
  Status outcome = dispatch_command(cli.command, ctx);
  keep_stale_temps_of_run(ctx);
  name_set_aside_files_of_run(ctx);
  auto flushed = flush_written_files();
  // Output held for the flush is dropped when the flush fails: only its error is said then.
  const int unwritten = flushed ? held.release() : 0;
  return finish_run(std::move(outcome), changes, flushed, unwritten);
}

namespace {

// The server's change stands whatever failed after it: a caller that retries must know it.
AppError said_after_run(AppError error, const ServerChanges& changes) {
  const std::string done = changes.text();
  const bool changed = error.server_change ? !error.server_change->empty() : !done.empty();
  if (!changed) return error;
  error = said_after_change(std::move(error), done);
  if (!error.hint) error.hint = changes.finish();
  return error;
}

}  // namespace

Status finish_run(Status outcome, const ServerChanges& changes, const TextStatus& flushed, int stdout_error) {
  if (!flushed) {
    const std::string done = changes.text();
    AppError failure = said_after_change(
        AppError::config("wflo", (done.empty() ? "Failed to flush written files to disk: "
                                               : "Flushing the written files to disk failed: ") +
                                     flushed.error()),
        done);
    if (outcome) {
      failure.hint = changes.finish();
      return failure;
    }
    // A command that failed for another reason says that first; its kind and hint stay.
    AppError first = said_after_run(std::move(outcome).error(), changes);
    if (!first.message.ends_with('.')) first.message += '.';
    first.message += " " + failure.message;
    return first;
  }
  if (!outcome) return said_after_run(std::move(outcome).error(), changes);
  // A result that never reached its reader is no success. A command that failed anyway keeps
  // its own error, which goes to standard error.
  if (auto unwritten = stdout_write_failure(stdout_error)) return said_after_run(std::move(*unwritten), changes);
  return outcome;
}

Status dispatch_command(const Command& c, const CommandContext& ctx) {
  if (!c.spec || !c.spec->route) throw std::logic_error("a command without its row");
  ctx.typed_line = &c.typed;
  return c.spec->route->run(c, ctx);
}
