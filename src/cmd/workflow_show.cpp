// workflow show: a local workflow file as header lines and tables, or as a tree of its flow.
#include <filesystem>

#include "canonical.h"
#include "edit.h"
#include "cmd/instance.h"
#include "cmd/workflow.h"
#include "credential_refs.h"
#include "fsutil.h"
#include "json_file.h"
#include "node_rows.h"
#include "store.h"
#include "term.h"
#include "webhook_rows.h"
#include "workflow_rows.h"
#include "workflow_tree.h"

namespace fs = std::filesystem;

namespace {

// Prints one workflow file as text or as a JSON envelope. run_workflow_show settles the path,
// parses the file, puts it in canonical form and picks the instance, whose base URL the webhook
// rows take. The rows are then derived once and feed the tables, the tree and the JSON alike. The
// steps up to the instance can fail, and leave through TRY before any output is built.
constexpr std::string_view kCommand = "workflow";

// Filled by position in run_workflow_show, so the field order has to match the initialiser there.
struct ShowRows {
  std::vector<WorkflowNodeRow> nodes;
  std::vector<WorkflowConnectionRow> connections;
  std::vector<WorkflowWebhookRow> webhooks;
  std::vector<CredentialReferenceRow> credentials;
};

// Server text on a terminal loses its control characters; the tree is drawn from copies.
void make_terminal_safe(std::vector<TreeNodeEntry>& nodes, std::vector<TreeEdgeEntry>& edges) {
  for (auto& n : nodes) {
    n.name = terminal_safe(n.name);
    n.node_type = terminal_safe(n.node_type);
    for (auto& c : n.credentials) c = terminal_safe(c);
    if (n.summary) n.summary = terminal_safe(*n.summary);
  }
  for (auto& e : edges) {
    // Edge ends go through the same function as node names, so an edge that named a node still
    // names it after cleaning.
    e.from = terminal_safe(e.from);
    e.to = terminal_safe(e.to);
    e.kind = terminal_safe(e.kind);
  }
}

bool tree_colour(const WorkflowShowArgs& args, const CommandContext& ctx) {
  if (args.no_color) return false;
  if (ctx.env("NO_COLOR")) return false;
  return ctx.out_is_terminal;
}

// name and active become null when missing or of the wrong type: an active of "yes" yields null,
// and the key stays present. The text header prints a placeholder name and false in those cases.
Json show_json(const fs::path& path, const Json& doc, const std::optional<std::string>& alias, const ShowRows& rows) {
  Json data = Json::object();
  data["workflow_path"] = path_text(path);
  auto id = workflow_id_string(doc);
  data["workflow_id"] = json_or_null(id);
  auto name = doc.find("name");
  data["name"] = name != doc.end() && name->is_string() ? *name : Json(nullptr);
  auto active = doc.find("active");
  data["active"] = active != doc.end() && active->is_boolean() ? *active : Json(nullptr);
  data["instance"] = json_or_null(alias);
  data["node_count"] = rows.nodes.size();
  data["connection_count"] = rows.connections.size();
  data["credential_count"] = rows.credentials.size();
  data["nodes"] = node_rows_json(rows.nodes);
  data["connections"] = connection_rows_json(rows.connections);
  data["credentials"] = credential_rows_json(rows.credentials);
  data["webhooks"] = webhook_rows_json(rows.webhooks);
  return data;
}

std::string header_text(const fs::path& path, const Json& doc, const std::optional<std::string>& alias, bool terminal) {
  auto shown = [&](std::string_view text) { return terminal ? terminal_safe(text) : std::string(text); };
  auto name = doc.find("name");
  std::string out = "Workflow: " + shown(name != doc.end() && name->is_string() ? name->get<std::string>() : "<unnamed>") + "\n";
  out += "File: " + path_text(path) + "\n";
  if (auto id = workflow_id_string(doc)) out += "ID: " + shown(*id) + "\n";
  auto active = doc.find("active");
  out += std::string("Active: ") + (active != doc.end() && active->is_boolean() && active->get<bool>() ? "true" : "false") + "\n";
  if (alias) out += "Instance: " + *alias + "\n";
  return out;
}

// Both fields stay empty when there is neither a repository nor a decided alias; base_url is
// filled only after the alias has been found in the configuration.
struct ShownInstance {
  std::optional<std::string> alias;
  std::optional<std::string> base_url;
};

// The instance the file is shown for: the one decided, else the repository's default. Outside a
// repository the file is shown alone, unless --instance asks for one.
Result<ShownInstance> shown_instance(const CommandContext& ctx, const std::optional<std::string>& decided) {
  std::optional<RepoContext> repo;
  // A failed search is not an error yet: repo stays empty and the checks below decide whether that
  // matters. A context already loaded is reused without searching again.
  if (ctx.loaded_repo) {
    repo = *ctx.loaded_repo;
  } else if (auto found = find_repo_context(ctx); found.ok()) {
    repo = std::move(found).value();
  }
  if (!repo && !decided) return ShownInstance{};
  if (!repo) {
    TRY(RepoContext loaded, load_repo_context(ctx));  // says that none is found
    repo = std::move(loaded);
  }
  // repo is set on each path that reaches this line. The default goes through the same lookup as a
  // decided alias, so a default missing from the instances fails as unknown too.
  ShownInstance out{decided.value_or(repo->config.default_instance), std::nullopt};
  auto it = repo->config.instances.find(*out.alias);
  if (it == repo->config.instances.end()) return unknown_instance_alias("workflow", *out.alias);
  out.base_url = it->second.base_url;
  return out;
}

}  // namespace

Status run_workflow_show(const WorkflowShowArgs& args, const CommandContext& ctx) {
  // The resolver took the file road: the file, and the instance it is tracked on.
  const std::optional<fs::path>& found = args.remote.found.file;
  TRY(fs::path path, found ? Result<fs::path>(*found) : resolve_named_file(ctx, args.file, kCommand));
  TRY(Json raw, read_json_file(path, kCommand));
  TRY(Json doc, canonical_workflow(raw));
  TRY(ShownInstance shown, shown_instance(ctx, args.remote.instance));
  const std::optional<std::string>& alias = shown.alias;
  const std::optional<std::string>& base_url = shown.base_url;
  ShowRows rows{workflow_node_rows(doc), workflow_connection_rows(doc), workflow_webhook_rows(doc, base_url),
                collect_credential_references({doc}, std::nullopt)};
  std::vector<TreeNodeEntry> tree_nodes;
  std::vector<TreeEdgeEntry> tree_edges;
  // Built before the JSON branch because both outputs use the entries. The index gets a null
  // pointer when the document has no nodes key.
  if (args.tree) {
    auto nodes = doc.find("nodes");
    tree_nodes = tree_node_entries(rows.nodes, index_nodes_by_name(nodes != doc.end() ? &*nodes : nullptr));
    tree_edges = tree_edge_entries(rows.connections);
  }
  if (ctx.json) {
    Json data = show_json(path, doc, alias, rows);
    if (args.tree) data["tree"] = build_tree_data(tree_nodes, tree_edges).to_json();
    return print_json_envelope(ctx, kCommand, data);
  }
  // Either stream being a terminal turns cleaning on, while tree_colour asks about stdout alone.
  const bool terminal = ctx.out_is_terminal || ctx.err_is_terminal;
  std::string text = header_text(path, doc, alias, terminal);
  if (args.tree) {
    // The JSON branch has returned by now, so this in-place cleaning affects the text output only.
    if (terminal) make_terminal_safe(tree_nodes, tree_edges);
    text += "\n" + render_node_tree(tree_nodes, tree_edges, tree_colour(args, ctx)) + "\n";
  } else {
    text += nodes_table_text(rows.nodes, ctx.any_terminal());
    text += connections_table_text(rows.connections, terminal);
  }
  // Printed in both modes: the tree takes the place of the node and connection tables alone.
  text += credentials_table_text(rows.credentials, terminal);
  text += webhooks_section_text(rows.webhooks, ctx.any_terminal());
  ctx.out(text);
  return {};
}
