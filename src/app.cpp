// The dispatcher: runs the body that the parsed command's row names. Each body checks its own
// identifiers.
#include "app.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include "cmd/context.h"
#include "fsutil.h"
#include "output.h"

namespace {

// Standard output from the first written file on: it waits for the flush, so no result reports
// files that may not be on disk. Until a file is written it goes out at once, and a command that
// writes nothing (runs watch, trigger) streams as it goes.
class HeldOutput {
 public:
  void write(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (held_.empty() && !wrote_files()) write_stdout(text);
    else held_.append(text);
  }
  void release() {
    std::lock_guard lock(mutex_);
    if (!held_.empty()) write_stdout(held_);
    held_.clear();
  }

 private:
  std::mutex mutex_;
  std::string held_;
};

}  // namespace

// Files are written without a flush of their own; what the command wrote is flushed once here,
// also after a failure, and a flush that fails fails a command that had succeeded and drops
// the output that waited for it.
Status run_command(Cli cli, bool json) {
  HeldOutput held;
  ServerChanges changes;
  CommandContext ctx = process_context(std::move(cli.repo_root), json, cli.quiet);
  ctx.out_sink = [&held](std::string_view text) { held.write(text); };
  ctx.server_changes = &changes;
  Status outcome = dispatch_command(cli.command, ctx);
  auto flushed = flush_written_files();
  if (!flushed) {
    // The server's change stands whatever the disk did: a caller that retries must know it.
    const std::string done = changes.text();
    std::string failure = done.empty() ? "Failed to flush written files to disk: " + flushed.error()
                                       : done + ", but flushing the written files to disk failed: " + flushed.error();
    if (outcome) return AppError::config("wflo", std::move(failure));
    // A command that failed for another reason says that first; its kind and hint stay.
    AppError first = std::move(outcome).error();
    if (!first.message.ends_with('.')) first.message += '.';
    first.message += " " + failure;
    return first;
  }
  held.release();
  return outcome;
}

Status dispatch_command(const Command& c, const CommandContext& ctx) {
  if (!c.spec || !c.spec->route) throw std::logic_error("a command without its row");
  return c.spec->route->run(c, ctx);
}
