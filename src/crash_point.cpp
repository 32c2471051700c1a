#include "crash_point.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

struct CrashPlan {
  bool armed = false;
  std::string point;
  long remaining = 1;
};

// "<point>[:<n>]" from the variable: the n-th time the point is reached.
CrashPlan read_plan(const char* variable) {
  CrashPlan plan;
  const char* value = std::getenv(variable);
  if (!value || !*value) return plan;
  std::string text(value);
  plan.armed = true;
  auto colon = text.rfind(':');
  if (colon != std::string::npos && colon + 1 < text.size() &&
      text.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
    plan.remaining = std::atol(text.c_str() + colon + 1);
    text.resize(colon);
  }
  plan.point = std::move(text);
  return plan;
}

std::function<void(std::string_view)>& point_hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

// The entry goes as an editor's rename takes it away, and the seam never removes a tree: a file
// by one unlink, a folder by one rename into its repository's state folder (.n8n beside
// n8n.toml; the names are spelled here so that this floor includes nothing), where no walk
// looks. A folder in no repository stays.
void vanish(const fs::path& entry) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(entry.c_str());
    return;
  }
  for (fs::path up = entry.parent_path(); !up.empty(); up = up.parent_path()) {
    std::error_code ec;
    if (fs::is_regular_file(up / "n8n.toml", ec)) {
      static std::atomic<int> made{0};
      const fs::path aside = up / ".n8n" / "vanished";
      fs::create_directories(aside, ec);
      const std::string moved = entry.filename().native() + "." + std::to_string(::getpid()) + "." +
                                std::to_string(++made);
      ::rename(entry.c_str(), (aside / moved).c_str());
      return;
    }
    if (up == up.parent_path()) return;
  }
}

}  // namespace

void set_crash_point_hook(std::function<void(std::string_view)> hook) { point_hook() = std::move(hook); }

void crash_point(std::string_view point) {
  if (auto& hook = point_hook()) hook(point);
  static CrashPlan plan = read_plan("WFLO_TEST_CRASH_AT");
  if (!plan.armed || point != plan.point) return;
  if (--plan.remaining > 0) return;
  std::raise(SIGKILL);
}

std::optional<std::string> injected_flush_failure() {
  const char* value = std::getenv("WFLO_TEST_FLUSH_FAIL");
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

bool rename_flags_refused() {
  const char* value = std::getenv("WFLO_TEST_NO_RENAME_FLAGS");
  return value && *value;
}

void read_hold_point(const std::string& path) {
  static const std::optional<std::string> held = []() -> std::optional<std::string> {
    const char* value = std::getenv("WFLO_TEST_HOLD_READ");
    if (!value || !*value) return std::nullopt;
    return std::string(value);
  }();
  static std::atomic<bool> once{false};
  if (!held || *held != path || once.exchange(true)) return;
  const std::string mark = *held + ".held";
  if (FILE* made = std::fopen(mark.c_str(), "w")) std::fclose(made);
  for (int i = 0; i < 3000 && ::access(mark.c_str(), F_OK) == 0; ++i) ::usleep(10000);
}

void listed_entry_point(const std::string& dir, std::string_view name) {
  static CrashPlan plan = read_plan("WFLO_TEST_VANISH");
  if (!plan.armed || name != plan.point) return;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (plan.remaining <= 0 || --plan.remaining > 0) return;
  vanish(std::filesystem::path(dir) / std::string(name));
}
