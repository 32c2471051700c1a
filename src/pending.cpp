#include "pending.h"

#include <system_error>

#include "canonical.h"
#include "error.h"
#include "fsutil.h"
#include "json.h"

namespace fs = std::filesystem;

fs::path pending_record_path(const fs::path& root, std::string_view kind, std::string_view key) {
  return root / ".n8n" / "pending" / (std::string(kind) + "-" + sha256_hex(key).substr(0, 32) + ".json");
}

std::optional<PendingRecord> read_pending_record(const fs::path& file) {
  auto text = read_text_file(file);
  if (!text) return std::nullopt;
  auto value = parse_json(*text);
  if (!value || !value->is_object()) return std::nullopt;
  PendingRecord r;
  auto command = json_string_field(*value, "command"), path = json_string_field(*value, "path"),
       hash = json_string_field(*value, "hash"), instance = json_string_field(*value, "instance");
  if (!command || !path || !hash || !instance) return std::nullopt;
  r.command = *command;
  r.path = *path;
  r.hash = *hash;
  r.instance = *instance;
  r.id = json_string_field(*value, "id");
  r.keep_edit = json_bool_field(*value, "keep_edit").value_or(false);
  return r;
}

Status write_pending_record(const fs::path& file, const PendingRecord& r, std::string_view command) {
  Json value = Json::object();
  value["command"] = r.command;
  value["path"] = r.path;
  value["hash"] = r.hash;
  value["instance"] = r.instance;
  value["id"] = json_or_null(r.id);
  value["keep_edit"] = r.keep_edit;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return AppError::validation(command, "Failed to create " + path_text(file.parent_path()) + ": " + ec.message());
  if (auto written = write_text_file(file, compact_json(value) + "\n", 0600); !written)
    return AppError::validation(command, "Failed to write " + path_text(file) + ": " + written.error());
  return {};
}

void remove_pending_record(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}
