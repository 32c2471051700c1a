/*
 * Gathers run statistics in one pass and renders them as JSON or text. StatsCollector::add folds
 * each execution into running counts, a duration sum with its extremes, per-workflow counts and a
 * list of starts; report, cadence and groups then derive their figures from that state. The free
 * functions over a vector feed a fresh collector and return one part of its result. Start texts
 * are rebuilt from the instant where possible, so add and cadence must both use usual_text for the
 * original text to come back exactly.
 */
#include "runs_stats.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include "term.h"

namespace {

constexpr std::size_t kLabelWidth = 34;

std::string fixed1(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", value);
  return buf;
}

// Pads on the left and never cuts: text wider than the column pushes the rest of the line to the
// right.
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
  // The rate goes out as an unrounded double; only the text report rounds it to one decimal.
  out["success_rate"] = c.success_rate();
}

Json group_json(const StatsGroup& group) {
  Json out = Json::object();
  put(out, "workflow_id", group.workflow_id);
  put(out, "workflow_name", group.workflow_name);
  put_counts(out, group.counts);
  return out;
}

// Needs a total above zero, since it divides by it; stats_text calls it only inside its non-zero
// check. A count of 1 out of 3 gives "33.3%".
std::string share_line(const char* label, std::uint64_t count, std::uint64_t total) {
  return std::string(label) + std::to_string(count) + " (" +
         fixed1(static_cast<double>(count) / static_cast<double>(total) * 100.0) + "%)\n";
}

// How the service writes an instant ("2024-03-01T10:00:00.000Z"); a start written so needs no
// text of its own.
std::string usual_text(WideInstant t) {
  // An empty result means this format cannot express the instant: it has a part finer than a
  // millisecond or lies outside the supported range. It never equals a parsed start text, so add
  // stores the original instead.
  if (t.nanos % 1000000 != 0 || t.seconds < kEarliestInstantSecond || t.seconds > kLatestInstantSecond) return {};
  // Division truncates toward zero, so negative seconds are shifted first to round down. Second -1
  // gives day -1 with 86399 seconds left, that is 23:59:59 of the day before the epoch.
  std::int64_t days = t.seconds >= 0 ? t.seconds / 86400 : (t.seconds - 86399) / 86400;
  std::int64_t secs = t.seconds - days * 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  std::int64_t z = days + 719468;
  // Years are counted from 1 March in cycles of 400 years (146097 days), which puts the leap day
  // at the end of a year. For 2024-03-01, days is 19783 and z is 739251, so era is 5, doe 8766,
  // yoe 24 and doy 0; that yields y 2024, mp 0, d 1 and m 3.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  if (m <= 2) ++y;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03dZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60), t.nanos / 1000000);
  return buf;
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
  StatsCollector collector;
  for (const Json& e : executions) collector.add(e);
  return collector.cadence();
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
  StatsCollector collector;
  for (const Json& e : executions) collector.add(e);
  return collector.groups(names);
}

// Builds the full report, cadence included, and keeps only its durations.
std::optional<DurationStats> duration_stats(const std::vector<Json>& executions) {
  StatsCollector collector;
  for (const Json& e : executions) collector.add(e);
  return collector.report().durations;
}

StatsReport compute_stats(const std::vector<Json>& executions) {
  StatsCollector collector;
  for (const Json& e : executions) collector.add(e);
  return collector.report();
}

void StatsCollector::add(const Json& execution) {
  counts_.add(execution);
  if (auto d = execution_duration_ms(execution)) {
    // The extremes start at 0, so the first duration must replace both; otherwise a minimum of 250
    // would never be recorded.
    if (duration_count_ == 0 || *d < durations_.min) durations_.min = *d;
    if (duration_count_ == 0 || *d > durations_.max) durations_.max = *d;
    duration_sum_ += *d;
    ++duration_count_;
  }
  // Each execution takes a number, even one without a readable start, so the numbers follow listed
  // order and link a start to its stored text.
  const std::uint32_t seq = seen_++;
  if (auto start = parse_started_at(execution)) {
    starts_.push_back({start->instant.seconds, start->instant.nanos, seq});
    // The text is kept only when it differs from the rendering: "2024-03-01T10:00:00Z" lacks the
    // milliseconds and is stored, while "2024-03-01T10:00:00.000Z" is not.
    if (usual_text(start->instant) != start->text) start_texts_.emplace(seq, std::move(start->text));
  }
  auto id = json_string_field(execution, "workflowId");
  // A missing id and an empty one share the key "", so `fresh` alone cannot tell whether an empty
  // id was named before; named_empty_ records that.
  auto [slot, fresh] = by_workflow_.try_emplace(id.value_or(""));
  slot->second.add(execution);
  // An empty id shares its group with the executions that name none, but is still looked up.
  if (id && (id->empty() ? !named_empty_ : fresh)) {
    named_empty_ = named_empty_ || id->empty();
    workflow_order_.push_back(std::move(*id));
  }
}

StatsReport StatsCollector::report() const {
  StatsReport report;
  report.counts = counts_;
  if (duration_count_ > 0) {
    DurationStats d = durations_;
    // The division is done in 128 bits and drops the fraction: 1000 and 2001 average to 1500. The
    // result lies between min and max, so the narrowing cast fits.
    d.avg = static_cast<std::int64_t>(duration_sum_ / duration_count_);
    report.durations = d;
  }
  report.cadence = cadence();
  return report;
}

Cadence StatsCollector::cadence() const {
  Cadence out;
  if (starts_.empty()) return out;
  // Sorted by instant, equal starts in listed order: what a stable sort of the starts gives.
  std::vector<Start>& starts = starts_;
  std::sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) {
    return std::tie(a.seconds, a.nanos, a.seq) < std::tie(b.seconds, b.nanos, b.seq);
  });
  auto instant = [](const Start& s) { return WideInstant{s.seconds, s.nanos}; };
  auto text = [&](const Start& s) {
    auto it = start_texts_.find(s.seq);
    return it != start_texts_.end() ? it->second : usual_text(instant(s));
  };
  out.first = text(starts.front());
  out.last = text(starts.back());
  std::size_t best = 0;
  std::int64_t best_gap = 0;
  for (std::size_t i = 1; i < starts.size(); ++i) {
    std::int64_t gap = millis_between(instant(starts[i - 1]), instant(starts[i]));
    // The first pair is taken whatever its gap, and later ones must be strictly larger. Starts at
    // 10:00, 10:05, 10:20 and 10:35 have gaps of 5, 15 and 15 minutes, so best stays at 2 and the
    // gap runs from 10:05 to 10:20.
    if (i == 1 || gap > best_gap) {
      best = i;
      best_gap = gap;
    }
  }
  // A single start has first and last equal and no gap members.
  if (starts.size() >= 2) {
    out.max_gap_ms = best_gap;
    out.max_gap_from = text(starts[best - 1]);
    out.max_gap_to = text(starts[best]);
  }
  return out;
}

std::vector<StatsGroup> StatsCollector::groups(const WorkflowNames& names) const {
  std::vector<StatsGroup> groups;
  for (const auto& [id, counts] : by_workflow_) {
    StatsGroup group;
    if (!id.empty()) {
      group.workflow_id = id;
      if (auto it = names.find(id); it != names.end()) group.workflow_name = it->second;
    }
    group.counts = counts;
    // Other statuses drop out of a group's total, and so out of its rate. With 3 successes, 1
    // error and 1 other status, the group shows a total of 4 and 75%, while the overall report
    // shows 5 and 60%.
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
  // Grouping that found no executions still writes an empty array; the member is absent only when
  // no grouping was set.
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
  // The name is shown only together with an id.
  if (r.workflow_name && r.workflow_id)
    out += "Workflow: " + server_cell(*r.workflow_name, style) + " (" + server_cell(*r.workflow_id, style) + ")\n";
  else if (r.workflow_id)
    out += "Workflow ID: " + server_cell(*r.workflow_id, style) + "\n";
  out += "Period: " + r.period + "\n";
  if (status_filter) out += "Status filter: " + *status_filter + "\n";
  const StatusCounts& c = r.counts;
  out += "\nTotal:      " + std::to_string(c.total) + "\n";
  // With no executions the shares and the rate are left out, which also keeps share_line from
  // dividing by zero. Succeeded and failed appear even at 0; running and waiting only when
  // present.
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
      // Falls back from name to id to a fixed label, which the group of executions without a
      // workflow id gets.
      std::string label = g.workflow_name ? *g.workflow_name : g.workflow_id ? *g.workflow_id : "<unknown>";
      // The rate takes 6 columns plus its percent sign, matching the 7 of the "OK%" heading.
      out += pad_text(server_cell(label, style, kLabelWidth), kLabelWidth) + " " +
             right(std::to_string(g.counts.total), 6) + " " + right(std::to_string(g.counts.failed), 8) + " " +
             right(fixed1(g.counts.success_rate()), 6) + "%\n";
    }
  }
  return out;
}
