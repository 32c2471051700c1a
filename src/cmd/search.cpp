/*
 * Searches the workflow files of the repository's workflow directory and prints the matches
 * grouped by file. The query is checked before the repository is loaded; then each file is read,
 * parsed and matched in turn, and the results gather in one `SearchOutput` that feeds both the
 * JSON and the text form. Entries that cannot be searched are reported on the error stream and do
 * not stop the others.
 */
#include "cmd/search_cmd.h"

#include <string>

#include "fsutil.h"
#include "json_file.h"
#include "repo.h"
#include "search.h"
#include "store.h"
#include "term.h"
#include "workflow_file_name.h"

namespace fs = std::filesystem;

namespace {

// Relative to the repository root when the file lies below it, else as found.
std::string shown_path(const fs::path& file, const fs::path& root) {
  // Compares the paths as text, without following links. Under root `/r`, `/r/flows/a.json`
  // becomes `flows/a.json`, while `/x/a.json` would start with `..` and is shown as found.
  const fs::path rel = file.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return path_text(file);
  return path_text(rel);
}

std::string result_lines(const SearchOutput& output, const CommandContext& ctx) {
  std::string out;
  for (const auto& r : output.results) {
    out += ctx.display(r.workflow_path) + "\n  " + ctx.display(r.workflow_name) + "\n";
    // The last node heading printed, started afresh for each workflow. Matches in nodes A, A, B, A
    // print the headings A, B, A; a match with neither node name nor type prints none.
    std::optional<std::pair<std::string, std::string>> header;
    for (const auto& m : r.matches) {
      if (!m.node_name.empty() || !m.node_type.empty()) {
        std::pair<std::string, std::string> node{m.node_name, m.node_type};
        if (header != node) {
          out += "  " + ctx.display(m.node_name) + " (" + ctx.display(m.node_type) + ")\n";
          header = std::move(node);
        }
      }
      out += "    " + ctx.display(m.field) + ": \"" + ctx.display(m.value) + "\"\n";
    }
  }
  return out;
}


}  // namespace

Status run_search(const SearchArgs& args, const CommandContext& ctx) {
  const SearchQuery query{args.query, args.node_type, args.credential, args.expression, args.case_sensitive};
  // Case sensitivity does not count here, as it only changes how the other criteria match.
  if (!query.query && !query.node_type && !query.credential && !query.expression)
    return AppError::usage("search", "At least one of <QUERY>, --node-type, --credential, or --expression must be provided.");
  TRY(RepoContext repo, load_repo_context(ctx));
  std::vector<fs::path> unfit;
  TRY(auto files, search_workflow_dir(repo.workflow_dir(), &unfit));
  // An entry that cannot be searched is named, and the search goes on with the others: a file
  // passed over unseen would read as one without matches.
  for (const auto& entry : unfit) {
    // An entry deleted since the listing is skipped silently; the read below treats a vanished
    // file the same way.
    if (is_gone(entry)) continue;
    ctx.err(ctx.display(path_is_utf8(entry) ? not_regular_file_message(entry)
                                            : path_text(entry) + ": " + std::string(kWorkflowFileNameNotUtf8)) +
            "\n");
  }
  SearchOutput output;
  for (const auto& file : files) {
    auto read = read_json_file(file, "search");
    if (!read && is_gone(file)) continue;
    if (!read) {
      ctx.err(ctx.display(is_there_but_not_regular(file) ? not_regular_file_message(file) : read.error().message) +
              "\n");
      continue;
    }
    Json doc = std::move(read).value();
    auto matches = search_workflow(doc, query);
    if (matches.empty()) continue;
    SearchWorkflowResult result{shown_path(file, repo.root), json_string_field(doc, "name").value_or(""), std::nullopt, std::move(matches)};
    result.workflow_id = json_string_field(doc, "id");
    // Counted before the result is moved into the list.
    output.total_matches += result.matches.size();
    output.results.push_back(std::move(result));
  }
  output.workflows_matched = output.results.size();
  // Finding nothing is an error in JSON mode too, so no empty envelope is printed.
  if (output.results.empty()) return AppError::not_found("search", "No matches found.");
  if (ctx.json) return print_json_envelope(ctx, "search", search_output_to_json(output));
  ctx.out(result_lines(output, ctx));
  ctx.note(std::to_string(output.total_matches) + " match(es) across " + std::to_string(output.workflows_matched) +
           " workflow(s).");
  return {};
}
