/*
 * Shows a one-line batch counter that each step erases and redraws in place, only when notes are
 * enabled and the error stream is a terminal.
 */
#include "cmd/progress.h"

#include "term.h"

BatchProgress::BatchProgress(const CommandContext& ctx, std::string verb, std::size_t total)
    : ctx_(ctx), enabled_(ctx.notes_enabled() && ctx.err_is_terminal), verb_(std::move(verb)), total_(total) {}

void BatchProgress::step(std::size_t index, std::string_view label) {
  if (!enabled_) return;
  std::string line = std::string(kEraseLine) + verb_ + " " + std::to_string(index) + "/" + std::to_string(total_);
  if (!label.empty()) {
    // Keep the line short enough not to wrap on a narrow terminal.
    line += ": " + truncate_cell(terminal_safe(label), 48);
  }
  ctx_.err(line);
  shown_ = true;
}

void BatchProgress::clear() {
  if (!shown_) return;
  ctx_.err(kEraseLine);
  shown_ = false;
}

// The counter is erased first, so the note does not land on the same line; the next step draws it
// again.
void BatchProgress::note(std::string_view line) {
  clear();
  ctx_.note(line);
}
