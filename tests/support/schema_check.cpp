/*
 * Checks what a wflo run printed against the document that `wflo schema` is built from. The
 * document is compiled once into a tree of descriptions for each command, and is kept for the life
 * of the process because the tree points into it. A check looks up the command's entry by its
 * path, picks the JSON envelopes out of standard output and the error line out of standard error,
 * and walks each value beside its description. Problems gather as texts in one list, which the
 * last function turns into test failures.
 */
#include "support/schema_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <variant>

#include "cli.h"
#include "cli_table.h"
#include "json.h"
#include "schema.h"

namespace schema_check {
namespace {

// One member's description, compiled from a finished field of the document.
struct Described {
  // With no types listed, nothing but a null can pass, and that only when `nullable` is set.
  std::set<std::string> types;
  bool nullable = false;
  // Points into the schema document, so a description must not outlive the JSON it was compiled
  // from.
  const Json* values = nullptr;  // the enum, where there is one
  std::map<std::string, Described, std::less<>> members;
  bool open = false;  // members beyond `members` are allowed
  // A pointer, since the struct cannot contain itself; null means the elements are not checked.
  std::shared_ptr<Described> items;
};

// Declared ahead because the two compile functions call each other, one level of nesting at a
// time.
Described compile_members(const Json& holder);

Described compile(const Json& field) {
  Described d;
  if (field.contains("type")) {
    // A type is one name or an array of names: "string" gives one entry in the set, ["string",
    // "integer"] gives two.
    const Json& type = field["type"];
    if (type.is_string()) d.types.insert(type.get<std::string>());
    else
      for (const auto& t : type) d.types.insert(t.get<std::string>());
  }
  d.nullable = field.value("nullable", false);
  // This keeps an address, so `field` has to be a node of the lasting document and not a temporary
  // copy.
  if (field.contains("enum")) d.values = &field["enum"];
  // Only the members and the open flag are taken over; the "object" type that compile_members sets
  // would be wrong for a string or an array.
  const Described members = compile_members(field);
  d.members = members.members;
  d.open = members.open;
  if (field.contains("items") && field["items"].is_object())
    d.items = std::make_shared<Described>(compile(field["items"]));
  return d;
}

// The members an object (a field, an array's items, an entry) lists under "output_fields".
Described compile_members(const Json& holder) {
  Described d;
  d.types = {"object"};
  if (holder.contains("output_fields") && holder["output_fields"].is_array())
    for (const auto& member : holder["output_fields"]) d.members.emplace(member["name"].get<std::string>(), compile(member));
  // The presence of the key is what counts; its value is not read.
  d.open = holder.contains("additional_members");
  return d;
}

struct Entry {
  bool prints_data = false;  // the entry lists output_fields
  Described data;
  // Empty when the entry describes none; `details` in an error line is then a problem in itself.
  std::optional<Described> error_details;
};

struct Document {
  // Initialised before the constructor's body runs, which compiles descriptions that point into
  // it.
  Json doc = build_schema_document(root_command());
  // std::less<> allows a lookup by string_view without building a string.
  std::map<std::string, Entry, std::less<>> commands;
  Described error;  // the members of the error line's "error" object, `details` left out
  std::set<std::string> required;
  std::set<std::string> kinds;
  // Keyed by address: a lookup succeeds only with a pointer to a node of the command table walked
  // here.
  std::map<const CommandSpec*, std::string> paths;

  Document() {
    for (const auto& entry : doc["commands"]) {
      Entry c{entry.contains("output_fields"), compile_members(entry), std::nullopt};
      if (entry.contains("error_details")) c.error_details = compile(entry["error_details"]);
      commands.emplace(entry["name"].get<std::string>(), std::move(c));
    }
    const Json& line = doc["error_line"]["output_fields"];
    for (const auto& outer : line)
      if (outer["name"] == "error") error = compile_members(outer);
    // Collects the required names one level down, inside the line's outer members, for
    // check_error_line to look for.
    for (const auto& outer : line)
      for (const auto& m : outer.value("output_fields", Json::array()))
        if (m.value("required", false)) required.insert(m["name"].get<std::string>());
    // `details` differs by command, so each entry's error_details describes it instead.
    error.members.erase("details");
    for (const auto& kind : doc["errors"]) kinds.insert(kind["kind"].get<std::string>());
    walk(root_command(), "");
  }

  // Joins names on the way down: the subcommand `extract` of the group `secret` is stored as
  // "secret extract". Groups themselves get no path.
  void walk(const CommandSpec& command, const std::string& path) {
    for (const auto& sub : command.subcommands) {
      const std::string sub_path = path.empty() ? sub.name : path + " " + sub.name;
      if (sub.is_group()) walk(sub, sub_path);
      else paths.emplace(&sub, sub_path);
    }
  }
};

const Document& document() {
  // Built on first use and never moved, so the pointers into `doc` and to its entries stay valid.
  static const Document d;
  return d;
}

std::string shown(const Json& value) {
  std::string text = value.dump();
  // A text over 120 characters is cut to 117 and three dots, which makes 120 again.
  return text.size() > 120 ? text.substr(0, 117) + "..." : text;
}

bool admits(const std::set<std::string>& types, const Json& value) {
  if (value.is_boolean()) return types.count("boolean");
  // An integer also passes as a "number", but a fraction does not pass as an "integer". Null
  // matches nothing here; Walk::value deals with it first.
  if (value.is_number_integer()) return types.count("integer") || types.count("number");
  if (value.is_number()) return types.count("number");
  if (value.is_string()) return types.count("string");
  if (value.is_array()) return types.count("array");
  if (value.is_object()) return types.count("object");
  return false;
}

std::string type_text(const Described& d) {
  std::string out;
  // The set sorts the names, so string and integer with `nullable` read "integer | string | null".
  for (const auto& t : d.types) out += (out.empty() ? "" : " | ") + t;
  if (d.nullable) out += " | null";
  return out.empty() ? "nothing" : out;
}

// Walks one printed value against its description; each problem once per place ("a.b[].c").
class Walk {
 public:
  // Holds a reference to the caller's list, which has to outlive the walk.
  Walk(std::string_view path, std::vector<std::string>& problems) : path_(path), problems_(problems) {}

  void value(const Described& d, const Json& v, const std::string& where) {
    if (v.is_null()) {
      if (!d.nullable) problem(where, "`" + where + "` is null, described as " + type_text(d));
      return;
    }
    // A value of the wrong type is reported once and not entered, since its members would only
    // repeat the problem.
    if (!admits(d.types, v)) {
      problem(where, "`" + where + "` = " + shown(v) + ", described as " + type_text(d));
      return;
    }
    // The bad value is part of the key, so two different unlisted values at one place are both
    // reported.
    if (d.values && v.is_string() && std::find(d.values->begin(), d.values->end(), v) == d.values->end())
      problem(where + "=" + v.get<std::string>(), "`" + where + "` = " + shown(v) + " is none of " + d.values->dump());
    if (v.is_object()) object(d, v, where);
    // Elements share the place "[]", so the same problem in ten elements is reported once.
    if (v.is_array() && d.items)
      for (const auto& element : v) value(*d.items, element, where + "[]");
  }

  void object(const Described& d, const Json& v, const std::string& where) {
    // Goes by what was printed: a described member that is absent is no problem here. Only the
    // error line has required names, checked in check_error_line.
    for (const auto& [name, member] : v.items()) {
      const std::string at = where + "." + name;
      auto it = d.members.find(name);
      if (it != d.members.end()) value(it->second, member, at);
      else if (!d.open) problem(at, "`" + at + "` = " + shown(member) + " is printed but not described");
    }
  }

  void problem(const std::string& key, const std::string& text) {
    // The first text for a key is kept; later ones with the same key are dropped.
    if (seen_.insert(key).second) problems_.push_back("`" + path_ + "`: " + text);
  }

 private:
  std::string path_;
  std::vector<std::string>& problems_;
  std::set<std::string> seen_;
};

// The envelopes on standard output: the whole text as one, or one a line.
std::vector<Json> envelopes(std::string_view out) {
  std::vector<Json> found;
  const auto start = out.find_first_not_of(" \t\r\n");
  // Output that does not begin with an object, such as plain text, holds no envelopes.
  if (start == std::string_view::npos || out[start] != '{') return found;
  auto is_envelope = [](const Json& j) {
    return j.is_object() && j.contains("ok") && j.contains("command") && j.contains("data");
  };
  // The whole text is tried first, because an indented envelope spans lines and would not parse
  // line by line. Two envelopes on two lines fail here and are split below. With exceptions off, a
  // failed parse gives a discarded value.
  Json whole = Json::parse(out, nullptr, false);
  if (!whole.is_discarded()) {
    if (is_envelope(whole)) found.push_back(std::move(whole));
    return found;
  }
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    if (end == std::string_view::npos) end = out.size();
    Json line = Json::parse(out.substr(at, end - at), nullptr, false);
    if (!line.is_discarded() && is_envelope(line)) found.push_back(std::move(line));
    // After a last line without a newline this passes the end of the text, which ends the loop.
    at = end + 1;
  }
  return found;
}

void check_envelope(const Entry* entry, const Json& envelope, Walk& walk) {
  static const std::set<std::string> kEnvelopeMembers = {"ok", "command", "version", "contract_version", "data"};
  for (const auto& [name, member] : envelope.items())
    if (!kEnvelopeMembers.count(name)) walk.problem("envelope." + name, "the envelope holds `" + name + "`");
  if (envelope["ok"] != true) walk.problem("envelope.ok", "the envelope's `ok` is " + shown(envelope["ok"]));
  // is_envelope has already made sure of `ok`, `command` and `data`. The other two are tested with
  // contains first, since reading an absent key of a const object is undefined.
  if (!envelope["command"].is_string() || !envelope.contains("version") || !envelope["version"].is_string() ||
      !envelope.contains("contract_version") || !envelope["contract_version"].is_number_integer())
    walk.problem("envelope", "the envelope's `command`, `version` or `contract_version` is missing or of another type");
  // Without a description there is nothing to walk `data` against, so the check stops at this one
  // problem.
  if (!entry || !entry->prints_data) {
    walk.problem("data", entry ? "prints an envelope but its entry describes no output_fields"
                                 : "prints an envelope but has no entry in the document");
    return;
  }
  walk.value(entry->data, envelope["data"], "data");
}

void check_error_line(const Entry* entry, const Json& line, Walk& walk) {
  const Document& doc = document();
  // Returns on a wrong shape, because everything below reads members of the inner object.
  if (line.size() != 1 || !line.contains("error") || !line["error"].is_object()) {
    walk.problem("error", "the error line is " + shown(line) + ", not {\"error\": {...}}");
    return;
  }
  const Json& error = line["error"];
  for (const auto& name : doc.required)
    if (!error.contains(name)) walk.problem("error." + name, "the error line lacks `" + name + "`");
  if (error.contains("kind") && error["kind"].is_string() && !doc.kinds.count(error["kind"].get<std::string>()))
    walk.problem("error.kind", "the error kind " + shown(error["kind"]) + " is not in the document's errors");
  // `details` is taken out of a copy, as it was erased from the common description and is checked
  // against the command's own entry below.
  Json rest = error;
  rest.erase("details");
  walk.object(doc.error, rest, "error");
  if (!error.contains("details")) return;
  if (!entry || !entry->error_details)
    walk.problem("error.details", "`error.details` = " + shown(error["details"]) +
                                      " is printed but the entry describes no error_details");
  else
    walk.value(*entry->error_details, error["details"], "error.details");
}

// The last line of standard error, when it is a JSON object.
std::optional<Json> last_error_line(std::string_view err) {
  while (!err.empty() && err.back() == '\n') err.remove_suffix(1);
  // Only the text after the last newline counts, so progress or warnings printed before the error
  // line do not matter.
  const auto nl = err.rfind('\n');
  const std::string_view last = nl == std::string_view::npos ? err : err.substr(nl + 1);
  if (!last.starts_with("{")) return std::nullopt;
  Json line = Json::parse(last, nullptr, false);
  if (line.is_discarded() || !line.is_object()) return std::nullopt;
  return line;
}

}  // namespace
}  // namespace schema_check

std::string schema_command_path(const std::vector<std::string>& args) {
  auto parsed = parse_cli(args);
  const Cli* cli = std::get_if<Cli>(&parsed);
  // An empty path means that the arguments do not parse or name no command; schema_problems then
  // leaves standard output unchecked.
  if (!cli || !cli->command.spec) return {};
  const auto& paths = schema_check::document().paths;
  auto it = paths.find(cli->command.spec);
  return it == paths.end() ? std::string() : it->second;
}

std::vector<std::string> schema_problems(std::string_view path, std::string_view out, std::string_view err) {
  using namespace schema_check;
  std::vector<std::string> problems;
  const Document& doc = document();
  auto it = doc.commands.find(path);
  // A path that is not in the document gives a null entry, which the envelope check reports.
  const Entry* entry = it == doc.commands.end() ? nullptr : &it->second;
  Walk walk(path, problems);
  // Without a path there is no entry to hold an envelope against (a line given to a shell).
  if (!path.empty())
    for (const auto& envelope : envelopes(out)) check_envelope(entry, envelope, walk);
  if (auto line = last_error_line(err)) check_error_line(entry, *line, walk);
  return problems;
}

void expect_printed_as_described(std::string_view path, std::string_view out, std::string_view err) {
  // ADD_FAILURE does not stop the test, so one run shows all its problems together.
  for (const auto& problem : schema_problems(path, out, err)) ADD_FAILURE() << "wflo schema: " << problem;
}
