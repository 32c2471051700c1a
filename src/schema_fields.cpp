// The output-field catalogue as the schema reads it: each leaf row names the keys of its JSON
// data, their type texts and, for an array of other than objects, its element type; for the rows
// of a listing, the keys of each row. Fixed text, never derived from the records the commands print.
#include <string>
#include <utility>

#include "schema.h"

namespace {

void collect_paths(const CommandSpec& command, const std::string& path, std::vector<std::string>& out) {
  for (const auto& sub : command.subcommands) {
    const std::string sub_path = path.empty() ? sub.name : path + " " + sub.name;
    if (!sub.output_fields.empty()) out.push_back(sub_path);
    collect_paths(sub, sub_path, out);
  }
}

// An array of objects whose members are catalogued (a listing's rows) says so in its "items":
// {"type": "object", "output_fields": [...]}, each element described as the entry's own fields;
// an object whose members are catalogued lists them in its own "output_fields". What an object
// holds beyond them is said in its "additional_members", an array's elements' in its "items".
Json field_json(const OutputField& f);

Json fields_json(const std::vector<OutputField>& fields) {
  Json out = Json::array();
  for (const auto& f : fields) out.push_back(field_json(f));
  return out;
}

Json field_json(const OutputField& f) {
  Json field = Json::object();
  field["name"] = std::string(f.name);
  field["type"] = std::string(f.type);
  if (!f.values.empty()) {
    Json values = Json::array();
    for (auto v : f.values) values.push_back(std::string(v));
    field["enum"] = std::move(values);
  }
  const bool array = f.type.starts_with("array");
  if (array && (!f.items.empty() || !f.members.empty() || !f.more.empty())) {
    Json items = Json{{"type", f.items.empty() ? std::string("object") : std::string(f.items)}};
    if (!f.members.empty()) items["output_fields"] = fields_json(f.members);
    if (!f.more.empty()) items["additional_members"] = std::string(f.more);
    field["items"] = std::move(items);
    return field;
  }
  if (!f.members.empty()) field["output_fields"] = fields_json(f.members);
  if (!f.more.empty()) field["additional_members"] = std::string(f.more);
  return field;
}

}  // namespace

Json output_fields_json(const CommandSpec& command) { return fields_json(command.output_fields); }

Json error_details_json(const CommandSpec& command) {
  return command.error_details ? field_json(*command.error_details) : Json();
}

Json command_output_fields(std::string_view path) {
  const CommandSpec* leaf = find_leaf_command(path);
  return leaf ? output_fields_json(*leaf) : Json::array();
}

std::vector<std::string_view> catalogued_command_paths() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> out;
    collect_paths(root_command(), "", out);
    return out;
  }();
  return {paths.begin(), paths.end()};
}
