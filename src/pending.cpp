#include "pending.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "api.h"
#include "canonical.h"
#include "crash_point.h"
#include "fsutil.h"
#include "json.h"

namespace fs = std::filesystem;

std::optional<PendingRecord> parse_pending_record(std::string_view text) {
  auto value = parse_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto command = json_string_field(*value, "command"), path = json_string_field(*value, "path"),
       hash = json_string_field(*value, "hash"), instance = json_string_field(*value, "instance"),
       name = json_string_field(*value, "name");
  if (!command || !path || !hash || !instance || !name) return std::nullopt;
  PendingRecord r{.command = *command, .path = *path, .hash = *hash, .instance = *instance, .name = *name};
  r.id = json_string_field(*value, "id");
  r.keep_edit = json_bool_field(*value, "keep_edit").value_or(false);
  if (auto listed = value->find("listed"); listed != value->end() && listed->is_array()) {
    std::vector<std::string> ids;
    for (const auto& item : *listed) {
      if (!item.is_string()) return std::nullopt;
      ids.push_back(item.get<std::string>());
    }
    r.listed = std::move(ids);
  }
  r.made_from = json_string_field(*value, "made_from").value_or("");
  return r;
}

std::string pending_record_text(const PendingRecord& r) {
  Json value = Json::object();
  value["command"] = r.command;
  value["path"] = r.path;
  value["hash"] = r.hash;
  value["instance"] = r.instance;
  value["name"] = r.name;
  value["id"] = json_or_null(r.id);
  value["keep_edit"] = r.keep_edit;
  if (r.listed) {
    value["listed"] = Json::array();
    for (const auto& id : *r.listed) value["listed"].push_back(id);
  }
  if (!r.made_from.empty()) value["made_from"] = r.made_from;
  return compact_json(value) + "\n";
}

std::string pending_path_text(const fs::path& root, const fs::path& file) {
  auto rel = relative_below(file, root);
  return path_text(rel ? *rel : file);
}

std::string run_again_to_finish(std::string_view command) {
  return "Run `" + std::string(command) + "` again to finish; it will not create a second one.";
}

bool request_made_nothing(const AppError& error) {
  return error.code == kUnsentCode || (error.code.size() == 12 && error.code.starts_with("api.http_4"));
}

Result<PendingRequest> PendingRequest::open(const fs::path& root, std::string_view kind, std::string_view key,
                                            PendingRecord fresh, std::string_view shown, std::string_view command) {
  PendingRequest out;
  const fs::path dir = root / ".n8n" / "pending";
  const std::string stem = std::string(kind) + "-" + sha256_hex(key).substr(0, 32);
  out.file_ = dir / (stem + ".json");
  out.lock_file_ = dir / ("." + stem + ".lock");
  out.kind_ = std::string(kind);
  out.record_ = std::move(fresh);

  std::error_code ec;
  fs::create_directories(dir, ec);
  // Owner-only, as its records are: they name the drafts and credentials being made.
  if (!ec) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return AppError::validation(command, "Failed to create " + path_text(dir) + ": " + ec.message());
  // The kernel frees the lock when a run dies. A run that ends removes the lock file while it
  // still holds it, so a lock taken on a file that is no longer under that name is taken again.
  for (int attempt = 0; out.lock_fd_ < 0; ++attempt) {
    int fd = ::open(out.lock_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
      return AppError::validation(command, "Failed to open " + path_text(out.lock_file_) + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int cause = errno;
      ::close(fd);
      if (cause == EWOULDBLOCK)
        return AppError::validation(command, "Another `wflo " + out.record_.command + "` of " + std::string(shown) +
                                                 " is running.");
      return AppError::validation(command, "Failed to lock " + path_text(out.lock_file_) + ": " + std::strerror(cause));
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(out.lock_file_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      out.lock_fd_ = fd;
    } else {
      ::close(fd);
      if (attempt == 16)
        return AppError::validation(command, "Another `wflo " + out.record_.command + "` of " + std::string(shown) +
                                                 " is running.");
    }
  }

  if (!fs::exists(fs::symlink_status(out.file_, ec))) return out;
  // Anything under the record's name that is not this request's own record is never trusted.
  auto text = read_text_file_head(out.file_, kPendingRecordLimit);
  std::optional<PendingRecord> earlier;
  if (text && text->size() <= kPendingRecordLimit) earlier = parse_pending_record(*text);
  if (earlier && earlier->command == out.record_.command && earlier->instance == out.record_.instance &&
      earlier->path == out.record_.path) {
    out.earlier_ = std::move(earlier);
  } else {
    out.set_aside_ = true;
  }
  return out;
}

PendingRequest::PendingRequest(PendingRequest&& other) noexcept
    : file_(std::move(other.file_)),
      lock_file_(std::move(other.lock_file_)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      kind_(std::move(other.kind_)),
      record_(std::move(other.record_)),
      earlier_(std::move(other.earlier_)),
      set_aside_(other.set_aside_) {}

PendingRequest& PendingRequest::operator=(PendingRequest&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
    lock_file_ = std::move(other.lock_file_);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    kind_ = std::move(other.kind_);
    record_ = std::move(other.record_);
    earlier_ = std::move(other.earlier_);
    set_aside_ = other.set_aside_;
  }
  return *this;
}

PendingRequest::~PendingRequest() { release(); }

void PendingRequest::release() {
  if (lock_fd_ < 0) return;
  ::unlink(lock_file_.c_str());
  ::close(lock_fd_);
  lock_fd_ = -1;
}

std::optional<std::string> PendingRequest::set_aside_note() const {
  if (!set_aside_) return std::nullopt;
  return "Ignored a pending record that belongs to another run: " + path_text(file_) + ".";
}

void PendingRequest::resume() {
  if (earlier_) record_ = *earlier_;
}

void PendingRequest::set_aside() {
  if (!earlier_) return;
  earlier_.reset();
  set_aside_ = true;
}

std::vector<std::string> PendingRequest::made_meanwhile(const std::vector<std::string>& listed_now) const {
  std::vector<std::string> out;
  if (!earlier_ || earlier_->id || !earlier_->listed) return out;
  const auto& before = *earlier_->listed;
  for (const auto& id : listed_now)
    if (std::find(before.begin(), before.end(), id) == before.end() &&
        std::find(out.begin(), out.end(), id) == out.end())
      out.push_back(id);
  return out;
}

Status PendingRequest::write(std::string_view command) const {
  if (auto written = write_text_file(file_, pending_record_text(record_), 0600); !written)
    return AppError::validation(command, "Failed to write " + path_text(file_) + ": " + written.error());
  return {};
}

Status PendingRequest::begin(std::optional<std::vector<std::string>> listed, std::string_view command) {
  record_.id.reset();
  record_.keep_edit = false;
  record_.listed = std::move(listed);
  return write(command);
}

AppError PendingRequest::unanswered(AppError error, std::string_view noun, std::string again) {
  if (request_made_nothing(error)) {
    done();
    return error;
  }
  error.message = "The " + std::string(noun) + " may have been created on the server: " + error.message;
  return std::move(error).with_hint(std::move(again));
}

Status PendingRequest::record_answer(std::string_view noun, std::string_view command, std::string hint) const {
  if (auto written = write(command); !written.ok()) {
    AppError error = std::move(written).error();
    error.message = "Created " + std::string(noun) + " `" + record_.id.value_or("") +
                    "` on the server, but recording it failed: " + error.message;
    return std::move(error).with_hint(std::move(hint));
  }
  return {};
}

Status PendingRequest::answered(const std::string& id, std::string_view noun, std::string_view command,
                                std::string hint) {
  crash_point(kind_ + "-answered");
  record_.id = id;
  CHECK_OK(record_answer(noun, command, std::move(hint)));
  crash_point(kind_ + "-recorded");
  return {};
}

Status PendingRequest::found(const std::string& id, std::string_view noun, std::string_view command,
                             std::string hint) {
  resume();
  record_.id = id;
  return record_answer(noun, command, std::move(hint));
}

Status PendingRequest::keep_edit(std::string hash, std::string_view command) {
  if (record_.keep_edit) return {};
  record_.keep_edit = true;
  record_.hash = std::move(hash);
  return write(command);
}

void PendingRequest::done() {
  std::error_code ec;
  remove_file(file_, ec);
}
