// Checks on the text a command printed, shared by the test files.
#pragma once
#include <string>

// Whether `piece` stands anywhere in `text`.
inline bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// `text` with every `from` replaced by `to`.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The dash that stands between a finding and its advice.
inline const std::string kDash = "\xE2\x80\x94";
