/*
 * Sets one value inside a workflow node, addressed by a typed path such as
 * `options.items[2].name`. effective_path decides whether the path starts at the node or under
 * `parameters`, split_steps cuts it into keys and indexes, and checked_steps joins the two and
 * applies the length limit. set_node_path then walks the steps, creating containers for absent or
 * null values on the way, and writes the value at the last one. When that was the `path`
 * parameter, sync_webhook_node brings the dependent webhook fields in line, using the path read
 * before the write.
 */
#include "node_path.h"

#include <array>
#include <functional>

#include "store.h"
#include "unicode.h"
#include "url.h"

namespace {

// A path starting with one of these is applied to the node itself; other first segments are taken
// as parameter names, so `url` means `parameters.url` while `position[0]` stays as typed.
constexpr std::array<std::string_view, 14> kNodeLevelFields = {
    "notes",      "onError",   "position",       "disabled",         "maxTries",          "webhookId",
    "parameters", "typeVersion", "retryOnFail",  "executeOnce",      "continueOnFail",    "alwaysOutputData",
    "waitBetweenTries", "waitBetweenTriesMs"};

constexpr std::string_view kWebhookType = "n8n-nodes-base.webhook";

bool is_node_level_field(std::string_view segment) {
  for (auto f : kNodeLevelFields)
    if (f == segment) return true;
  return false;
}

// Where the first segment sends the path; refused fields are usage errors. `routed` tells
// whether the "parameters." in front was added here.
Result<std::string> effective_path(std::string_view scope, std::string_view field_path, bool& routed,
                                   const std::string& credential_line) {
  routed = false;
  std::string_view trimmed = trim_unicode_whitespace(field_path);
  if (trimmed.empty()) return AppError::usage(scope, "Node path must not be empty.");
  // The first segment ends at the first '.' or '['. It is trimmed again before the comparisons, so
  // `id .x` is still recognised as `id` and refused.
  std::string_view first = trim_unicode_whitespace(trimmed.substr(0, trimmed.find_first_of(".[")));
  // This also stops paths that open with '.' or '['. The walk relies on it: there is at least one
  // step, and the first is a key, which suits the node object.
  if (first.empty()) return AppError::usage(scope, "Node path must not be empty.");
  const std::string shown(trimmed);
  // Only the field's own name is quoted: the rest is what the user typed.
  if (first == "id" || first == "name" || first == "type")
    return AppError::usage(scope, "Node path `" + std::string(first) +
                                      "` is not supported. This field is not editable through `node set` yet.");
  if (first == "credentials")
    return AppError::usage(scope, "Node path `credentials` is not supported. Use `" + credential_line +
                                      "` for credential references.");
  if (is_node_level_field(first)) return shown;
  routed = true;
  return "parameters." + shown;
}

// The bracket text: unsigned decimal with an optional "+", fitting 64 bits.
std::optional<std::uint64_t> parse_index(std::string_view text) {
  // "+3" gives 3, while "+" alone and empty brackets give nothing.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. At 1844674407370955161 a digit 5 still gives the
    // largest 64-bit value, while for a digit 6 the bound drops to 1844674407370955160 and the
    // text is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// `column(i)` is where byte i of `path` stands in what the user typed: an error names the place
// and what was expected, and quotes none of the path.
Result<std::vector<NodePathStep>> split_steps(std::string_view scope, const std::string& path,
                                              const std::function<std::string(std::size_t)>& column) {
  // `pending` collects the bytes of the current key until a '.', a '[' or the end closes it.
  // `a[0].b` becomes the key "a", the index 0 and the key "b".
  std::vector<NodePathStep> steps;
  std::string pending;
  bool has_pending = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '.') {
      if (has_pending) {
        steps.emplace_back(std::move(pending));
        // A moved-from string has an unspecified content, so it is cleared before the next key is
        // collected.
        pending.clear();
        // A dot with no key in front of it is accepted after an index, as in `a[0].b`; in `a..b`
        // the second dot is refused.
        has_pending = false;
      } else if (steps.empty() || !std::holds_alternative<std::uint64_t>(steps.back())) {
        return AppError::usage(scope, "Invalid path at column " + column(i) + ": expected a key or an index before '.'.");
      }
    } else if (c == '[') {
      if (has_pending) {
        steps.emplace_back(std::move(pending));
        pending.clear();
        has_pending = false;
      }
      const std::size_t close = path.find(']', i + 1);
      if (close == std::string::npos)
        return AppError::usage(scope, "Invalid path at column " + column(i) + ": expected ']' to close the index.");
      auto index = parse_index(std::string_view(path).substr(i + 1, close - i - 1));
      if (!index)
        return AppError::usage(scope, "Invalid array index at column " + column(i + 1) +
                                          ": expected an unsigned decimal number.");
      // Refused here, before the document is touched. PadBudget later bounds the sum over several
      // indexes.
      if (*index > kMaxPaddedIndex)
        return AppError::validation(scope, "The array index at column " + column(i + 1) + " is above the limit of " +
                                               std::to_string(kMaxPaddedIndex) + ".");
      steps.emplace_back(*index);
      // Continues at the ']', which the loop's own increment then steps over.
      i = close;
    } else {
      pending += c;
      has_pending = true;
    }
  }
  if (has_pending) steps.emplace_back(std::move(pending));
  return steps;
}

// Each segment may nest the node one level deeper: a path longer than this would write a
// file the reader refuses.
constexpr std::size_t kMaxPathSegments = 100;

// `path` is an output: it receives the routed text, which set_node_path compares with
// "parameters.path" after the write.
Result<std::vector<NodePathStep>> checked_steps(std::string_view scope, std::string_view field_path,
                                                std::string& path, const std::string& credential_line) {
  bool routed = false;
  TRY(path, effective_path(scope, field_path, routed, credential_line));
  // The path as split may start with an added "parameters." and lacks the blanks trimmed off.
  const std::size_t added = routed ? std::string_view("parameters.").size() : 0;
  // The subtraction gives the number of bytes trimmed in front; it needs a trimmed view that
  // points into `field_path` itself.
  const std::size_t lead = static_cast<std::size_t>(trim_unicode_whitespace(field_path).data() - field_path.data());
  // Turns a byte offset in `path` into a column counted from 1 in the typed text. For "  a..b" the
  // second dot is byte 13 of "parameters.a..b"; 2 + 13 - 11 leaves 4 bytes before it, so the
  // column is 5. UTF-8 continuation bytes are not counted, so a multi-byte character takes one
  // column.
  auto column = [&](std::size_t i) {
    std::size_t n = 1;
    for (char c : field_path.substr(0, lead + i - added))
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return std::to_string(n);
  };
  TRY(auto steps, split_steps(scope, path, column));
  // The added "parameters" is taken off, so the limit and the number in the message refer to the
  // segments the user typed.
  const std::size_t written = steps.size() - (routed ? 1 : 0);
  if (written > kMaxPathSegments)
    return AppError::validation(scope, "The field path has " + std::to_string(written) +
                                           " segments, above the limit of " + std::to_string(kMaxPathSegments) + ".");
  return steps;
}

// The kind of the next step fixes what a new container must be: an index needs an array, a key
// needs an object.
Json container_for(const NodePathStep& next) {
  return std::holds_alternative<std::uint64_t>(next) ? Json::array() : Json::object();
}

std::string step_label(const NodePathStep& step) {
  if (const auto* key = std::get_if<std::string>(&step)) return *key;
  return "[" + std::to_string(std::get<std::uint64_t>(step)) + "]";
}

// What one edit may pad into arrays, over all its indexes together: each index alone is
// bounded, but a chain of them would multiply.
class PadBudget {
 public:
  explicit PadBudget(std::string_view scope) : scope_(scope) {}

  // Makes `index` valid, and does nothing when it already is. For index 5 in an array of 2, three
  // nulls are charged to the budget and four elements are pushed, the last being the slot for the
  // value itself.
  Status pad(Json& array, std::uint64_t index) {
    if (array.size() > index) return {};
    // The nulls before the new element; the element itself holds the value or the next step.
    const std::uint64_t added = index - array.size();
    // `used_` never exceeds the limit, so the unsigned subtraction can't wrap. Testing before the
    // loop means a refused index adds no elements.
    if (added > kMaxPaddedIndex - used_)
      return AppError::validation(scope_, "The field path would pad arrays with more than " +
                                              std::to_string(kMaxPaddedIndex) + " elements.");
    used_ += added;
    while (array.size() <= index) array.push_back(nullptr);
    return {};
  }

 private:
  std::string_view scope_;
  std::uint64_t used_ = 0;
};

// The child a step names, created when absent or null.
Result<Json*> enter(Json& current, const NodePathStep& step, const NodePathStep& next, PadBudget& budget) {
  if (const auto* key = std::get_if<std::string>(&step)) {
    Json& child = current[*key];  // appends the key when absent
    if (child.is_null()) child = container_for(next);
    return &child;
  }
  const auto index = std::get<std::uint64_t>(step);
  CHECK_OK(budget.pad(current, index));
  // The reference is taken after padding, because growing the array can move its elements.
  Json& child = current[index];
  if (child.is_null()) child = container_for(next);
  return &child;
}

// Returns a copy, so the old path outlives the write that replaces it.
std::optional<std::string> parameters_path(const Json& node) {
  auto params = node.find("parameters");
  if (params == node.end() || !params->is_object()) return std::nullopt;
  auto path = params->find("path");
  if (path == params->end() || !path->is_string()) return std::nullopt;
  return path->get<std::string>();
}

}  // namespace

Result<std::vector<NodePathStep>> parse_node_path(std::string_view scope, std::string_view field_path) {
  std::string path;
  // No node or file is known here, so the hint for a `credentials` path names only the bare
  // command.
  return checked_steps(scope, field_path, path, CommandLine{"wflo", "credential", "set"}.text());
}

namespace {

// The command that sets a node's credential, in place of a `credentials` path.
std::string credential_set_line(const CommandLinePrinter& line, std::string_view node,
                                const std::optional<std::filesystem::path>& file) {
  // An unknown file appears as a placeholder. Without a printer in `line`, the words' own text is
  // used.
  CommandLine words{"wflo", "credential", "set"};
  if (file) words.word(path_text(*file));
  else words.placeholder("<file>");
  words.quoted(node).word("--type").placeholder("<credential-type>").word("--id").placeholder("<credential-id>");
  return line ? line(std::move(words)) : words.text();
}

}  // namespace

// The path is checked before the document is touched, but the walk creates and pads containers as
// it goes. After an error the document may already be changed, so it must not be used as if
// nothing had happened.
Status set_node_path(Json& document, std::string_view scope, std::string_view node, std::string_view field_path,
                     const Json& value, const CommandLinePrinter& line, const std::optional<std::filesystem::path>& file) {
  std::string path;
  TRY(auto steps, checked_steps(scope, field_path, path, credential_set_line(line, node, file)));
  TRY(std::size_t index, find_node_index(document, node, scope));
  Json& node_value = document["nodes"][index];
  if (!node_value.is_object()) return AppError::validation(scope, "Workflow node entry must be a JSON object.");
  // Must be read before the write: sync_webhook_node needs the old path to tell whether
  // `webhookId` was following it.
  const auto previous = parameters_path(node_value);

  // One budget serves the whole walk and the final write, so the paddings of `a[5][5]` on an empty
  // node add up to 10.
  PadBudget budget(scope);
  Json* current = &node_value;
  // Stops before the last step, which is assigned, not entered. After each round `current` is
  // checked against the kind of the next step, which is what both enter and the final write rely
  // on.
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    const NodePathStep& next = steps[i + 1];
    TRY(current, enter(*current, steps[i], next, budget));
    const bool wants_array = std::holds_alternative<std::uint64_t>(next);
    if (wants_array && !current->is_array())
      return AppError::validation(scope, "Cannot descend through `" + step_label(steps[i]) +
                                             "` because it is not an array.");
    if (!wants_array && !current->is_object())
      return AppError::validation(scope, "Cannot descend through `" + step_label(steps[i]) +
                                             "` because it is not an object.");
  }
  const NodePathStep& last = steps.back();
  if (const auto* key = std::get_if<std::string>(&last)) {
    (*current)[*key] = value;
  } else {
    const auto at = std::get<std::uint64_t>(last);
    CHECK_OK(budget.pad(*current, at));
    (*current)[at] = value;
  }
  // Holds for a typed `path` as well as `parameters.path`, since both end up as the same routed
  // text. Replacing the whole of `parameters` does not trigger it.
  if (path == "parameters.path") sync_webhook_node(node_value, previous);
  return {};
}

Result<EditOutcome> set_node_value(const EditTarget& path, std::string_view scope, std::string_view node,
                                   std::string_view field_path, const Json& value) {
  return apply_local_edit(path, scope, [&](Json& document) {
    return set_node_path(document, scope, node, field_path, value, path.line, path.path);
  });
}

// Does nothing unless the node is a webhook whose `parameters.path` is a text.
void sync_webhook_node(Json& node, const std::optional<std::string>& previous_path) {
  auto type = node.find("type");
  if (type == node.end() || !type->is_string() || type->get_ref<const std::string&>() != kWebhookType) return;
  auto current = parameters_path(node);
  if (!current) return;
  auto name = node.find("name");
  const std::string slug =
      workflow_slug(name != node.end() && name->is_string() ? name->get_ref<const std::string&>() : "Webhook");
  const std::string new_path = trim_slashes(*current);
  node["parameters"]["path"] = new_path;

  auto webhook_id = node.find("webhookId");
  // The id is replaced when it is absent, not a text, empty, equal to the previous path or equal
  // to the slug of the node's name. Another id is taken as set on purpose and kept: with old path
  // "a" and id "a" a new path "b" gives id "b", but an id "custom" stays.
  bool follow = webhook_id == node.end() || !webhook_id->is_string() ||
                webhook_id->get_ref<const std::string&>().empty();
  if (!follow) {
    const auto& id = webhook_id->get_ref<const std::string&>();
    follow = (previous_path && id == trim_slashes(*previous_path)) || id == slug;
  }
  if (follow) node["webhookId"] = new_path;

  auto version = node.find("typeVersion");
  // Raises the version to 2 when it is missing, not a number or lower, so 1.1 becomes 2; 2.1 is
  // left alone.
  if (version == node.end() || !version->is_number() || version->get<double>() < 2) node["typeVersion"] = 2;
}
