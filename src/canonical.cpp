/*
 * Reduces workflow JSON to a fixed set of members with sorted keys, so that two documents
 * differing only in key order or in members outside that set give the same text. One path builds a
 * new JSON tree, the other writes the compact text directly. Both take their members from one
 * table, which also decides what is reported as dropped. The rest turns text into a SHA-256 name
 * and checks whether an item already has the needed members.
 */
#include "canonical.h"

#include <algorithm>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include <openssl/evp.h>

namespace {

// Keys sorted at every depth. From a value not needed afterwards (an rvalue) the values are
// moved, not copied.
template <class J>
Json sorted(J&& value) {
  constexpr bool take = !std::is_lvalue_reference_v<J>;
  // decltype(auto) keeps the reference kind, so the recursive call deduces the same `take` at
  // every depth. Returning by value would copy each subtree on the way down.
  auto pass = [](auto& v) -> decltype(auto) {
    if constexpr (take) return std::move(v);
    else return static_cast<const Json&>(v);
  };
  if (value.is_array()) {
    Json out = Json::array();
    for (auto& el : value) out.push_back(sorted(pass(el)));
    return out;
  }
  if (!value.is_object()) return pass(value);
  auto& map = value.template get_ref<std::conditional_t<take, Json::object_t&, const Json::object_t&>>();
  using Entry = std::remove_reference_t<decltype(*map.begin())>;
  // Pointers are sorted, not the entries, so the source object keeps its order and its values can
  // still be moved out one by one below.
  std::vector<Entry*> entries;
  entries.reserve(map.size());
  for (auto& e : map) entries.push_back(&e);
  std::stable_sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) { return a->first < b->first; });
  Json out = Json::object();
  auto& out_map = out.get_ref<Json::object_t&>();
  out_map.reserve(entries.size());
  // Appends without looking the key up: the keys come from one object, so none repeats.
  for (Entry* e : entries) out_map.emplace_back(e->first, sorted(pass(e->second)));
  return out;
}

// Writes `value` as sorted() would hold it, in compact text, leaving out the members named
// in `skip` at its own level.
void append_sorted_compact(std::string& out, const Json& value, std::initializer_list<std::string_view> skip = {}) {
  if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& el : value) {
      if (!first) out += ',';
      first = false;
      // `skip` is not handed down, so a member of that name deeper in the value is still written.
      append_sorted_compact(out, el);
    }
    out += ']';
    return;
  }
  if (!value.is_object()) {
    append_compact_json(out, value);
    return;
  }
  const auto& map = value.get_ref<const Json::object_t&>();
  using Entry = Json::object_t::value_type;
  auto by_key = [](const Entry& a, const Entry& b) { return a.first < b.first; };
  auto write = [&out](const Entry& e, bool first) {
    if (!first) out += ',';
    append_json_string(out, e.first);
    out += ':';
    append_sorted_compact(out, e.second);
  };
  out += '{';
  // A file this program wrote has its keys sorted already: then nothing needs sorting.
  if (skip.size() == 0 && std::is_sorted(map.begin(), map.end(), by_key)) {
    for (std::size_t i = 0; i < map.size(); ++i) write(map.begin()[i], i == 0);
  } else {
    std::vector<const Entry*> entries;
    entries.reserve(map.size());
    for (const auto& e : map)
      if (std::find(skip.begin(), skip.end(), e.first) == skip.end()) entries.push_back(&e);
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry* a, const Entry* b) { return by_key(*a, *b); });
    for (std::size_t i = 0; i < entries.size(); ++i) write(*entries[i], i == 0);
  }
  out += '}';
}

// The order here is the order of the top-level members in the result; keys are sorted only below
// that level. Reordering or extending the table changes the compact text, and with it any hash
// taken of that text.
constexpr const char* kCanonicalMembers[] = {"id", "name", "active", "tags", "settings", "nodes", "connections"};

}  // namespace

Json sort_json_keys(const Json& value) { return sorted(value); }
Json canonical_json_value(const Json& value) { return sorted(value); }

namespace {

template <class Doc>
Result<Json> canonical_from(Doc&& value) {
  if (!value.is_object()) return AppError::validation("validate", "Workflow payload must be a JSON object.");
  Json out = Json::object();
  for (const char* key : kCanonicalMembers) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    Json member;
    // Both callers pass a named parameter, so Doc is a reference either way and constness decides:
    // a const document is copied, the other has its listed members moved out and must not be read
    // afterwards.
    if constexpr (std::is_const_v<std::remove_reference_t<Doc>>) member = sorted(*it);
    else member = sorted(std::move(*it));
    if (std::string_view(key) == "tags" && member.is_array()) {
      // The server stamps tags with its own bookkeeping times; they are not part of the workflow.
      for (auto& tag : member) {
        if (!tag.is_object()) continue;
        tag.erase("createdAt");
        tag.erase("updatedAt");
      }
    }
    out[key] = std::move(member);
  }
  return out;
}

}  // namespace

Result<Json> canonical_workflow(const Json& value) { return canonical_from(value); }
Result<Json> canonical_workflow(Json&& value) { return canonical_from(value); }

// Must stay in step with canonical_from(), whose result this writes without building it.
// {"name":"b","x":1,"id":"7"} gives {"id":"7","name":"b"}: table order, `x` left out, absent
// members skipped rather than written as null.
Result<std::string> canonical_workflow_compact(const Json& value) {
  if (!value.is_object()) return AppError::validation("validate", "Workflow payload must be a JSON object.");
  std::string out = "{";
  bool first = true;
  for (const char* key : kCanonicalMembers) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (!first) out += ',';
    first = false;
    append_json_string(out, key);
    out += ':';
    if (std::string_view(key) != "tags" || !it->is_array()) {
      append_sorted_compact(out, *it);
      continue;
    }
    out += '[';
    for (std::size_t i = 0; i < it->size(); ++i) {
      if (i) out += ',';
      append_sorted_compact(out, (*it)[i], {"createdAt", "updatedAt"});
    }
    out += ']';
  }
  out += '}';
  return out;
}

std::vector<std::string> dropped_workflow_members(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_object()) return out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const Json& member = it.value();
    // Null, {} and [] carry nothing worth reporting, but false, 0 and "" do count:
    // {"id":"1","a":{},"b":false} reports just `b`.
    if (member.is_null() || ((member.is_object() || member.is_array()) && member.empty())) continue;
    bool kept = false;
    for (const char* key : kCanonicalMembers) kept = kept || it.key() == key;
    if (!kept) out.push_back(it.key());
  }
  return out;
}

std::vector<std::string> dropped_members_in_text(std::string_view bytes) {
  auto document = parse_utf8_json(bytes);
  // Text that does not parse gives the same empty list as text that loses nothing.
  if (!document) return {};
  return dropped_workflow_members(*document);
}

std::string dropped_members_note(const std::vector<std::string>& members, std::string_view path,
                                 std::string_view backup) {
  if (members.empty()) return "";
  std::string names;
  for (const auto& m : members) names += (names.empty() ? "`" : ", `") + m + "`";
  std::string line = "Dropped " + names + " from " + std::string(path) +
                     ": the repository keeps only the members the server takes back.";
  if (!backup.empty()) line += " The file as it was is kept at " + std::string(backup) + ".";
  return line + "\n";
}

bool holds_canonical_members(const Json& item) {
  if (!item.is_object() || item.contains("data")) return false;
  // A null `kind` asks for presence alone, so `active` may hold any value, null included.
  auto has = [&](const char* key, bool (Json::*kind)() const noexcept) {
    auto it = item.find(key);
    return it != item.end() && (!kind || ((*it).*kind)());
  };
  return has("id", nullptr) && has("name", nullptr) && has("active", nullptr) && has("tags", &Json::is_array) &&
         has("settings", &Json::is_object) && has("nodes", &Json::is_array) && has("connections", &Json::is_object);
}

// The bytes are hashed as given, so spacing and key order count.
std::string compact_text_hash(std::string_view compact) { return "sha256:" + sha256_hex(compact); }

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High half of the byte first: 0x3f becomes "3f", and the 32-byte digest 64 characters.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

Result<std::string> canonical_workflow_hash(const Json& value) {
  return compact_text_hash(compact_json(value));
}

Result<std::string> pretty_json_text(const Json& value) {
  std::string out = pretty_json(value);
  out += '\n';
  return out;
}
