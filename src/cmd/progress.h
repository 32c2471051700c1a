// A one-line progress indicator for long batch runs, on standard error.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "cmd/context.h"

// Shown only in text mode, without --quiet, when standard error is a terminal; elsewhere every
// call does nothing, so logs and agents never see carriage returns.
class BatchProgress {
 public:
  // Keeps a reference to `ctx`, which must outlive it.
  BatchProgress(const CommandContext& ctx, std::string verb, std::size_t total);
  ~BatchProgress() { clear(); }
  BatchProgress(const BatchProgress&) = delete;
  BatchProgress& operator=(const BatchProgress&) = delete;

  bool enabled() const { return enabled_; }
  // "Pulling 12/1000: name" on the current line, replacing the previous one.
  void step(std::size_t index, std::string_view label);
  // Erases the line so that the next status line starts clean.
  void clear();
  // A status line through the context, with the progress line out of its way.
  void note(std::string_view line);

 private:
  const CommandContext& ctx_;
  bool enabled_ = false;
  bool shown_ = false;
  std::string verb_;
  std::size_t total_ = 0;
};
