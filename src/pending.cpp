/*
 * Keeps a JSON record on disk around one create request, so that a later run of the same command
 * can tell what an interrupted one left behind. SourceFile::open() locks and reads the source,
 * then PendingRequest::open() works out the record's file name from a digest, locks it and loads
 * an earlier record into `earlier_`. `record_` is what the next write stores; resume() copies the
 * earlier record into it. begin() writes it without an id before the request, answered() or
 * found() adds the id, and done() removes it. The locks live as long as their descriptors, so they
 * go when the objects do.
 */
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
#include "instant.h"
#include "json.h"

namespace fs = std::filesystem;

// Five string fields are required, and a text that lacks one is no record. The other fields fall
// back to empty or none, so a record that does not hold them still reads.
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
  // An absent list and an empty one mean different things. Absent leaves `listed` none, and
  // made_meanwhile() then draws no conclusion; an empty array says the name was free before the
  // request, so each id listed now counts as new.
  if (auto listed = value->find("listed"); listed != value->end() && listed->is_array()) {
    std::vector<std::string> ids;
    for (const auto& item : *listed) {
      if (!item.is_string()) return std::nullopt;
      ids.push_back(item.get<std::string>());
    }
    r.listed = std::move(ids);
  }
  r.made_from = json_string_field(*value, "made_from").value_or("");
  r.sent_id = json_string_field(*value, "sent_id").value_or("");
  r.detail = json_string_field(*value, "detail").value_or("");
  r.header = json_string_field(*value, "header").value_or("");
  r.type = json_string_field(*value, "type").value_or("");
  // An extract's record of an earlier version held its header, type and name in its detail, and
  // so in its key: read as the record of its node, it is taken up under that key.
  if (r.command == "secret extract" && !value->contains("header") && r.detail.ends_with("\n" + r.name)) {
    // The parts are cut off from the end, so a detail that holds newlines itself stays whole. With
    // `/` for a newline and the name C, the detail `N/H/T/C` gives the rest `N/H/T`, then the type
    // T, the header H and the detail N.
    const std::string rest = r.detail.substr(0, r.detail.size() - r.name.size() - 1);
    const auto type_at = rest.rfind('\n');
    // A newline at position 0 leaves no room for a header before it. Without this test `type_at -
    // 1` would wrap round to npos, the search would find the same newline again, and the header's
    // length below would wrap as well.
    const auto header_at = type_at == std::string::npos || type_at == 0 ? std::string::npos : rest.rfind('\n', type_at - 1);
    if (header_at != std::string::npos) {
      r.type = rest.substr(type_at + 1);
      r.header = rest.substr(header_at + 1, type_at - header_at - 1);
      r.detail = rest.substr(0, header_at);
    }
  }
  if (auto sent = json_string_field(*value, "sent_at")) {
    // A record may lack the time, but one that is there and cannot be read spoils the whole
    // record: taken as absent, it would make settled_listing() skip its wait.
    r.sent_at = parse_rfc3339(*sent);
    if (!r.sent_at) return std::nullopt;
  }
  if (auto names = value->find("names"); names != value->end() && names->is_array()) {
    for (const auto& item : *names) {
      if (!item.is_string()) return std::nullopt;
      r.names.push_back(item.get<std::string>());
    }
  }
  return r;
}

// Optional fields are left out when empty, which parse_pending_record() reads back as the same
// empty values. `listed` is the exception: it is written even when it holds no ids, since an empty
// listing differs from none.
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
  if (!r.detail.empty()) value["detail"] = r.detail;
  if (!r.header.empty()) value["header"] = r.header;
  if (!r.type.empty()) value["type"] = r.type;
  if (!r.sent_id.empty()) value["sent_id"] = r.sent_id;
  if (r.sent_at) value["sent_at"] = format_rfc3339_utc(*r.sent_at);
  if (!r.names.empty()) {
    value["names"] = Json::array();
    for (const auto& name : r.names) value["names"].push_back(name);
  }
  return compact_json(value) + "\n";
}

namespace {

AppError another_run(std::string_view command_name, std::string_view shown, std::string_view scope) {
  return AppError::validation(scope, "Another `wflo " + std::string(command_name) + "` of " + std::string(shown) +
                                         " is running.");
}

// Takes the lock of a record. The kernel frees it when a run dies; a run that ends removes the
// lock file while it still holds it, so a lock taken on a file no longer under that name is
// taken again.
Result<int> take_lock(const fs::path& lock_file, const AppError& busy, std::string_view scope) {
  for (int attempt = 0;; ++attempt) {
    // O_NOFOLLOW refuses a link placed under the lock's name. O_CLOEXEC keeps the descriptor out
    // of programs started later, which would otherwise hold the lock on after this run has ended.
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return AppError::validation(scope, "Failed to open " + path_text(lock_file) + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Saved first, because close() may change errno.
      const int cause = errno;
      ::close(fd);
      if (cause == EWOULDBLOCK) return busy;
      return AppError::validation(scope, "Failed to lock " + path_text(lock_file) + ": " + std::strerror(cause));
    }
    // Between the open and the lock, the previous holder may have unlinked the file. This run
    // would then hold a lock on a nameless file while a third run creates and locks a new one, and
    // both would go on. Equal device and inode numbers show that the locked file is still the one
    // under the name.
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(lock_file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
    ::close(fd);
    // Attempts count from 0, so the seventeenth lost race is reported as a busy lock instead of
    // looping on.
    if (attempt == 16) return busy;
  }
}

// A record of the expected shape at `file`; none for anything else.
std::optional<PendingRecord> read_record(const fs::path& file) {
  // The limit itself is still allowed: a text of 65536 bytes is parsed, one byte more is not.
  auto text = read_text_file_head(file, kPendingRecordLimit);
  if (!text || text->size() > kPendingRecordLimit) return std::nullopt;
  return parse_pending_record(*text);
}

// `create-ab12.json` gets `.create-ab12.lock`. The leading dot and the other extension keep lock
// files out of what records_of_kind() picks up.
fs::path lock_file_of(const fs::path& record_file) {
  return record_file.parent_path() / ("." + record_file.stem().string() + ".lock");
}

// Every readable record of one command's kind in the records folder, with its file.
std::vector<std::pair<fs::path, PendingRecord>> records_of_kind(const fs::path& folder, const std::string& kind) {
  // The records are read without their locks, so they may change or go right after; whoever acts
  // on one has to lock it and read it again. A folder that cannot be read ends the listing early
  // without an error, and files that do not parse are skipped.
  std::vector<std::pair<fs::path, PendingRecord>> out;
  const std::string prefix = kind + "-";
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".json")) continue;
    if (auto r = read_record(it->path())) out.emplace_back(it->path(), std::move(*r));
  }
  return out;
}

}  // namespace

// Both sides are resolved before they are compared, so a root reached through a link still
// matches. A file outside the root, or the root itself, keeps its full resolved path.
std::string pending_path_text(const fs::path& root, const fs::path& file) {
  const fs::path resolved = resolved_path(file);
  auto rel = relative_below(resolved, resolved_path(root));
  return path_text(rel && !rel->empty() ? *rel : resolved);
}

// Only the folder is resolved, not the last part. For a link `draft.json` to `flows/a.json` this
// gives `draft.json`, where pending_path_text() gives `flows/a.json`. A path without a last name
// of its own, such as one ending in `..`, has nothing to keep and is resolved whole.
std::string pending_name_text(const fs::path& root, const fs::path& file) {
  std::error_code ec;
  const fs::path whole = fs::absolute(file, ec);
  const fs::path last = whole.filename();
  if (ec || last.empty() || last == "." || last == "..") return pending_path_text(root, file);
  // Its folder resolved as pending_path_text resolves it, so that the two agree once it is gone.
  const fs::path named = resolved_path(whole.parent_path()) / last;
  auto rel = relative_below(named, resolved_path(root));
  return path_text(rel && !rel->empty() ? *rel : named);
}

std::string run_again_to_finish(std::string_view command) {
  return "Run `" + std::string(command) + "` again to finish; it will not create a second one.";
}

// Without a status the outcome is unknown unless the request is marked unsent, so the answer is
// false. A 404 gives true, a 502 false.
bool request_made_nothing(const AppError& error) {
  if (error.sent == RequestSent::unsent) return true;
  return error.http_status && *error.http_status >= 400 && *error.http_status <= 499;
}

// A file that cannot be opened or read still gives a SourceFile, with the reason in `error_`; only
// a failed lock is returned as an error. On those returns the destructor of `out` closes the
// descriptor.
Result<SourceFile> SourceFile::open(const fs::path& path, std::string_view command, std::string_view shown,
                                    std::string_view scope) {
  SourceFile out;
  // Not blocking on a FIFO someone named as the file.
  out.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (out.fd_ < 0) {
    out.error_ = ReadFailure{std::strerror(errno)};
    return out;
  }
  // flock is advisory: it stops other runs that take it, not an editor, which can still change the
  // file during the request. keep_edit() exists for that case.
  if (::flock(out.fd_, LOCK_EX | LOCK_NB) != 0) {
    const int cause = errno;
    if (cause == EWOULDBLOCK) return another_run(command, shown, scope);
    return AppError::validation(scope, "Failed to lock " + path_text(path) + ": " + std::strerror(cause));
  }
  // Read through the locked descriptor and not by path, so the bytes are those of the locked file
  // even if another one was renamed into its place.
  auto text = read_utf8_open_file(out.fd_);
  if (text) out.bytes_ = std::move(text).value();
  else out.error_ = text.error();
  return out;
}

// The source is left with -1, so that only one object closes the descriptor; a second close could
// hit an unrelated file that was given the same number.
SourceFile::SourceFile(SourceFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), bytes_(std::move(other.bytes_)), error_(std::move(other.error_)) {}

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    bytes_ = std::move(other.bytes_);
    error_ = std::move(other.error_);
  }
  return *this;
}

SourceFile::~SourceFile() {
  if (fd_ >= 0) ::close(fd_);
}

PendingRequest::Held::Held(Held&& other) noexcept
    : file(std::move(other.file)), lock_file(std::move(other.lock_file)), fd(std::exchange(other.fd, -1)) {}

// Assigning over a held lock gives it up first. `moved_from_ = Held()` relies on this to let a
// lock go.
PendingRequest::Held& PendingRequest::Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    release();
    file = std::move(other.file);
    lock_file = std::move(other.lock_file);
    fd = std::exchange(other.fd, -1);
  }
  return *this;
}

// The unlink must come before the close. The other way round, a second run could lock the file in
// between and then lose its name, and a third would lock a fresh file beside it. The record itself
// is left alone, and a second call does nothing.
void PendingRequest::Held::release() {
  if (fd < 0) return;
  ::unlink(lock_file.c_str());
  ::close(fd);
  fd = -1;
}

Result<PendingRequest> PendingRequest::open(const fs::path& root, std::string_view kind, const fs::path& file,
                                            PendingRecord fresh, SourceFile source, std::string_view shown,
                                            std::string_view command) {
  PendingRequest out;
  out.source_ = std::move(source);
  out.kind_ = std::string(kind);
  out.record_ = std::move(fresh);
  out.record_.path = pending_path_text(root, file);
  // The two texts differ when the file was named through a link. Otherwise `spelled_` stays empty
  // and `names` is left as `fresh` has it.
  if (std::string name = pending_name_text(root, file); name != out.record_.path) {
    out.spelled_ = name;
    out.record_.names = {std::move(name)};
  }
  // The detail is added only when there is one, so a create's key is just instance and path.
  // Changing how this text is put together changes the file names, and records already on disk
  // would no longer be found under their key.
  const std::string key = out.record_.instance + "\n" + out.record_.path +
                          (out.record_.detail.empty() ? "" : "\n" + out.record_.detail);
  const fs::path dir = root / ".n8n" / "pending";
  out.held_.file = dir / (std::string(kind) + "-" + sha256_hex(key).substr(0, 32) + ".json");
  out.held_.lock_file = lock_file_of(out.held_.file);
  out.earlier_file_ = out.held_.file;

  std::error_code ec;
  fs::create_directories(dir, ec);
  // Owner-only, as its records are: they name the drafts and credentials being made.
  if (!ec) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return AppError::validation(command, "Failed to create " + path_text(dir) + ": " + ec.message());
  // Taken before any record is read, so that no other run of the same key can write or end it
  // between the reading and the decision.
  TRY(out.held_.fd, take_lock(out.held_.lock_file, another_run(out.record_.command, shown, command), command));

  // Nothing of this instance is read or taken up while the request waits on another.
  if ((out.elsewhere_ = out.of_another_instance())) return out;
  // symlink_status() does not follow links, so even a dangling link counts as something under the
  // name and is set aside below. The search for a moved record runs only when nothing is there.
  if (!fs::exists(fs::symlink_status(out.held_.file, ec))) {
    CHECK_OK(out.take_up_moved(root, file, shown, command));
    return out;
  }
  // Anything under the record's name that is not this request's own record is never trusted.
  auto earlier = read_record(out.held_.file);
  if (earlier && earlier->command == out.record_.command && earlier->instance == out.record_.instance &&
      earlier->path == out.record_.path) {
    out.earlier_ = std::move(earlier);
  } else {
    // The file stays on disk for now. The next write() replaces it, or done() removes it.
    out.set_aside_ = true;
  }
  return out;
}

// Finds a record stored under a different key, checks it by `belongs`, locks it and makes it
// `earlier_`. Finding none is a success that leaves `earlier_` empty.
Status PendingRequest::take_up_moved(const fs::path& root, const fs::path& file, std::string_view shown,
                                     std::string_view command) {
  const bool here = path_exists(file);
  auto belongs = [&](const PendingRecord& r) {
    if (r.command != record_.command || r.instance != record_.instance || !same_detail(r)) return false;
    // This file's own record, left under the key of an earlier version, or of the node under
    // its old name.
    if (r.path == record_.path) return true;
    // Stored paths are relative to the root when the file lay below it and absolute otherwise, as
    // pending_path_text() writes them.
    const fs::path named = fs::path(r.path).is_absolute() ? fs::path(r.path) : root / r.path;
    const bool named_there = path_exists(named);
    // A name that is gone, and that was a link to the file the record names, gone as well: the
    // run the record finishes removed both.
    if (!here && !named_there && std::find(r.names.begin(), r.names.end(), record_.path) != r.names.end())
      return true;
    // The same name, or (create) the same draft by its own id, whatever it is named now.
    const bool same_name = !record_.name.empty() && r.name == record_.name;
    const bool same_draft = record_.detail.empty() && !record_.sent_id.empty() && r.sent_id == record_.sent_id;
    if (!same_name && !same_draft) return false;
    // If `a.json` was renamed to `b.json`, the recorded file is gone and the record follows the
    // new name. If `b.json` is a copy, `a.json` is still there and is another file, so the record
    // stays with it; only a second name of the same file passes the test below.
    if (!named_there) return true;
    std::error_code ec;
    return here && fs::equivalent(named, file, ec);
  };
  std::optional<fs::path> found;
  for (const auto& [record_file, r] : records_of_kind(held_.file.parent_path(), kind_)) {
    if (!belongs(r)) continue;
    if (found) return {};  // two: neither is known to be this file's
    found = record_file;
  }
  if (!found) return {};
  // Until it is handed to `moved_from_`, this local owns the old record's lock, so the early
  // return below frees it and leaves the record in place.
  Held moved;
  moved.file = *found;
  moved.lock_file = lock_file_of(*found);
  TRY(moved.fd, take_lock(moved.lock_file, another_run(record_.command, shown, command), command));
  // Read again under its lock: the run that held it may have ended it.
  auto r = read_record(moved.file);
  if (!r || !belongs(*r)) return {};
  // resume() copies this record whole, so the path has to be the current one before that, or the
  // old name would be written back.
  r->path = record_.path;
  earlier_ = std::move(r);
  earlier_file_ = moved.file;
  moved_from_ = std::move(moved);
  return {};
}

// The instance is part of the digest, so such a record has a different file name and only a scan
// of the folder finds it. Both the resolved path and this run's own spelling are compared, the
// latter for a link whose target is gone.
std::optional<PendingRecord> PendingRequest::of_another_instance() const {
  auto names_this = [&](const std::string& path) {
    return path == record_.path || (!spelled_.empty() && path == spelled_);
  };
  for (auto& [record_file, r] : records_of_kind(held_.file.parent_path(), kind_)) {
    if (r.command != record_.command || r.instance == record_.instance || !same_detail(r)) continue;
    if (names_this(r.path) || std::any_of(r.names.begin(), r.names.end(), names_this)) return std::move(r);
  }
  return std::nullopt;
}

// Two create records agree at once, as both details are empty. The second test is for renamed
// nodes and needs a `sent_id`; another header of the same node is a different request.
bool PendingRequest::same_detail(const PendingRecord& r) const {
  if (r.detail == record_.detail) return true;
  // A node keeps its id through a rename: the same node, and the same header of it.
  return !record_.detail.empty() && !record_.sent_id.empty() && r.sent_id == record_.sent_id &&
         r.header == record_.header;
}

PendingRequest::PendingRequest(PendingRequest&& other) noexcept = default;
PendingRequest& PendingRequest::operator=(PendingRequest&& other) noexcept = default;
// Destruction frees the locks but leaves the record file, which is how an unfinished request stays
// visible to the next run.
PendingRequest::~PendingRequest() = default;

std::optional<std::string> PendingRequest::set_aside_note() const {
  if (!set_aside_) return std::nullopt;
  return "Ignored a pending record that belongs to another run: " + path_text(earlier_file_) + ".";
}

void PendingRequest::resume() {
  if (!earlier_) return;
  // The earlier hash, name, listing and id replace this run's own; only its spelling of the file
  // is added, once.
  record_ = *earlier_;
  if (!spelled_.empty() && std::find(record_.names.begin(), record_.names.end(), spelled_) == record_.names.end())
    record_.names.push_back(spelled_);
}

// Unlike resume(), this keeps the path, hash and `sent_id` of this run. It changes only memory, so
// it has to come before begin() writes the record.
void PendingRequest::same_request_as_earlier(std::string made_from) {
  if (!earlier_) return;
  record_.name = earlier_->name;
  record_.header = earlier_->header;
  record_.type = earlier_->type;
  record_.made_from = std::move(made_from);
}

// With `earlier_` gone, listed_since(), made_meanwhile() and settled_listing() act as if no
// earlier run had existed.
void PendingRequest::set_aside() {
  if (!earlier_) return;
  earlier_.reset();
  set_aside_ = true;
  // A record taken up from another name stays where it is, for what it is worth to its own run.
  moved_from_ = Held();
}

namespace {

// The ids of `listed_now` that `before` does not hold, each once.
std::vector<std::string> new_ids(const std::vector<std::string>& before, const std::vector<std::string>& listed_now) {
  std::vector<std::string> out;
  for (const auto& id : listed_now)
    if (std::find(before.begin(), before.end(), id) == before.end() && std::find(out.begin(), out.end(), id) == out.end())
      out.push_back(id);
  return out;
}

}  // namespace

std::vector<std::string> PendingRequest::listed_since(const std::vector<std::string>& listed_now) const {
  if (!earlier_) return {};
  return new_ids(earlier_->listed.value_or(std::vector<std::string>{}), listed_now);
}

std::optional<std::string> PendingRequest::made_meanwhile(
    const std::vector<std::string>& listed_now, const std::function<bool(const std::string&)>& tracked) const {
  if (!earlier_ || earlier_->id || !earlier_->listed) return std::nullopt;
  // The listing before the request holds every id a file here tracked then under the name: only
  // those are another's for sure. Tracked now tells only between several.
  const std::vector<std::string> made = new_ids(*earlier_->listed, listed_now);
  // Say the earlier listing was {1}. Now {1, 7} gives 7 even if a file tracks it; {1, 7, 8} with 8
  // tracked gives 7; with neither tracked the choice is open and the result is none.
  if (made.size() == 1) return made[0];
  std::optional<std::string> untracked;
  for (const auto& id : made) {
    if (tracked(id)) continue;
    if (untracked) return std::nullopt;
    untracked = id;
  }
  return untracked;
}

Result<std::vector<std::string>> PendingRequest::settled_listing(
    std::vector<std::string> listed, const std::function<Result<std::vector<std::string>>()>& list,
    const Clock& clock, std::chrono::milliseconds timeout,
    const std::function<void(const std::string& line)>& waiting) const {
  if (!earlier_ || earlier_->id || !earlier_->listed || !earlier_->sent_at) return listed;
  const auto shows = [&] { return !new_ids(*earlier_->listed, listed).empty(); };
  const Instant start = clock.now();
  // With a timeout of 30 s and a request sent 12.4 s ago, 17600 ms are left, and the message
  // rounds that up to 18 s.
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(start - *earlier_->sent_at);
  const auto left = since.count() < 0 ? timeout : timeout - since;
  if (left.count() <= 0 || shows()) return listed;
  waiting("Waiting up to " + std::to_string((left.count() + 999) / 1000) + " s for the interrupted " + kind_ +
          "'s request to settle…");
  // A fixed deadline, so the time that the listings take counts towards the wait.
  const Instant until = start + left;
  constexpr std::chrono::milliseconds kEvery{500};
  for (Instant now = start; now < until;) {
    // The rest is rounded up: 0.3 ms becomes a sleep of 1 ms, where rounding down would give 0 and
    // a busy loop. As the clock is read only after the listing, a final listing follows the last
    // sleep.
    clock.sleep(std::min(kEvery, std::chrono::ceil<std::chrono::milliseconds>(until - now)));
    // `shows` refers to `listed`, so it judges the new listing. A listing that fails ends the wait
    // with its error, and the record is untouched.
    TRY(listed, list());
    if (shows()) break;
    now = clock.now();
  }
  return listed;
}

// If the write fails, the record under the old name and its lock are kept, so a later run can
// still find it. On success the old record is removed while its lock is still held.
Status PendingRequest::write(std::string_view command) {
  if (auto written = write_text_file(held_.file, pending_record_text(record_), 0600); !written)
    return AppError::validation(command, "Failed to write " + path_text(held_.file) + ": " + written.error());
  // The record under the file's old name goes only once this one stands in its place.
  if (moved_from_.held()) {
    std::error_code ec;
    remove_file(moved_from_.file, ec);
    moved_from_ = Held();
  }
  return {};
}

// `record_` may carry an id or a kept edit from resume(), and an id would make an unanswered
// request look answered. This write has to succeed before the request leaves, since a run cut off
// after that is known only by this record.
Status PendingRequest::begin(std::optional<std::vector<std::string>> listed, Instant sent_at,
                             std::string_view command) {
  record_.id.reset();
  record_.keep_edit = false;
  record_.listed = std::move(listed);
  record_.sent_at = sent_at;
  return write(command);
}

AppError PendingRequest::unanswered(AppError error, std::string_view noun, std::string again) {
  if (request_made_nothing(error)) {
    done();
    return error;
  }
  return said_may_have_changed(std::move(error), "The " + std::string(noun), "created on the server")
      .with_hint(std::move(again));
}

AppError PendingRequest::not_looked_for(AppError error, std::string_view noun, std::string again) const {
  error.message = "The interrupted " + kind_ + "'s record is kept: looking for the " + std::string(noun) +
                  " it may have made failed: " + error.message;
  return std::move(error).with_hint(std::move(again));
}

// The error names the id because the record on disk may not hold it, and then the message is where
// the user can read it.
Status PendingRequest::record_answer(std::string_view noun, std::string_view command, std::string hint) {
  if (auto written = write(command); !written.ok()) {
    AppError error = std::move(written).error();
    error.message = "recording it failed: " + error.message;
    return said_after_change(std::move(error),
                             "Created " + std::string(noun) + " `" + record_.id.value_or("") + "` on the server")
        .with_hint(std::move(hint));
  }
  return {};
}

// The crash points lie on either side of the write: a run stopped at the first leaves a record
// without the id, one stopped at the second leaves it with the id.
Status PendingRequest::answered(const std::string& id, std::string_view noun, std::string_view command,
                                std::string hint) {
  crash_point(kind_ + "-answered");
  record_.id = id;
  CHECK_OK(record_answer(noun, command, std::move(hint)));
  crash_point(kind_ + "-recorded");
  return {};
}

// The id is set after resume(), which replaces the whole record and would otherwise wipe it.
Status PendingRequest::found(const std::string& id, std::string_view noun, std::string_view command,
                             std::string hint) {
  resume();
  record_.id = id;
  return record_answer(noun, command, std::move(hint));
}

// The first edit kept decides the hash; a later call, or one on a resumed record that already
// keeps an edit, writes nothing.
Status PendingRequest::keep_edit(std::string hash, std::string_view command) {
  if (record_.keep_edit) return {};
  record_.keep_edit = true;
  record_.hash = std::move(hash);
  return write(command);
}

void PendingRequest::done() {
  std::error_code ec;
  remove_file(held_.file, ec);
  // Still held here means that no write() has replaced the old record, so it has to go too, or the
  // next run would take it up again. After set_aside() nothing is held, and that record stays.
  if (moved_from_.held()) remove_file(moved_from_.file, ec);
}
