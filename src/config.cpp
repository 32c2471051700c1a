/*
 * Reads a TOML text into a RepoConfig, writes one back as text, and holds the checks that decide
 * which aliases, workflow folders and base URLs are accepted. Reading goes from parse_repo_config
 * to read_config and on to a helper per sub-table; the first bad field throws a ReadError, which
 * parse_repo_config turns into an ordinary error result. Writing appends field by field to one
 * string and does not repeat the reader's checks. Reader and writer spell the keys separately, so
 * a new key has to be added to both.
 */
#include "config.h"

#include <cctype>

#include <toml++/toml.h>

#include "json.h"
#include "secret_scan.h"
#include "unicode.h"

TextStatus usable_as_file_name_part(std::string_view name) {
  if (name.empty()) return fail("it is empty");
  if (name == "." || name == "..") return fail("it is a relative folder name");
  // The bytes are taken as unsigned: as signed chars, the bytes of a non-ASCII letter would be
  // negative, fall under 0x20 and be refused as control characters.
  for (unsigned char c : name) {
    if (c == '/' || c == '\\') return fail("it contains a path separator");
    if (c == ':') return fail("it contains `:`");
    if (c < 0x20 || c == 0x7F) return fail("it contains a control character");
  }
  // C1 controls (U+0080..U+009F) are two bytes in UTF-8: C2 80..C2 9F.
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    // Both bytes must fit: U+0085 is C2 85 and is refused, while U+00E9 is C3 A9 and passes.
    if (static_cast<unsigned char>(name[i]) == 0xC2 && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9F)
      return fail("it contains a control character");
  }
  return {};
}

// workflow_dir must stay inside the repository: relative, and no ".." that climbs out.
TextStatus usable_as_workflow_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return fail("`workflow_dir` must not be empty");
  if (dir.is_absolute()) return fail("`workflow_dir` must be a path relative to the repository root");
  // Depth below the root after each part. Normalising has already folded the inner `..`, so one
  // that is left stands at the front and takes the depth to -1: `a/../b` counts as `b`, but
  // `a/../../b` becomes `../b` and is refused.
  int depth = 0;
  for (const auto& part : dir.lexically_normal()) {
    if (part == "..") --depth;
    else if (part != "." && !part.empty()) ++depth;
    if (depth < 0) return fail("`workflow_dir` must stay inside the repository root");
    // Its snapshots and backups are named like workflow files, and no walk enters it.
    if (depth == 1 && part == ".n8n")
      return fail("`workflow_dir` must not be `.n8n` or lie inside it: that folder holds wflo's own state");
  }
  return {};
}

namespace {

// Where the host of `scheme://authority/...` would be: empty when there is none.
std::string_view host_of(std::string_view authority) {
  // The last `@` ends the user part, so a password may itself hold one. `user:pw@host:5678` gives
  // `host`, and `:5678` gives an empty host.
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) return authority;  // an IPv6 address; the parser judges it
  return authority.substr(0, authority.find(':'));
}

}  // namespace

// Anything else would be found only by the first request of every command, as a network failure
// worth retrying or a text about API roots, or sent where the URL parser guesses the host is.
TextStatus usable_as_base_url(std::string_view url) {
  // Refusals are built here so that the quoted URL has its password masked.
  auto refuse = [&](const std::string& reason) {
    return fail("Invalid base URL `" + redact_url_password(url) + "`: " + reason);
  };
  auto is_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  // Control characters count as white space here. An empty URL skips the test, because front() and
  // back() need a character, and is refused for its scheme below.
  if (!url.empty() && (is_space(url.front()) || is_space(url.back())))
    return refuse("it must not begin or end with white space.");
  const std::size_t colon = url.find(':');
  const std::string scheme = colon == std::string_view::npos ? "" : ascii_lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return refuse("the scheme must be http or https.");
  // scheme://host[:port][/path]: the parser would also take `http:host` or `http:///host` and
  // guess a host from what follows.
  std::string_view rest = url.substr(colon + 1);
  // `http:` and `http:/` hold nothing but slashes after the colon, so the host is missing;
  // `http:host` has text there and lacks only the `//`.
  if (!rest.starts_with("//")) {
    if (rest.find_first_not_of("/\\") == std::string_view::npos) return refuse("the host is missing.");
    return refuse("`//` is missing after `" + std::string(url.substr(0, colon + 1)) + "`.");
  }
  rest.remove_prefix(2);
  if (host_of(rest.substr(0, rest.find_first_of("/\\?#"))).empty()) return refuse("the host is missing.");
  // An http(s) URL with a host that still does not parse (a bad port, a bracket left open) is left
  // to the instance's own commands, which say why; the other instances stay usable.
  return {};
}

namespace {

// Not derived from std::exception, so a handler for that type would not catch it.
struct ReadError {
  std::string text;
};

std::string at(const toml::source_region& src) {
  return "line " + std::to_string(src.begin.line) + ", column " + std::to_string(src.begin.column);
}

[[noreturn]] void fail_at(const toml::node& node, const std::string& reason) {
  throw ReadError{at(node.source()) + ": " + reason};
}

// An absent key has no position of its own, so the error points at the table that lacks it.
[[noreturn]] void missing(const toml::table& table, std::string_view key) {
  throw ReadError{at(table.source()) + ": missing field `" + std::string(key) + "`"};
}

std::string type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    default: return "a date or time";
  }
}

// Nothing is converted: `5` is refused where a string is expected. The type test also guards the
// dereference, since value_exact gives an empty optional for another type.
std::string get_string(const toml::node& node, std::string_view key) {
  if (!node.is_string())
    fail_at(node, "invalid type for `" + std::string(key) + "`: " + type_name(node) + ", expected a string");
  return *node.value_exact<std::string>();
}

// A missing key gives nullopt but a key of another type throws, so a default never hides a
// mistyped value.
std::optional<std::string> opt_string(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  return get_string(*n, key);
}

std::string req_string(const toml::table& t, std::string_view key) {
  auto v = opt_string(t, key);
  if (!v) missing(t, key);
  return *v;
}

const toml::table& as_table(const toml::node& node, std::string_view key) {
  if (!node.is_table())
    fail_at(node, "invalid type for `" + std::string(key) + "`: " + type_name(node) + ", expected a table");
  return *node.as_table();
}

ExecuteConfig read_execute(const toml::table& t) {
  ExecuteConfig e;
  // The one accepted value is the default that ExecuteConfig already holds, so nothing is stored.
  // A further variant would need an assignment here and a change in render_repo_config, which
  // writes a fixed `command`.
  if (auto b = opt_string(t, "backend"); b && *b != "command")
    fail_at(*t.get("backend"), "unknown variant `" + *b + "` for `backend`, expected `command`");
  e.program = req_string(t, "program");
  if (const toml::node* a = t.get("args")) {
    if (!a->is_array()) fail_at(*a, "invalid type for `args`: " + type_name(*a) + ", expected an array of strings");
    for (const auto& el : *a->as_array()) e.args.push_back(get_string(el, "args"));
  }
  if (const toml::node* s = t.get("stdin_json")) {
    if (!s->is_boolean()) fail_at(*s, "invalid type for `stdin_json`: " + type_name(*s) + ", expected a boolean");
    e.stdin_json = *s->value_exact<bool>();
  }
  if (auto cwd = opt_string(t, "cwd")) e.cwd = *cwd;
  return e;
}

InstanceConfig read_instance(const std::string& alias, const toml::node& node) {
  const toml::table& t = as_table(node, "instances." + alias);
  if (auto usable = usable_as_file_name_part(alias); !usable)
    fail_at(node, "instance alias `" + lossy_utf8(alias) + "` cannot be used in a file name: " + usable.error());
  InstanceConfig inst;
  inst.base_url = req_string(t, "base_url");
  // req_string has already returned, so the key exists and get() is not null here.
  if (auto usable = usable_as_base_url(inst.base_url); !usable) fail_at(*t.get("base_url"), usable.error());
  if (auto v = opt_string(t, "api_version")) inst.api_version = *v;
  if (const toml::node* e = t.get("execute")) inst.execute = read_execute(as_table(*e, "execute"));
  return inst;
}

void check_workflow_dir(const toml::node& node, const std::filesystem::path& dir) {
  if (auto usable = usable_as_workflow_dir(dir); !usable) fail_at(node, usable.error());
}

// Stops at the first error, so a text with several mistakes reports them one at a time. Keys that
// are not asked for are ignored.
RepoConfig read_config(const toml::table& root) {
  RepoConfig c;
  const toml::node* sv = root.get("schema_version");
  if (!sv) missing(root, "schema_version");
  if (!sv->is_integer())
    fail_at(*sv, "invalid type for `schema_version`: " + type_name(*sv) + ", expected an unsigned 32-bit integer");
  std::int64_t v = *sv->value_exact<std::int64_t>();
  // TOML integers are signed 64-bit, so the range is tested before the cast, which would turn
  // 4294967296 into 0.
  if (v < 0 || v > 4294967295LL)
    fail_at(*sv, "invalid value for `schema_version`: " + std::to_string(v) + ", expected an unsigned 32-bit integer");
  c.schema_version = static_cast<std::uint32_t>(v);
  c.default_instance = req_string(root, "default_instance");
  if (const toml::node* wd = root.get("workflow_dir")) {
    c.workflow_dir = get_string(*wd, "workflow_dir");
    check_workflow_dir(*wd, c.workflow_dir);
  }
  const toml::node* inst = root.get("instances");
  if (!inst) missing(root, "instances");
  for (const auto& [k, node] : as_table(*inst, "instances")) {
    std::string alias(k.str());
    // The parser refuses a repeated key, so no alias arrives twice. An empty `instances` table is
    // accepted and leaves the map empty.
    c.instances.emplace(alias, read_instance(alias, node));
  }
  // An empty `[lint]` gives an empty map, which is not the same as no `[lint]` at all; the writer
  // keeps the difference by writing the header whenever the map is present.
  if (const toml::node* lint = root.get("lint")) {
    std::map<std::string, std::string> rules;
    for (const auto& [k, node] : as_table(*lint, "lint")) rules.emplace(std::string(k.str()), get_string(node, k.str()));
    c.lint = std::move(rules);
  }
  return c;
}

}  // namespace

Result<RepoConfig, std::string> parse_repo_config(std::string_view text) {
  try {
    toml::table root = toml::parse(text);
    return read_config(root);
  } catch (const toml::parse_error& e) {
    return fail(at(e.source()) + ": " + lossy_utf8(e.description()));
  } catch (const ReadError& e) {
    return fail(e.text);
  }
}

namespace {

void append_toml_string(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) append_escaped_ascii(out, c, AsciiEscape::toml);
  out += '"';
}

void append_key(std::string& out, std::string_view key) {
  // `a.b` must be quoted, since bare it would name a table `b` inside `a`. An empty key is quoted
  // too. The 0x80 limit keeps out bytes that isalnum may accept in some locales.
  bool bare = !key.empty();
  for (unsigned char c : key)
    if (!(std::isalnum(c) && c < 0x80) && c != '_' && c != '-') bare = false;
  if (bare) out += key;
  else append_toml_string(out, key);
}

}  // namespace

std::string instance_table_header(std::string_view alias) {
  std::string out = "[instances.";
  append_key(out, alias);
  return out + "]";
}

namespace {

void append_string_line(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += " = ";
  append_toml_string(out, value);
  out += '\n';
}

void append_array(std::string& out, std::string_view key, const std::vector<std::string>& items) {
  out += key;
  out += " = [";
  // No items give `[]`, one stays on the same line, and more get a line each with a trailing
  // comma, which TOML allows in arrays.
  if (items.size() == 1) {
    append_toml_string(out, items[0]);
  } else if (items.size() >= 2) {
    out += '\n';
    for (const auto& item : items) {
      out += "    ";
      append_toml_string(out, item);
      out += ",\n";
    }
  }
  out += "]\n";
}

Result<std::string, std::string> path_string(const std::filesystem::path& p, std::string_view key) {
  // TOML text must be UTF-8, so other bytes are an error here instead of ending up in a file that
  // cannot be read back.
  if (!is_valid_utf8(p.native())) return fail("path in `" + std::string(key) + "` is not valid Unicode");
  return p.native();
}

}  // namespace

Result<std::string, std::string> render_repo_config(const RepoConfig& config) {
  std::string out;
  // Top-level keys must come before the first header, because a TOML key belongs to the table
  // opened last. For the same reason base_url and api_version come before the `.execute` header of
  // their instance.
  out += "schema_version = " + std::to_string(config.schema_version) + "\n";
  append_string_line(out, "default_instance", config.default_instance);
  TRY(std::string dir, path_string(config.workflow_dir, "workflow_dir"));
  append_string_line(out, "workflow_dir", dir);
  // The reader demands `instances`. A header such as `[instances.x]` creates it implicitly, but
  // with no instance the empty table has to be written out.
  if (config.instances.empty()) out += "\n[instances]\n";
  for (const auto& [alias, inst] : config.instances) {
    std::string header;
    append_key(header, alias);
    out += "\n[instances." + header + "]\n";
    append_string_line(out, "base_url", inst.base_url);
    append_string_line(out, "api_version", inst.api_version);
    if (!inst.execute) continue;
    const ExecuteConfig& e = *inst.execute;
    out += "\n[instances." + header + ".execute]\n";
    append_string_line(out, "backend", "command");
    append_string_line(out, "program", e.program);
    append_array(out, "args", e.args);
    out += std::string("stdin_json = ") + (e.stdin_json ? "true" : "false") + "\n";
    if (e.cwd) {
      TRY(std::string cwd, path_string(*e.cwd, "cwd"));
      append_string_line(out, "cwd", cwd);
    }
  }
  if (config.lint) {
    out += "\n[lint]\n";
    for (const auto& [rule, severity] : *config.lint) {
      append_key(out, rule);
      out += " = ";
      append_toml_string(out, severity);
      out += '\n';
    }
  }
  return out;
}
