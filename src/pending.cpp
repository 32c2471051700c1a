#include "pending.h"

#include <system_error>

#include "canonical.h"
#include "crash_point.h"
#include "error.h"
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
  return compact_json(value) + "\n";
}

PendingRequest PendingRequest::open(const fs::path& root, std::string_view kind, std::string_view key,
                                    PendingRecord fresh) {
  PendingRequest out;
  out.file_ = root / ".n8n" / "pending" / (std::string(kind) + "-" + sha256_hex(key).substr(0, 32) + ".json");
  out.kind_ = std::string(kind);
  out.record_ = std::move(fresh);
  std::error_code ec;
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

std::optional<std::string> PendingRequest::set_aside_note() const {
  if (!set_aside_) return std::nullopt;
  return "Ignored a pending record that belongs to another run: " + path_text(file_) + ".";
}

std::optional<std::string> PendingRequest::resumable_id(const std::optional<std::string>& hash_now) const {
  if (!earlier_ || !earlier_->id) return std::nullopt;
  if (!hash_now || earlier_->keep_edit || *hash_now == earlier_->hash) return earlier_->id;
  return std::nullopt;
}

void PendingRequest::resume() {
  if (earlier_) record_ = *earlier_;
}

Status PendingRequest::write(std::string_view command) const {
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) return AppError::validation(command, "Failed to create " + path_text(file_.parent_path()) + ": " + ec.message());
  if (auto written = write_text_file(file_, pending_record_text(record_), 0600); !written)
    return AppError::validation(command, "Failed to write " + path_text(file_) + ": " + written.error());
  return {};
}

Status PendingRequest::begin(std::string_view command) {
  record_.id.reset();
  record_.keep_edit = false;
  return write(command);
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

Status PendingRequest::rehash(std::string hash, std::string_view noun, std::string_view command, std::string hint) {
  record_.hash = std::move(hash);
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
  fs::remove(file_, ec);
}
