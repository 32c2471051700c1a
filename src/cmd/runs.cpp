/*
 * Fetches executions from an instance and prints them as text or JSON. The entry points open
 * alike: check the identifier, load the repository context, open the client. Those that take a
 * workflow filter then turn it into an id, and a time window into a cutoff instant, before they
 * ask for executions. The watch alone polls, and keeps its set of seen rows between polls. A
 * failed request ends the command through TRY or CHECK_OK.
 */
#include "cmd/runs.h"

#include <limits>

#include "cmd/instance.h"
#include "cmd/ls.h"
#include "fsutil.h"
#include "repo.h"
#include "runs_get.h"
#include "runs_rows.h"
#include "runs_stats.h"
#include "runs_table.h"
#include "runs_watch.h"
#include "runs_window.h"
#include "store.h"
#include "term.h"

namespace {

constexpr std::string_view kCommand = "runs";

// The note of an empty listing for one workflow: an active workflow that does not keep its
// successful production runs shows none of them here.
Result<std::optional<std::string>> settings_note(const ApiClient& api, const std::string& workflow_id) {
  TRY(std::optional<Json> reply, api.get_workflow(workflow_id));
  if (!reply) return std::optional<std::string>();
  Json workflow = unwrap_data_envelope(*reply);
  auto active = workflow.is_object() ? workflow.find("active") : workflow.end();
  // An inactive workflow, or a reply without a boolean `active`, gets no note.
  if (!workflow.is_object() || active == workflow.end() || !active->is_boolean() || !active->get<bool>())
    return std::optional<std::string>();
  // Stays "unset" when the settings or the field are absent, so the note still has a value to
  // show.
  std::string shown = "unset";
  auto settings = workflow.find("settings");
  if (settings != workflow.end())
    if (auto value = json_string_field(*settings, "saveDataSuccessExecution")) {
      if (*value == "all") return std::optional<std::string>();
      shown = *value;
    }
  return std::optional<std::string>(
      "Workflow settings do not explicitly save successful production executions (`saveDataSuccessExecution = " +
      shown + "`). Successful runs may not appear in `runs ls`.");
}

// --explain: the failing node and error message of each shown row, one request at a time.
Status explain_rows(const ApiClient& api, std::vector<ExecutionListRow>& rows) {
  for (auto& row : rows) {
    TRY(std::optional<Json> execution, api.get_execution(row.id, true));
    // A row whose execution is gone, or came without `resultData`, stays as it was listed; a
    // failed request ends the whole command.
    if (!execution) continue;
    auto data = execution->is_object() ? execution->find("data") : execution->end();
    if (!execution->is_object() || data == execution->end() || !data->is_object() || !data->contains("resultData"))
      continue;
    row.last_node = result_data_string(*execution, "lastNodeExecuted");
    row.error = execution_error_message(*execution);
  }
  return {};
}

// Shows the workflow filter as the user typed it, not the id it was resolved to.
void filter_notes(const CommandContext& ctx, const std::optional<std::string>& workflow,
                  const std::optional<std::string>& status, const RunsWindow& window) {
  if (workflow) ctx.note("Workflow filter: " + *workflow);
  if (status) ctx.note("Status filter: " + *status);
  if (auto label = window.label()) ctx.note(*label);
}

std::chrono::milliseconds interval_ms(std::uint64_t seconds) {
  // The largest number of seconds that can be multiplied by 1000 without overflowing the
  // millisecond count. An interval of 5 gives 5000 ms; one above this bound is cut down to it.
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max() / 1000);
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(seconds, most)) * 1000);
}

// Judges the text alone and does not touch the disk: `flows/a` and `a.workflow.json` count as
// files, while `a.json` goes to the workflow filter.
bool names_a_file(std::string_view workflow) {
  return workflow.find('/') != std::string_view::npos || workflow.ends_with(".workflow.json");
}

// The workflow id of a workflow file given to `runs stats`; `path` as typed, `file` resolved.
Result<std::string> workflow_id_of_file(const std::string& path, const std::filesystem::path& file) {
  auto text = read_whole_file(file, /*utf8=*/false);
  // Tested before the general failure below, which would report an oversized file as not found.
  if (!text && text.error().too_large) return AppError::validation(kCommand, read_failure_message(file, text.error()));
  if (!text)
    return AppError::not_found(kCommand, "Cannot read workflow file: " + text.error().text);
  auto document = parse_json(*text);
  if (!document) return AppError::usage(kCommand, "Invalid workflow JSON: " + document.error());
  auto id = json_string_field(*document, "id");
  if (!id) return AppError::validation(kCommand, "`" + path + "` has no workflow `id`; pull it first or pass a workflow id.");
  return std::move(*id);
}

}  // namespace

Status run_runs_ls(const RunsListArgs& args, const CommandContext& ctx) {
  CHECK_OK(require_optional_identifier(kCommand, args.workflow));
  TRY(RepoContext repo, load_repo_context(ctx));
  TRY(InstanceClient client, open_instance_client(ctx, repo, args.remote.instance, kCommand));
  TRY(std::optional<std::string> workflow_id, resolve_workflow_filter(client.api, args.workflow));
  TRY(RunsWindow window, parse_runs_window(kCommand, args.time));
  TRY(std::optional<WideInstant> cutoff, window.cutoff(kCommand, wide_instant(ctx.now())));
  // Paging is done on this side, so the skipped rows are asked for too: offset 20 and limit 10 ask
  // for 30. The cast makes the addition 64 bits wide.
  const std::uint64_t wanted = static_cast<std::uint64_t>(args.offset) + args.limit;
  TRY(ExecutionRows fetched, fetch_execution_rows(client.api, workflow_id, args.status, wanted, cutoff));

  std::optional<std::string> note;
  // Looks at the fetched rows, not the shown ones: an offset past the end is no reason to ask for
  // the workflow's settings.
  if (fetched.rows.empty() && workflow_id) {
    TRY(note, settings_note(client.api, *workflow_id));
  }
  // Counts the rows fetched by this run, not those on the server; `fetched.more` tells whether
  // others exist. It is taken before the loop below moves rows out.
  const std::size_t total = fetched.rows.size();
  std::vector<ExecutionListRow> shown;
  // With 25 rows fetched, offset 20 and limit 10, this shows rows 20 to 24. An offset at or past
  // the total shows none.
  for (std::size_t i = args.offset; i < total && shown.size() < args.limit; ++i)
    shown.push_back(std::move(fetched.rows[i]));
  // Runs after the page is cut, so that skipped rows cost no request.
  if (args.explain) CHECK_OK(explain_rows(client.api, shown));
  const std::uint64_t shown_end = static_cast<std::uint64_t>(args.offset) + shown.size();

  if (ctx.json) {
    Json data = Json::object();
    Json items = execution_rows_json(shown);
    // The field selection applies to the items; the paging keys beside them stay.
    if (args.fields)
      for (Json& item : items) item = select_fields(item, *args.fields);
    data["items"] = std::move(items);
    data["total"] = total;
    data["limit"] = args.limit;
    data["offset"] = args.offset;
    // True when the server has more than was fetched, or when fetched rows lie past this page.
    data["truncated"] = fetched.more || shown_end < total;
    if (note) data["note"] = *note;
    return print_json_envelope(ctx, kCommand, data);
  }
  filter_notes(ctx, args.workflow, args.status, window);
  if (note) ctx.note("Note: " + *note);
  ctx.out(render_execution_table(shown, ctx.table_style()));
  // The paging lines belong to the listing, so --quiet keeps them.
  if (args.offset != 0 && args.offset >= total)
    ctx.err("No executions at offset " + std::to_string(args.offset) + " (total " + std::to_string(total) + ").\n");
  else if (args.offset != 0 || shown.size() < total)
    ctx.err("Showing " + std::to_string(args.offset) + "-" + std::to_string(shown_end) + " of " +
            std::to_string(total) + " results. Use --offset and --limit to paginate.\n");
  if (fetched.more)
    ctx.err("More executions exist beyond --limit " + std::to_string(args.limit) + ". Raise it to see them.\n");
  return {};
}

Status run_runs_get(const RunsGetArgs& args, const CommandContext& ctx) {
  CHECK_OK(require_identifier(kCommand, args.execution_id));
  TRY(RepoContext repo, load_repo_context(ctx));
  TRY(InstanceClient client, open_instance_client(ctx, repo, args.remote.instance, kCommand));
  // Whether run data is requested depends on the arguments, so the views below work on a reply
  // fetched to suit them.
  TRY(std::optional<Json> reply, client.api.get_execution(args.execution_id, runs_get_wants_run_data(args)));
  if (!reply) return AppError::not_found(kCommand, "Execution `" + args.execution_id + "` was not found.");
  if (ctx.json) {
    // Consumes the reply, which is why this branch returns before any text view is chosen.
    TRY(Json data, runs_get_data(kCommand, args.execution_id, std::move(*reply), args));
    return print_json_envelope(ctx, kCommand, data);
  }
  RunsGetView view = runs_get_view(args);
  if (view == RunsGetView::raw) {
    ctx.out(pretty_json(*reply) + "\n");
    return {};
  }
  // `args.node` is dereferenced here, so this view may be chosen only when a node was given.
  if (view == RunsGetView::node) {
    TRY(Json output, runs_get_node_output(kCommand, args.execution_id, *reply, *args.node));
    ctx.out(pretty_json(output) + "\n");
    return {};
  }
  std::optional<std::vector<ExecutionNodeRow>> rows;
  // Must come before the next step, which moves the reply away.
  if (args.details || args.summary) rows = build_node_rows(*reply);
  Json execution = runs_get_text_execution(std::move(*reply), args);
  std::optional<std::string> name = stored_workflow_name(execution);
  // The name stored with the execution spares a request. Otherwise the workflow is looked up; one
  // that no longer exists leaves the name empty, but a request that fails ends the command.
  if (!name)
    if (auto workflow_id = json_string_field(execution, "workflowId")) {
      TRY(std::optional<Json> workflow, client.api.get_workflow(*workflow_id));
      if (workflow) name = json_string_field(unwrap_data_envelope(*workflow), "name");
    }
  ctx.out(execution_text(execution, args.execution_id, name, rows ? &*rows : nullptr, ctx.table_style()));
  return {};
}

Status run_runs_watch(const RunsWatchArgs& args, const CommandContext& ctx) {
  CHECK_OK(require_optional_identifier(kCommand, args.workflow));
  TRY(RepoContext repo, load_repo_context(ctx));
  // Resolved separately because the opening note names the alias; the client is then opened on
  // that same alias.
  TRY(std::string alias, resolve_instance_alias(repo, args.remote.instance, kCommand));
  TRY(InstanceClient client, open_instance_client(ctx, repo, alias, kCommand));
  TRY(std::optional<std::string> workflow_id, resolve_workflow_filter(client.api, args.workflow));
  TRY(RunsWindow window, parse_runs_window(kCommand, args.time));
  // An interval of 0 becomes 1 second, so the loop never polls without a pause.
  const std::uint64_t interval = std::max<std::uint64_t>(args.interval, 1);
  const TableStyle style = ctx.table_style();
  // Lives outside the loop, since a row counts as new only against the earlier polls.
  WatchSeenSet seen;
  for (std::uint32_t poll = 1;; ++poll) {
    // A --last window slides with every poll; a --since window stays.
    TRY(std::optional<WideInstant> cutoff, window.cutoff(kCommand, wide_instant(ctx.now())));
    TRY(ExecutionRows fetched, fetch_execution_rows(client.api, workflow_id, args.status, args.limit, cutoff));
    // Called on the first poll too, although its text output shows all fetched rows: without that,
    // the second poll would report them as new.
    std::vector<ExecutionListRow> fresh = seen.take_new(fetched.rows);
    if (ctx.json) {
      // JSON gets one line per poll, even when nothing is new; text output stays silent on such a
      // poll after the first.
      CHECK_OK(print_json_envelope_line(ctx, kCommand, watch_event_json(poll, interval, fetched.rows, fresh)));
    } else if (poll == 1) {
      ctx.note("Watching executions on `" + alias + "` every " + std::to_string(interval) +
               "s. Press Ctrl-C to stop.");
      filter_notes(ctx, args.workflow, args.status, window);
      if (fetched.rows.empty()) {
        ctx.note("No executions found.");
      } else {
        ctx.note("Current executions:");
        ctx.out(render_execution_table(fetched.rows, style));
      }
    } else if (!fresh.empty()) {
      ctx.note("");
      ctx.note("New executions:");
      ctx.out(render_execution_table(fresh, style));
    }
    // Tested after the output and before the sleep: 3 iterations make three polls and two pauses,
    // and 0 still makes one poll.
    if (args.iterations && poll >= *args.iterations) return {};
    ctx.sleep(interval_ms(interval));
  }
}

Status run_runs_stats(const RunsStatsArgs& args, const CommandContext& ctx) {
  CHECK_OK(require_optional_identifier(kCommand, args.workflow));
  TRY(RepoContext repo, load_repo_context(ctx));
  TRY(InstanceClient client, open_instance_client(ctx, repo, args.remote.instance, kCommand));
  std::optional<std::string> workflow_id;
  if (args.workflow && names_a_file(*args.workflow)) {
    // A path already found for the argument is used as it is; otherwise the name is resolved here.
    const auto& found = args.remote.found.file;
    TRY(std::filesystem::path file, found ? Result<std::filesystem::path>(*found)
                                          : resolve_named_file(ctx, *args.workflow, kCommand));
    TRY(workflow_id, workflow_id_of_file(*args.workflow, file));
  } else {
    TRY(workflow_id, resolve_workflow_filter(client.api, args.workflow));
  }
  std::optional<std::string> workflow_name;
  if (workflow_id) {
    TRY(std::optional<Json> reply, client.api.get_workflow(*workflow_id));
    // A workflow the server no longer has leaves the name empty, and its executions are still
    // summed up.
    if (reply) workflow_name = workflow_name_of(unwrap_data_envelope(*reply));
  }
  TRY(RunsWindow window, parse_runs_window(kCommand, args.time));
  // Read once, so the default cutoff and a given window are measured from the same instant.
  const WideInstant now = wide_instant(ctx.now());
  std::string period = "last 24h";
  std::optional<WideInstant> cutoff = one_day_before(now);
  // Replaces both defaults together, so the label fits the cutoff: a window typed as `7d` reads
  // "last 7d", and one without such text shows its cutoff after "since".
  if (window.since || window.last) {
    TRY(cutoff, window.cutoff(kCommand, now));
    period = window.last_text ? "last " + *window.last_text : "since " + rfc3339_text(*cutoff);
  }
  ExecutionListQuery query;
  query.workflow_id = workflow_id;
  query.status = args.status;
  query.since = cutoff;
  StatsCollector collector;
  // Executions are added to the collector as the listing hands them over, without being gathered
  // first. The lambda holds a reference, so the collector must outlive the listing.
  query.take = [&](const Json& execution) { collector.add(execution); };
  CHECK_OK(client.api.list_executions(query));

  // Has to follow the listing, which fills the collector.
  StatsReport report = collector.report();
  report.workflow_id = workflow_id;
  report.workflow_name = workflow_name;
  report.period = std::move(period);
  // The names are looked up only for this grouping, as they take requests of their own.
  if (args.by == RunsGroupBy::Workflow) {
    std::vector<Json> named;  // one per workflow, in the order the executions named them
    for (const auto& id : collector.workflow_ids()) named.push_back(Json{{"workflowId", id}});
    TRY(WorkflowNames names, lookup_workflow_names(client.api, named));
    report.groups = collector.groups(names);
  }
  if (ctx.json) return print_json_envelope(ctx, kCommand, stats_json(report));
  ctx.out(stats_text(report, args.status, ctx.table_style()));
  return {};
}
