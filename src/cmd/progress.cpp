#include "cmd/progress.h"

#include "term.h"

BatchProgress::BatchProgress(const CommandContext& ctx, std::string verb, std::size_t total)
    : ctx_(ctx), enabled_(ctx.notes_enabled() && ctx.err_is_terminal), verb_(std::move(verb)), total_(total) {}

void BatchProgress::step(std::size_t index, std::string_view label) {
  if (!enabled_) return;
  std::string line = "\r\x1b[2K" + verb_ + " " + std::to_string(index) + "/" + std::to_string(total_);
  if (!label.empty()) {
    // Keep the line short enough not to wrap on a narrow terminal.
    std::string shown = terminal_safe(label);
    if (utf8_length(shown) > 48) {
      std::string cut;
      std::size_t count = 0;
      for (std::size_t i = 0; i < shown.size() && count < 45; ++count) {
        std::size_t len = 1;
        unsigned char c = static_cast<unsigned char>(shown[i]);
        if (c >= 0xF0) len = 4; else if (c >= 0xE0) len = 3; else if (c >= 0xC0) len = 2;
        cut.append(shown, i, len);
        i += len;
      }
      shown = cut + "...";
    }
    line += ": " + shown;
  }
  ctx_.err(line);
  shown_ = true;
}

void BatchProgress::clear() {
  if (!shown_) return;
  ctx_.err("\r\x1b[2K");
  shown_ = false;
}

void BatchProgress::note(std::string_view line) {
  clear();
  ctx_.note(line);
}
