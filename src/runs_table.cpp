/*
 * Lays out executions as text lines under one header. Server text first goes through server_cell,
 * which makes it safe when the style asks for that and cuts it when given a width; padding
 * follows, and colour is put on last. Header and rows share the width constants, so changing one
 * moves both together.
 */
#include "runs_table.h"

#include "term.h"

namespace {

constexpr std::size_t kIdWidth = 10;
constexpr std::size_t kStatusWidth = 10;
constexpr std::size_t kModeWidth = 10;
constexpr std::size_t kDurationWidth = 10;
constexpr std::size_t kStartedWidth = 24;


// Name and id together read like "Sync (42)", one alone stands without brackets, and a row with
// neither shows "-". This is the last column, so it is neither cut nor padded.
std::string workflow_cell(const ExecutionListRow& row, const TableStyle& style) {
  if (row.workflow_name && row.workflow_id)
    return server_cell(*row.workflow_name, style) + " (" + server_cell(*row.workflow_id, style) + ")";
  if (row.workflow_name) return server_cell(*row.workflow_name, style);
  if (row.workflow_id) return server_cell(*row.workflow_id, style);
  return "-";
}

}  // namespace

// The match is exact and case-sensitive; any other text gives no colour.
std::optional<Colour> execution_status_colour(std::string_view status) {
  if (status == "success") return Colour::Green;
  if (status == "error" || status == "crashed") return Colour::Red;
  if (status == "running" || status == "new") return Colour::Cyan;
  if (status == "waiting") return Colour::Yellow;
  return std::nullopt;
}

std::string server_cell(std::string_view text, const TableStyle& style, std::size_t width) {
  // Made safe first, so a replaced control character is counted in the cell's width.
  std::string shown = style.safe_text ? terminal_safe(text) : std::string(text);
  return width == 0 ? shown : truncate_cell(shown, width);
}

std::string header_cell(std::string_view word, std::size_t width, const TableStyle& style) {
  return BoldText(pad_text(word, width)).str(style.colour);
}

std::string render_execution_table(const std::vector<ExecutionListRow>& rows, const TableStyle& style) {
  std::string out;
  out += header_cell("ID", kIdWidth, style) + " " + header_cell("STATUS", kStatusWidth, style) + " " +
         header_cell("MODE", kModeWidth, style) + " " + header_cell("DURATION", kDurationWidth, style) + " " +
         header_cell("STARTED", kStartedWidth, style) + " " + header_cell("WORKFLOW", 0, style) + "\n";
  for (const auto& row : rows) {
    std::string id = pad_text(server_cell(row.id, style), kIdWidth);
    // No width is passed for the id or the status, so both are shown uncut, unlike the mode,
    // duration and start time.
    std::string status = pad_text(server_cell(row.status.value_or("-"), style), kStatusWidth);
    // Colour wraps the cells after padding, so the escape bytes are not counted as width. A
    // missing status is looked up as "" and stays plain.
    if (style.colour) {
      id = ColourText(Colour::Cyan, id).str();
      if (auto colour = execution_status_colour(row.status.value_or(""))) status = ColourText(*colour, status).str();
    }
    out += id + " " + status + " ";
    out += pad_text(server_cell(row.mode.value_or("-"), style, kModeWidth), kModeWidth) + " ";
    out += pad_text(truncate_cell(format_duration_ms(row.duration_ms), kDurationWidth), kDurationWidth) + " ";
    out += pad_text(server_cell(row.started_at.value_or("-"), style, kStartedWidth), kStartedWidth) + " ";
    out += workflow_cell(row, style) + "\n";
  }
  return out;
}
