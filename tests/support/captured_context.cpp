#include "support/captured_context.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

std::chrono::system_clock::time_point CapturedContext::default_instant() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1767323045));
}

void EnvTable::set(const std::string& name, std::optional<std::string> value) {
  if (value) vars_[name] = std::move(*value);
  else vars_.erase(name);
}

void EnvTable::set(const std::map<std::string, std::string>& vars) {
  for (const auto& [name, value] : vars) vars_[name] = value;
}

std::optional<std::string> EnvTable::get(std::string_view name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

EnvLookup EnvTable::lookup() const {
  return [this](std::string_view name) { return get(name); };
}

CapturedContext::CapturedContext(std::optional<std::filesystem::path> repo_root, bool json, bool quiet) {
  ctx.repo_root = std::move(repo_root);
  ctx.json = json;
  ctx.quiet = quiet;
  ctx.out_sink = [this](std::string_view text) { out.append(text); };
  ctx.err_sink = [this](std::string_view text) { err.append(text); };
  ctx.env_lookup = env.lookup();
  ctx.clock = [this] { return instant; };
  // Sleeping moves the clock, so a body that waits for a deadline reaches it.
  ctx.sleeper = [this](std::chrono::milliseconds d) {
    sleeps.push_back(d);
    instant += d;
  };
}

Json CapturedContext::envelope_data() const {
  Json envelope = fixture::parse(out);
  if (!envelope.is_object() || envelope.value("ok", false) != true || !envelope.contains("data")) {
    ADD_FAILURE() << "not a success envelope:\n" << out;
    return Json();
  }
  return envelope["data"];
}

void CapturedContext::clear() {
  out.clear();
  err.clear();
  sleeps.clear();
}
