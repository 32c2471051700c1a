/*
 * Keeps one JSON record per draft id that maps an instance to the workflow id created there. A
 * note reads the record, sets its own instance and rewrites the whole file, so what was noted for
 * other instances is carried over. A missing, oversized or foreign record reads as an empty map,
 * and the next note replaces it.
 */
#include "created_drafts.h"

#include <system_error>

#include "canonical.h"
#include "json.h"

namespace fs = std::filesystem;

namespace {

// Records are small; anything larger is no record of ours.
constexpr std::size_t kRecordLimit = 64 * 1024;

// Hashing gives a name of fixed length with no path separators, whatever characters the draft id
// holds.
fs::path record_file(const fs::path& root, std::string_view draft_id) {
  return root / ".n8n" / "created" / (sha256_hex(draft_id).substr(0, 32) + ".json");
}

}  // namespace

std::map<std::string, std::string> workflows_created_from(const fs::path& root, std::string_view draft_id) {
  std::map<std::string, std::string> out;
  if (draft_id.empty()) return out;
  auto text = read_text_file_head(record_file(root, draft_id), kRecordLimit);
  if (!text || text->size() > kRecordLimit) return out;
  auto value = parse_json(*text);
  // Another draft id of the same digest is not this one.
  if (!value || !value->is_object() || json_string_field(*value, "draft_id") != draft_id) return out;
  const Json* made = json_object_field(*value, "workflows");
  if (!made) return out;
  // A value that is not a string is skipped; the other instances still count.
  for (const auto& [instance, id] : made->items())
    if (id.is_string()) out[instance] = id.get<std::string>();
  return out;
}

TextStatus note_created_draft(const fs::path& root, std::string_view draft_id, std::string_view instance,
                              std::string_view workflow_id) {
  if (draft_id.empty()) return {};
  auto made = workflows_created_from(root, draft_id);
  // A second create on the same instance replaces the id noted before.
  made[std::string(instance)] = std::string(workflow_id);
  Json value = Json::object();
  value["draft_id"] = std::string(draft_id);
  value["workflows"] = Json::object();
  for (const auto& [alias, id] : made) value["workflows"][alias] = id;
  const fs::path file = record_file(root, draft_id);
  std::error_code ec;
  create_private_folder(file.parent_path(), ec);
  if (ec) return fail(ec.message());
  return write_text_file(file, compact_json(value) + "\n", 0600);
}
