/*
 * Builds the JSON document that describes the command line. A recursive walk over the command
 * table first collects one raw entry per leaf, with type texts as the table has them; the fixed
 * parts are then put around the entries, and a last pass rewrites the entries in place. That pass
 * must run exactly once, because it replaces the type texts it reads. The parts describing global
 * options, errors and outcomes are written in their final form and do not go through it.
 */
#include "schema.h"

#include <array>

#include "term.h"
#include "unicode.h"

namespace {

// The global options are described once, by the document's own list; a leaf's copies of them
// (and the parser's help and version switches) would only repeat it.
constexpr std::array<std::string_view, 6> kSkippedArgIds = {"help", "json", "quiet", "output", "version",
                                                            "repo_root"};

// Ids are compared, not option names, so the entry for --repo-root is "repo_root".
bool is_skipped_arg(const ArgSpec& arg) {
  if (arg.hidden) return true;
  for (auto id : kSkippedArgIds)
    if (arg.id == id) return true;
  return false;
}

// A "help" child alone does not make a command a group. A hidden child does count, so a command
// whose other children are all hidden is treated as a group and gets no entry of its own.
bool has_real_subcommand(const CommandSpec& command) {
  for (const auto& sub : command.subcommands)
    if (sub.name != "help") return true;
  return false;
}

// Empty parts are left out instead of being written as empty arrays. finish_entry relies on this:
// a missing "output_fields" is what makes it add a general "stdout_schema".
Json leaf_entry(const CommandSpec& command, const std::string& path) {
  Json entry = Json::object();
  entry["name"] = path;
  if (!command.about.empty()) entry["description"] = strip_ansi_sequences(command.about);
  const bool mutating = command.effect == Effect::Mutates;
  entry["mutating"] = mutating;
  entry["effects"] = mutating ? "non_idempotent" : "read_only";
  Json args = Json::array();
  for (const auto& arg : command.args)
    if (!is_skipped_arg(arg)) args.push_back(schema_arg_entry(arg));
  // A leaf whose arguments are all hidden or global has no "args" key.
  if (!args.empty()) entry["args"] = std::move(args);
  Json fields = output_fields_json(command);
  if (!fields.empty()) entry["output_fields"] = std::move(fields);
  if (command.error_details) entry["error_details"] = error_details_json(command);
  return entry;
}

// Full paths are compared, so a new listing command has to be added here to get its paging keys.
bool is_unbounded(std::string_view name) { return name == "ls" || name == "runs ls" || name == "auth list"; }

// For array and object only the start of the text counts, so "array | null" gives "array". Other
// texts are cut at the first bar and trimmed: "string | null" gives "string".
std::string base_type(std::string_view text) {
  if (text.starts_with("array")) return "array";
  if (text.starts_with("object")) return "object";
  return std::string(trim_unicode_whitespace(text.substr(0, text.find('|'))));
}

// The types a type text names, null and the note in parentheses left out:
// "object | array | string | null" -> ["object", "array", "string"].
Json listed_types(std::string_view text) {
  // The note goes first, so a bar inside it is not taken for a separator: "object | array (a | b)"
  // gives "object" and "array".
  if (auto note = text.find(" ("); note != std::string_view::npos) text = text.substr(0, note);
  Json out = Json::array();
  while (!text.empty()) {
    const auto bar = text.find('|');
    const std::string_view type = trim_unicode_whitespace(text.substr(0, bar));
    if (!type.empty() && type != "null") out.push_back(std::string(type));
    text = bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
  }
  return out;
}

// Adds what follows from the command's path, then finishes the field descriptions. The order
// matters: the special cases may set "stdout_schema", and the fallback after them only fills in
// when neither that key nor "output_fields" is there.
void finish_entry(Json& entry) {
  const std::string name = entry.contains("name") && entry["name"].is_string()
                               ? entry["name"].get<std::string>()
                               : std::string();
  // The output here is plain text and not JSON data, so the entry leaves early and gets neither a
  // cardinality nor a schema.
  if (name == "completions") {
    json_swap_remove(entry, "output_fields");
    entry["output_kind"] = "opaque";
    entry["media_type"] = "text/plain";
    return;
  }
  entry["cardinality"] = is_unbounded(name) ? "unbounded" : "bounded";
  if (is_unbounded(name)) {
    Json pagination = Json::object();
    pagination["style"] = "offset";
    pagination["limit_arg"] = "--limit";
    pagination["offset_arg"] = "--offset";
    entry["pagination"] = std::move(pagination);
    entry["fields_arg"] = "--fields";
  }
  if (name == "schema") {
    // Replaces the "bounded" set above. The reference also keeps the empty fallback schema from
    // being added below.
    entry["cardinality"] = "single";
    Json ref = Json::object();
    ref["$ref"] = std::string(kVerbdocSchemaUrl);
    entry["stdout_schema"] = std::move(ref);
  }
  if (name == "auth list") {
    Json example = Json::object();
    example["args"] = Json::array({"auth", "list"});
    entry["example"] = std::move(example);
  }
  // The one command that writes as it goes: a line per poll, each line an envelope.
  if (name == "runs watch") {
    entry["output_kind"] = "stream";
    entry["media_type"] = "application/x-ndjson";
    entry["stream_description"] =
        "One compact JSON envelope per poll, each on a line of its own, written as the poll ends; the "
        "output_fields describe the data of each";
  }
  // An empty JSON Schema accepts any value, so the entry still says something about its output
  // without promising a shape.
  if (!entry.contains("output_fields") && !entry.contains("stdout_schema"))
    entry["stdout_schema"] = Json::object();
  if (entry.contains("output_fields") && entry["output_fields"].is_array())
    for (auto& field : entry["output_fields"])
      if (field.is_object()) finish_output_field(field);
  // The details are one field and not an array of them, so they are finished directly.
  if (entry.contains("error_details") && entry["error_details"].is_object()) finish_output_field(entry["error_details"]);
}

// These options are left out of each leaf's "args" through kSkippedArgIds, so this list is where
// the document describes them. A new global option needs a change in both places. --repo-root has
// no "default" key, unlike the other two.
Json global_args() {
  Json output = Json::object();
  output["name"] = "--output";
  output["type"] = "string";
  output["enum"] = Json::array({"auto", "text", "json"});
  output["default"] = "auto";
  output["required"] = false;
  output["description"] = "Output format; auto selects JSON when stdout is not a TTY";
  Json quiet = Json::object();
  quiet["name"] = "--quiet";
  quiet["type"] = "boolean";
  quiet["required"] = false;
  quiet["default"] = false;
  quiet["description"] = "Suppress non-data output (summary lines, confirmations)";
  Json repo_root = Json::object();
  repo_root["name"] = "--repo-root";
  repo_root["type"] = "string";
  repo_root["required"] = false;
  repo_root["description"] = "Override the repository root directory";
  return Json::array({std::move(output), std::move(quiet), std::move(repo_root)});
}

// Exit codes are not unique per kind: "usage" and "confirmation_required" both give 2, so a caller
// needs the kind to tell them apart. Only "network" is marked as worth retrying.
Json error_kinds() {
  struct Kind {
    const char* kind;
    int exit_code;
    bool retryable;
    const char* description;
  };
  static const Kind kinds[] = {
      {"usage", 2, false, "Invalid arguments or usage error"},
      {"confirmation_required", 2, false, "Destructive command requires --yes confirmation when not on a TTY"},
      {"config", 3, false, "Configuration error (missing or invalid n8n.toml)"},
      {"auth", 4, false, "Authentication error (missing or invalid token)"},
      {"network", 5, true, "Network error (unreachable instance)"},
      {"api", 6, false, "API error (server rejected the request)"},
      {"validation", 10, false, "Validation error (local workflow is invalid)"},
      {"not_found", 11, false, "Resource not found (workflow or execution does not exist)"},
      {"conflict", 12, false, "Conflict: remote workflow changed since last pull"},
      {"doctor.failed", 13, false, "Doctor checks ran but one or more checks failed; see the report for details"},
      {"internal", 101, false,
       "Internal failure of wflo itself; standard error holds a plain message (\"wflo: internal error: ...\"), "
       "not the error line"},
  };
  Json out = Json::array();
  for (const auto& k : kinds) {
    Json e = Json::object();
    e["kind"] = k.kind;
    e["exit_code"] = k.exit_code;
    e["retryable"] = k.retryable;
    e["description"] = k.description;
    out.push_back(std::move(e));
  }
  return out;
}

// The one line a failure prints on standard error, in text mode too, described as the output
// fields of a command are.
Json error_line() {
  // The type is a Json value so that it can be one name or an array of names, as "details" needs.
  // It is written in final form, since finish_output_field is not run on these members.
  auto member = [](const char* name, Json type, bool required, const char* description) {
    Json m = Json::object();
    m["name"] = name;
    m["type"] = type;
    m["required"] = required;
    m["description"] = description;
    return m;
  };
  Json error = member("error", "object", true, "The failure");
  error["output_fields"] = Json::array({
      member("kind", "string", true, "One of the kinds of \"errors\"; the exit status is its exit_code"),
      member("message", "string", true, "What failed"),
      member("hint", "string", false, "How to go on, when there is a way"),
      member("details", Json::array({"object", "array"}), false,
             "JSON mode only: what the failed command leaves for its caller, as the command's error_details "
             "describe it (`push --all`: its whole result, each failed row with `pushed`, `kind`, `message` and "
             "`hint`; `validate` and `lint`: the files with findings, warnings too, each {path, findings}; `fmt`: the files formatted and "
             "those that could not be). A command without error_details prints none (`pull --all` prints its "
             "result as the envelope on standard output)"),
  });
  Json out = Json::object();
  out["stream"] = "stderr";
  out["description"] = "A failure prints one line of compact JSON, the object below, as the last line of standard error";
  out["output_fields"] = Json::array({std::move(error)});
  return out;
}

// Repeats the code and description of "doctor.failed" from error_kinds(), so the two must be
// changed together.
Json outcomes() {
  Json doctor = Json::object();
  doctor["name"] = "doctor.failed";
  doctor["code"] = 13;
  doctor["description"] = "Doctor checks ran but one or more checks failed; see the report for details";
  return Json::array({std::move(doctor)});
}

}  // namespace

// An unknown path finds no leaf and counts as not mutating.
bool is_mutating_command(std::string_view path) {
  const CommandSpec* leaf = find_leaf_command(path);
  return leaf && leaf->effect == Effect::Mutates;
}

Json schema_arg_entry(const ArgSpec& arg) {
  Json entry = Json::object();
  // An argument without a long name, such as a positional one, is listed under its bare id with no
  // dashes.
  entry["name"] = arg.long_name.empty() ? arg.id : "--" + arg.long_name;
  entry["type"] = arg.takes_value() ? "string" : "boolean";
  if (arg.takes_value()) {
    Json names = Json::array();
    for (const auto& v : arg.values)
      if (!v.hidden) names.push_back(v.name);
    // If every allowed value is hidden, "enum" is left out, since an empty list would say that no
    // value is valid.
    if (!names.empty()) entry["enum"] = std::move(names);
  }
  entry["required"] = arg.required;
  // JSON text has to be UTF-8, so bytes of the default that are not must be replaced.
  if (arg.default_value) entry["default"] = lossy_utf8(*arg.default_value);
  if (!arg.help.empty()) entry["description"] = strip_ansi_sequences(arg.help);
  return entry;
}

void collect_schema_commands(const CommandSpec& command, const std::string& path, Json& entries) {
  for (const auto& sub : command.subcommands) {
    // Skipping a hidden command also drops everything below it, because the walk does not go into
    // it.
    if (sub.name == "help" || sub.hidden) continue;
    const std::string sub_path = path.empty() ? sub.name : path + " " + sub.name;
    // A group only lends its name to the paths below it: "runs" gives no entry itself, but its
    // child becomes "runs ls".
    if (has_real_subcommand(sub)) {
      collect_schema_commands(sub, sub_path, entries);
      continue;
    }
    entries.push_back(leaf_entry(sub, sub_path));
  }
}

// Works in place and calls itself for nested members. "array | null" with string items becomes
// type "array", nullable true and items of type "string"; "object | string | null" becomes a type
// list of two names plus nullable. It must not run twice on a field: a type already turned into a
// list is no longer text, so a second run would read it as "object".
void finish_output_field(Json& field) {
  const std::string text =
      field.contains("type") && field["type"].is_string() ? field["type"].get<std::string>() : "object";
  const std::string base = base_type(text);
  // A member that holds more than one JSON type names each one, as JSON Schema does; null is
  // said by "nullable".
  if (auto types = listed_types(text); types.size() > 1) field["type"] = std::move(types);
  else field["type"] = base;
  // An element type the catalogue names stays, after "nullable" as every other "items" is.
  Json items = Json{{"type", "object"}};
  if (base == "array" && field.contains("items")) {
    items = std::move(field["items"]);
    field.erase("items");
  }
  // The whole text is searched, so "null" counts wherever it stands.
  if (text.find("null") != std::string::npos) field["nullable"] = true;
  // Members of an array's elements sit in its items, those of an object in the field itself, so
  // both places are visited. For other types, items is still the placeholder without members.
  for (Json* members : {&items, &field})
    if (members->is_object() && members->contains("output_fields") && (*members)["output_fields"].is_array())
      for (auto& member : (*members)["output_fields"])
        if (member.is_object()) finish_output_field(member);
  // An array without an element type in the catalogue gets the placeholder, so its elements are
  // described as objects.
  if (base == "array") field["items"] = std::move(items);
}

void finish_schema_commands(Json& commands) {
  if (!commands.is_array()) return;
  for (auto& entry : commands)
    if (entry.is_object()) finish_entry(entry);
}

Json build_schema_document(const CommandSpec& root) {
  Json commands = Json::array();
  collect_schema_commands(root, "", commands);
  Json doc = Json::object();
  doc["verbdoc"] = "0.3";
  doc["name"] = "wflo";
  doc["version"] = WFLO_VERSION;
  doc["description"] = "Human- and agent-friendly CLI for n8n workflows";
  Json output = Json::object();
  output["tty"] = "text";
  output["piped"] = "json";
  doc["output"] = std::move(output);
  doc["global_args"] = global_args();
  doc["commands"] = std::move(commands);
  doc["errors"] = error_kinds();
  doc["error_line"] = error_line();
  doc["outcomes"] = outcomes();
  // The entries were moved into the document, so the pass has to work on them there; the local
  // array no longer holds them.
  finish_schema_commands(doc["commands"]);
  return doc;
}

std::string schema_document_text(const CommandSpec& root) {
  std::string text = pretty_json(build_schema_document(root));
  text += '\n';
  return text;
}
