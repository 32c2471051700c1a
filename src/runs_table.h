// The text tables of the runs commands: the execution table of `runs ls` and `runs watch`,
// and the cell helpers the node and workflow tables of `runs get` and `runs stats` share.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runs_rows.h"
#include "term.h"

// The colour of an execution status on a terminal; none for a status shown plain.
std::optional<Colour> execution_status_colour(std::string_view status);
// Server text as shown under `style`, cut to `width` bytes with "..." (0: never cut).
std::string server_cell(std::string_view text, const TableStyle& style, std::size_t width = 0);
// A header word in bold with its filling spaces inside the escapes, or padded plainly.
std::string header_cell(std::string_view word, std::size_t width, const TableStyle& style);

// Header (always) and one line per row.
std::string render_execution_table(const std::vector<ExecutionListRow>& rows, const TableStyle& style);
