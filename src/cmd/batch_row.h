// The result row of one workflow in a batch (`pull --all`, `push --all`): what happened to it,
// where it lies, and why it failed, printed the same way by both.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cmd/context.h"
#include "json.h"
#include "store.h"

struct BatchRow {
  std::string workflow_id;
  std::string name;
  std::string status;
  std::optional<std::filesystem::path> workflow_path;
  std::optional<std::filesystem::path> meta_path;
  // push only: what the store found of the file (saved or removed while it was pushed: kept)
  std::optional<SinceRead> local;
  // Local changes and saves the row's store kept under .n8n/backup/ (said, not in the JSON row).
  std::vector<std::filesystem::path> backups;
  // Files the row's store wrote over that held members the canonical form drops (said, and in
  // the data's `kept`).
  std::vector<DroppedKept> dropped;
  std::size_t warning_count = 0;
  std::vector<std::string> stripped_settings;  // push only
  std::optional<Json> diagnostics;
  std::optional<std::string> error;
  std::optional<std::string> hint;
  // A failed row whose change the server took all the same (not printed among the results), or
  // whose change request lost its answer (none: it may have been taken).
  std::optional<bool> changed_on_server = false;
  // The failure's kind and hint as the error had them, for the error line's details only.
  std::optional<std::string> error_kind;
  std::optional<std::string> error_hint;

  // Members in this order, each absent one left out.
  Json to_json() const;
};

// The rows as the envelope's `results`.
Json batch_rows_json(const std::vector<BatchRow>& rows);

// The status lines of a row that was pulled, pushed, left unchanged or failed: "Pulled {id} ->
// {path}", "Unchanged {id} ({path})", "Failed {id}: {error}" and its hint on a line of its own.
// A push that kept a file saved meanwhile has none: its line is no status line (see BatchReport).
std::vector<std::string> batch_row_notes(const BatchRow& row, const CommandContext& ctx);
