/*
 * Turns lists of nodes and edges into a tree, either as data for JSON or as drawn text. Both forms
 * start from the same roots and the same Links table; the data form finds the reached nodes with a
 * plain walk, the drawing with the set of names it has drawn. Nodes that neither walk reaches are
 * listed apart. The tables hold pointers and string views into the caller's vectors, so those must
 * stay alive and unchanged while a tree is built. The last functions prepare the node and edge
 * lists from workflow rows.
 */
#include "workflow_tree.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "term.h"

namespace {

// One outgoing link of a node. The pointers lead into the edge list that Links was built from and
// are valid only as long as that list is.
struct Child {
  const std::string* to;
  const std::string* kind;
  std::size_t output_index;
};

// The tables every step reads, built once from the links.
struct Links {
  // Children keep the order of the edge list, which later decides the order of the drawn branches.
  std::unordered_map<std::string_view, std::vector<Child>> children;
  std::unordered_map<std::string_view, std::size_t> output_count;

  explicit Links(const std::vector<TreeEdgeEntry>& edges) {
    for (const auto& e : edges) {
      children[e.from].push_back({&e.to, &e.kind, e.output_index});
      auto& count = output_count[e.from];
      // The highest linked output plus one, over links of every kind: links from outputs 0 and 2
      // give 3. Outputs after the last linked one are not counted.
      count = std::max(count, e.output_index + 1);
    }
  }
  // Uses find rather than operator[], so asking about a node without links adds no entry; null
  // means it has none.
  const std::vector<Child>* children_of(std::string_view name) const {
    auto it = children.find(name);
    return it == children.end() ? nullptr : &it->second;
  }
  std::size_t outputs_of(std::string_view name) const {
    auto it = output_count.find(name);
    return it == output_count.end() ? 0 : it->second;
  }
};

std::vector<std::string> roots_with(const std::vector<TreeNodeEntry>& nodes, const std::vector<TreeEdgeEntry>& edges) {
  std::unordered_set<std::string_view> main_input;
  std::unordered_set<std::string_view> connected;
  for (const auto& e : edges) {
    // Only a "main" link counts as feeding its target. A node reached by other kinds alone still
    // becomes a root.
    if (e.kind == "main") main_input.insert(e.to);
    connected.insert(e.from);
    connected.insert(e.to);
  }
  std::vector<std::string> roots;
  for (const auto& n : nodes)
    if (connected.count(n.name) && !main_input.count(n.name)) roots.push_back(n.name);
  // With A to B and B to A, both have a main input and no root is found, so the first connected
  // node in list order is taken. This happens only when there is no root at all: a cycle that no
  // existing root reaches is listed as unconnected.
  if (roots.empty() && !edges.empty()) {
    for (const auto& n : nodes)
      if (connected.count(n.name)) {
        roots.push_back(n.name);
        break;
      }
  }
  return roots;
}

// A name is marked when it is pushed, not when it is popped, so it enters the pending list at most
// once and cycles end. Only the resulting set matters, not the visiting order. Its views point
// into the roots and the edges, which must outlive it.
std::unordered_set<std::string_view> reachable(const std::vector<std::string>& roots, const Links& links) {
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> pending;
  // Two nodes with one name can give the same root twice, so the roots are checked as well.
  for (const auto& r : roots)
    if (seen.insert(r).second) pending.push_back(r);
  while (!pending.empty()) {
    std::string_view name = pending.back();
    pending.pop_back();
    if (const auto* kids = links.children_of(name))
      for (const auto& c : *kids)
        if (seen.insert(*c.to).second) pending.push_back(*c.to);
  }
  return seen;
}

// The drawing walk: an explicit stack in place of recursion, children pushed in reverse so
// they are drawn in order, each after the whole subtree of the one before.
class TreeDrawer {
 public:
  // Keeps a reference to the links and pointers to the nodes, so both must outlive the drawer.
  TreeDrawer(const std::vector<TreeNodeEntry>& nodes, const Links& links, bool colour)
      : links_(links), colour_(colour) {
    for (const auto& n : nodes) by_name_[n.name] = &n;  // the last of a name wins
  }

  // The visited names carry over from one call to the next: a node drawn under an earlier root
  // prints "(see above)" under a later one.
  void draw_root(const std::string& root, std::vector<std::string>& lines) {
    stack_.push_back({&root, std::string(), std::string()});
    while (!stack_.empty()) {
      // Taken off the stack before drawing, because draw pushes onto the same stack and may
      // reallocate it.
      Frame f = std::move(stack_.back());
      stack_.pop_back();
      draw(f, lines);
    }
  }

  bool visited(std::string_view name) const { return visited_.count(name) != 0; }

 private:
  // A line waiting to be drawn: the indentation inherited from its ancestors, then the branch mark
  // with any label. An empty connector marks a root.
  struct Frame {
    const std::string* name;
    std::string prefix;
    std::string connector;
  };

  void draw(const Frame& f, std::vector<std::string>& lines) {
    const std::string& name = *f.name;
    // The name is marked before its children are pushed, so a link back to an ancestor, or to the
    // node itself, stops here too.
    if (!visited_.insert(name).second) {
      lines.push_back(f.prefix + f.connector + name + " (see above)");
      return;
    }
    auto node = by_name_.find(name);
    // A link may name a node that is not in the node list. It is drawn by its bare name, and its
    // own links are still followed.
    const TreeNodeEntry* entry = node == by_name_.end() ? nullptr : node->second;
    lines.push_back(f.prefix + f.connector + (entry ? node_line(*entry, colour_) : name));

    const auto* kids = links_.children_of(name);
    if (!kids) return;
    std::string child_prefix;
    // Below a node with later siblings the vertical bar goes on; below a last child there are only
    // spaces. A root's children start at the left edge. Only the start of the connector is
    // compared, since a label may follow the branch mark.
    if (!f.connector.empty()) child_prefix = f.prefix + (f.connector.rfind("├", 0) == 0 ? "│   " : "    ");
    // Main links are drawn before all others, whatever their order in the edge list.
    std::vector<const Child*> main, other;
    for (const auto& c : *kids) (*c.kind == "main" ? main : other).push_back(&c);
    std::string_view type = entry ? std::string_view(entry->node_type) : std::string_view();
    std::size_t outputs = links_.outputs_of(name);
    if (outputs == 0) outputs = 1;

    std::vector<Frame> frames;
    frames.reserve(kids->size());
    for (std::size_t i = 0; i < main.size(); ++i) {
      // The closing corner belongs to the last child overall, so the last main link gets it only
      // when no other kind follows.
      std::string connector = (i + 1 == main.size() && other.empty()) ? "└── " : "├── ";
      if (auto label = tree_edge_label(type, main[i]->output_index, outputs))
        connector += ColourText(Colour::Green, *label).str(colour_) + " → ";
      frames.push_back({main[i]->to, child_prefix, std::move(connector)});
    }
    for (std::size_t i = 0; i < other.size(); ++i) {
      std::string connector = (i + 1 == other.size()) ? "└── " : "├── ";
      connector += "[" + *other[i]->kind + "] → ";
      frames.push_back({other[i]->to, child_prefix, std::move(connector)});
    }
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) stack_.push_back(std::move(*it));
  }

  const Links& links_;
  bool colour_;
  std::unordered_map<std::string_view, const TreeNodeEntry*> by_name_;
  std::unordered_set<std::string_view> visited_;
  std::vector<Frame> stack_;
};

}  // namespace

Json TreeData::to_json() const {
  Json out = Json::object();
  out["roots"] = Json::array();
  for (const auto& r : roots) out["roots"].push_back(r);
  out["edges"] = Json::array();
  for (const auto& e : edges) {
    Json edge = Json::object();
    edge["from"] = e.from;
    edge["to"] = e.to;
    edge["kind"] = e.kind;
    edge["label"] = json_or_null(e.label);
    out["edges"].push_back(std::move(edge));
  }
  out["unconnected"] = Json::array();
  for (const auto& u : unconnected) out["unconnected"].push_back(u);
  return out;
}

std::vector<std::string> tree_roots(const std::vector<TreeNodeEntry>& nodes, const std::vector<TreeEdgeEntry>& edges) {
  if (nodes.empty()) return {};
  return roots_with(nodes, edges);
}

std::optional<std::string> tree_edge_label(std::string_view node_type, std::size_t output_index,
                                           std::size_t output_count) {
  // The count comes from the links in use. An If node linked only at output 0 has a count of 1 and
  // gets no label; linked only at output 1 it has a count of 2 and shows "false".
  if (output_count < 2) return std::nullopt;
  if (node_type == "n8n-nodes-base.if") return output_index == 0 ? "true" : "false";
  return "output " + std::to_string(output_index);
}

std::string node_line(const TreeNodeEntry& node, bool colour) {
  std::string out = BoldText(node.name).str(colour);
  out += " " + DimText("(" + node.node_type + ")").str(colour);
  if (node.summary) out += " " + DimText(*node.summary).str(colour);
  for (const auto& c : node.credentials) out += " [cred: " + ColourText(Colour::Cyan, c).str(colour) + "]";
  if (node.disabled) out += " " + ColourText(Colour::Yellow, "[disabled]").str(colour);
  return out;
}

TreeData build_tree_data(const std::vector<TreeNodeEntry>& nodes, const std::vector<TreeEdgeEntry>& edges) {
  TreeData data;
  data.roots = tree_roots(nodes, edges);
  Links links(edges);
  std::unordered_map<std::string_view, std::string_view> first_type;
  // emplace leaves an existing entry alone, so the first node of a repeated name gives the type.
  for (const auto& n : nodes) first_type.emplace(n.name, n.node_type);
  data.edges.reserve(edges.size());
  for (const auto& e : edges) {
    auto type = first_type.find(e.from);
    data.edges.push_back({e.from, e.to, e.kind,
                          tree_edge_label(type == first_type.end() ? std::string_view() : type->second,
                                          e.output_index, links.outputs_of(e.from))});
  }
  // Unconnected means not reached from a root, so a node listed here can still appear in the edges
  // above.
  auto seen = reachable(data.roots, links);
  for (const auto& n : nodes)
    if (!seen.count(n.name)) data.unconnected.push_back(n.name);
  return data;
}

std::string render_node_tree(const std::vector<TreeNodeEntry>& nodes, const std::vector<TreeEdgeEntry>& edges,
                             bool colour) {
  if (nodes.empty()) return "No nodes in workflow";
  Links links(edges);
  // One drawer serves all the roots and the leftover list: its visited set is complete only once
  // every root has been drawn, which is why the unconnected nodes come last.
  TreeDrawer drawer(nodes, links, colour);
  std::vector<std::string> lines;
  auto roots = tree_roots(nodes, edges);
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (i) lines.emplace_back();
    drawer.draw_root(roots[i], lines);
  }
  bool header = false;
  for (const auto& n : nodes) {
    if (drawer.visited(n.name)) continue;
    if (!header) {
      lines.emplace_back();
      lines.emplace_back("Unconnected:");
      header = true;
    }
    lines.push_back("  " + node_line(n, colour));
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// The pointers lead into the given array, so the document must outlive the index. Null or a
// non-array gives an empty index, and nodes without a name are left out.
NodeIndex index_nodes_by_name(const Json* nodes) {
  NodeIndex index;
  if (!nodes || !nodes->is_array()) return index;
  for (const auto& node : *nodes)
    if (auto name = json_string_field(node, "name")) index[*name] = &node;
  return index;
}

std::vector<TreeNodeEntry> tree_node_entries(const std::vector<WorkflowNodeRow>& rows, const NodeIndex& index) {
  std::vector<TreeNodeEntry> entries;
  entries.reserve(rows.size());
  for (const auto& row : rows) {
    TreeNodeEntry e{row.name, row.node_type.value_or(""), {}, std::nullopt, row.disabled.value_or(false)};
    for (const auto& c : row.credentials) e.credentials.push_back(c.credential_name.value_or(c.credential_type));
    // The summary is made from the node's parameters in the document; a row whose name is not in
    // the index keeps none.
    if (auto node = index.find(row.name); node != index.end()) e.summary = node_summary(e.node_type, *node->second);
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<TreeEdgeEntry> tree_edge_entries(const std::vector<WorkflowConnectionRow>& rows) {
  std::vector<TreeEdgeEntry> edges;
  edges.reserve(rows.size());
  // The target kind and input index are dropped, so two links differing only in those become equal
  // edges, and the second is drawn as "(see above)".
  for (const auto& r : rows) edges.push_back({r.from, r.to, r.kind, r.output_index});
  return edges;
}
