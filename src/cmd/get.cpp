/*
 * Fetches one workflow from the selected instance and prints the whole of it or one part. The
 * options pick a key and a value, which share the output code at the end; the node list returns
 * early because its text form is a table rather than JSON.
 */
#include "cmd/get.h"

#include "canonical.h"
#include "cmd/instance.h"
#include "node_rows.h"
#include "repo.h"

Status run_get(const GetArgs& args, const CommandContext& ctx) {
  CHECK_OK(require_identifier("get", args.identifier));
  TRY(RepoContext repo, load_repo_context(ctx));
  TRY(InstanceClient client, open_instance_client(ctx, repo, args.remote.instance, "get"));
  TRY(Json workflow, client.api.resolve_workflow(args.identifier));
  TRY(Json canonical, canonical_workflow(workflow));

  std::string key;
  Json value;
  // The first match wins: node, then nodes, then connections. A single node is looked up in the
  // workflow as fetched, while the other choices use the canonical form.
  if (args.node) {
    auto node = find_workflow_node(workflow, *args.node);
    if (!node)
      return AppError::not_found("get", "Node `" + *args.node + "` was not found in workflow `" + args.identifier +
                                            "`.");
    key = "node";
    value = std::move(*node);
  } else if (args.nodes) {
    auto rows = workflow_node_rows(canonical);
    if (ctx.json) return print_json_envelope(ctx, "get", Json::object({{"nodes", node_rows_json(rows)}}));
    ctx.out(nodes_table_text(rows, ctx.any_terminal()));
    return {};
  } else if (args.connections) {
    key = "connections";
    // A workflow without connections gives an empty object, not an error.
    value = canonical.contains("connections") ? canonical["connections"] : Json::object();
  } else {
    key = "workflow";
    value = std::move(canonical);
  }
  if (ctx.json) {
    Json data = Json::object();
    data[key] = std::move(value);
    return print_json_envelope(ctx, "get", data);
  }
  // The JSON writer escapes C0 controls but writes C1 controls (U+0080 to U+009F) as they are.
  TRY(std::string text, pretty_json_text(value));
  ctx.out(ctx.display(text));
  return {};
}
