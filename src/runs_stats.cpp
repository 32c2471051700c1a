#include "runs_stats.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "term.h"

namespace {

constexpr std::size_t kLabelWidth = 34;

std::string fixed1(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

std::string right(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

void put(Json& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

// The counts and rate, in the order the report and its groups write them.
void put_counts(Json& out, const StatusCounts& c) {
  out["total"] = c.total;
  out["succeeded"] = c.succeeded;
  out["failed"] = c.failed;
  out["running"] = c.running;
  out["waiting"] = c.waiting;
  out["success_rate"] = c.success_rate();
}

Json group_json(const StatsGroup& group) {
  Json out = Json::object();
  put(out, "workflow_id", group.workflow_id);
  put(out, "workflow_name", group.workflow_name);
  put_counts(out, group.counts);
  return out;
}

std::string share_line(const char* label, std::uint64_t count, std::uint64_t total) {
  return std::string(label) + std::to_string(count) + " (" +
         fixed1(static_cast<double>(count) / static_cast<double>(total) * 100.0) + "%)\n";
}

}  // namespace

std::optional<StartedAt> parse_started_at(const Json& execution) {
  auto text = json_string_field(execution, "startedAt");
  if (!text) return std::nullopt;
  auto instant = parse_rfc3339_instant(*text).instant;
  if (!instant) return std::nullopt;
  return StartedAt{*instant, std::move(*text)};
}

Cadence compute_cadence(const std::vector<Json>& executions) {
  std::vector<StartedAt> starts;
  starts.reserve(executions.size());
  for (const Json& e : executions)
    if (auto s = parse_started_at(e)) starts.push_back(std::move(*s));
  Cadence out;
  if (starts.empty()) return out;
  std::stable_sort(starts.begin(), starts.end(),
                   [](const StartedAt& a, const StartedAt& b) { return a.instant < b.instant; });
  out.first = starts.front().text;
  out.last = starts.back().text;
  std::size_t best = 0;
  std::int64_t best_gap = 0;
  for (std::size_t i = 1; i < starts.size(); ++i) {
    std::int64_t gap = millis_between(starts[i - 1].instant, starts[i].instant);
    if (i == 1 || gap > best_gap) {
      best = i;
      best_gap = gap;
    }
  }
  if (starts.size() >= 2) {
    out.max_gap_ms = best_gap;
    out.max_gap_from = starts[best - 1].text;
    out.max_gap_to = starts[best].text;
  }
  return out;
}

void StatusCounts::add(const Json& execution) {
  ++total;
  auto status = json_string_field(execution, "status");
  if (!status) return;
  if (*status == "success") ++succeeded;
  else if (*status == "error") ++failed;
  else if (*status == "running") ++running;
  else if (*status == "waiting") ++waiting;
}

double StatusCounts::success_rate() const {
  if (total == 0) return 0.0;
  return static_cast<double>(succeeded) / static_cast<double>(total) * 100.0;
}

std::vector<StatsGroup> group_executions_by_workflow(const std::vector<Json>& executions, const WorkflowNames& names) {
  // Keyed by id text; executions without a string workflowId share the empty key.
  std::map<std::string, StatusCounts> by_id;
  for (const Json& e : executions) by_id[json_string_field(e, "workflowId").value_or("")].add(e);
  std::vector<StatsGroup> groups;
  for (auto& [id, counts] : by_id) {
    StatsGroup group;
    if (!id.empty()) {
      group.workflow_id = id;
      if (auto it = names.find(id); it != names.end()) group.workflow_name = it->second;
    }
    group.counts = counts;
    group.counts.total = counts.succeeded + counts.failed + counts.running + counts.waiting;
    groups.push_back(std::move(group));
  }
  std::stable_sort(groups.begin(), groups.end(), [](const StatsGroup& a, const StatsGroup& b) {
    if (a.counts.failed != b.counts.failed) return a.counts.failed > b.counts.failed;
    if (a.counts.total != b.counts.total) return a.counts.total > b.counts.total;
    return a.workflow_id < b.workflow_id;  // an absent id orders first
  });
  return groups;
}

std::optional<DurationStats> duration_stats(const std::vector<Json>& executions) {
  __int128 sum = 0;
  std::int64_t count = 0;
  DurationStats out;
  for (const Json& e : executions) {
    auto d = execution_duration_ms(e);
    if (!d) continue;
    if (count == 0 || *d < out.min) out.min = *d;
    if (count == 0 || *d > out.max) out.max = *d;
    sum += *d;
    ++count;
  }
  if (count == 0) return std::nullopt;
  out.avg = static_cast<std::int64_t>(sum / count);
  return out;
}

StatsReport compute_stats(const std::vector<Json>& executions) {
  StatsReport report;
  for (const Json& e : executions) report.counts.add(e);
  report.durations = duration_stats(executions);
  report.cadence = compute_cadence(executions);
  return report;
}

Json stats_json(const StatsReport& r) {
  Json out = Json::object();
  put(out, "workflow_id", r.workflow_id);
  put(out, "workflow_name", r.workflow_name);
  out["period"] = r.period;
  out["capped"] = false;
  put(out, "first", r.cadence.first);
  put(out, "last", r.cadence.last);
  if (r.cadence.max_gap_ms) out["max_gap_ms"] = *r.cadence.max_gap_ms;
  put(out, "max_gap_from", r.cadence.max_gap_from);
  put(out, "max_gap_to", r.cadence.max_gap_to);
  if (r.groups) {
    Json groups = Json::array();
    for (const auto& g : *r.groups) groups.push_back(group_json(g));
    out["groups"] = std::move(groups);
  }
  put_counts(out, r.counts);
  if (r.durations)
    out["duration_ms"] = {{"min", r.durations->min}, {"max", r.durations->max}, {"avg", r.durations->avg}};
  return out;
}

std::string stats_text(const StatsReport& r, const std::optional<std::string>& status_filter,
                       const TableStyle& style) {
  std::string out;
  if (r.workflow_name && r.workflow_id)
    out += "Workflow: " + server_cell(*r.workflow_name, style) + " (" + server_cell(*r.workflow_id, style) + ")\n";
  else if (r.workflow_id)
    out += "Workflow ID: " + server_cell(*r.workflow_id, style) + "\n";
  out += "Period: " + r.period + "\n";
  if (status_filter) out += "Status filter: " + *status_filter + "\n";
  const StatusCounts& c = r.counts;
  out += "\nTotal:      " + std::to_string(c.total) + "\n";
  if (c.total != 0) {
    out += share_line("Succeeded:  ", c.succeeded, c.total);
    out += share_line("Failed:     ", c.failed, c.total);
    if (c.running != 0) out += share_line("Running:    ", c.running, c.total);
    if (c.waiting != 0) out += share_line("Waiting:    ", c.waiting, c.total);
    out += "Success rate: " + fixed1(c.success_rate()) + "%\n";
  }
  if (r.durations) {
    out += "\nDuration (completed executions):\n";
    out += "  Min: " + format_duration_ms(r.durations->min) + "\n";
    out += "  Max: " + format_duration_ms(r.durations->max) + "\n";
    out += "  Avg: " + format_duration_ms(r.durations->avg) + "\n";
  }
  if (r.cadence.first && r.cadence.last) {
    out += "\nCadence:\n";
    out += "  First: " + server_cell(*r.cadence.first, style) + "\n";
    out += "  Last:  " + server_cell(*r.cadence.last, style) + "\n";
    if (r.cadence.max_gap_ms)
      out += "  Largest gap: " + format_duration_ms(r.cadence.max_gap_ms) + " (" +
             server_cell(r.cadence.max_gap_from.value_or(""), style) + " -> " +
             server_cell(r.cadence.max_gap_to.value_or(""), style) + ")\n";
  }
  if (r.groups) {
    out += "\n" + pad_text("WORKFLOW", kLabelWidth) + " " + right("TOTAL", 6) + " " + right("FAILED", 8) + " " +
           right("OK%", 7) + "\n";
    for (const auto& g : *r.groups) {
      std::string label = g.workflow_name ? *g.workflow_name : g.workflow_id ? *g.workflow_id : "<unknown>";
      out += pad_text(server_cell(label, style, kLabelWidth), kLabelWidth) + " " +
             right(std::to_string(g.counts.total), 6) + " " + right(std::to_string(g.counts.failed), 8) + " " +
             right(fixed1(g.counts.success_rate()), 6) + "%\n";
    }
  }
  return out;
}
