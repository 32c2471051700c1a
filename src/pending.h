// The record of a create request in flight (`workflow create`, `secret extract`): written before
// the request leaves and given the new id once the server answers, so that a run killed after
// the answer can be finished by the same command without a second create.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

struct PendingRecord {
  std::string command;  // "workflow create" or "secret extract"
  std::string path;     // the file the request was made from
  std::string hash;     // its canonical hash when the request left
  std::string instance;
  std::optional<std::string> id = {};  // what the server answered with
  // The file changed while the request ran: the new workflow takes that edit, whatever its hash.
  bool keep_edit = false;
};

// <root>/.n8n/pending/<kind>-<digest of key>.json: one record per file and request.
std::filesystem::path pending_record_path(const std::filesystem::path& root, std::string_view kind,
                                          std::string_view key);
// None when there is no record, or none that can be read.
std::optional<PendingRecord> read_pending_record(const std::filesystem::path& file);
// Atomic, readable by its owner only; the error ("Failed to write …") carries `command`.
Status write_pending_record(const std::filesystem::path& file, const PendingRecord& record, std::string_view command);
void remove_pending_record(const std::filesystem::path& file);
