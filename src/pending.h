// The record of a create request in flight (`workflow create`, `secret extract`): begun before the
// request leaves, given the new id once the server answers, and removed last, once everything
// after the request is done too. A run killed anywhere after the answer is finished by the same
// command without a second create.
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
  std::string name;     // the name the request gave the new workflow or credential
  std::optional<std::string> id = {};  // what the server answered with
  // The file changed while the request ran: a re-run finishes with that edit, whatever its hash.
  bool keep_edit = false;
};

// A record larger than this is no record of ours.
inline constexpr std::size_t kPendingRecordLimit = 64 * 1024;

// One request's record, from before the request to its end. Crash points of the test seam:
// "<kind>-answered" (the server answered, its id not yet recorded) and "<kind>-recorded".
class PendingRequest {
 public:
  // The record of this request (<root>/.n8n/pending/<kind>-<digest of key>.json). `fresh` is
  // this run's own, without an id. A record already there is this run's only when its command,
  // instance and path equal `fresh`'s and it is at most kPendingRecordLimit bytes; any other is
  // set aside and never trusted.
  static PendingRequest open(const std::filesystem::path& root, std::string_view kind, std::string_view key,
                             PendingRecord fresh);

  const std::filesystem::path& file() const { return file_; }
  const PendingRecord& record() const { return record_; }
  // "Ignored a pending record that belongs to another run: {record file}." when one was.
  std::optional<std::string> set_aside_note() const;
  // An earlier run of this request was cut off before the server answered.
  bool interrupted_before_answer() const { return earlier_ && !earlier_->id; }
  // The id an earlier run was given, when the request need not be sent again: the file's hash is
  // still the one it was sent with (`hash_now`), that run kept an edit of this same file, or the
  // file is gone (`hash_now` none: that run removed it once it was stored).
  std::optional<std::string> resumable_id(const std::optional<std::string>& hash_now) const;
  // The earlier record of this run, when there is one.
  const std::optional<PendingRecord>& earlier() const { return earlier_; }
  // Goes on with the earlier record as this run's own.
  void resume();

  // Before the request: the record without an id. Errors carry `command`.
  Status begin(std::string_view command);
  // The server answered with `id`. When recording it fails, the error is "Created {noun} `{id}`
  // on the server, but recording it failed: {cause}" with `hint`.
  Status answered(const std::string& id, std::string_view noun, std::string_view command, std::string hint);
  // The file took an edit while the request ran; `hash` is its hash now.
  Status keep_edit(std::string hash, std::string_view command);
  // The file changed while the request ran but still holds what it was made from: a re-run
  // takes the answer while the file has this `hash`. A failed write is said as answered's.
  Status rehash(std::string hash, std::string_view noun, std::string_view command, std::string hint);
  // The request made nothing, or everything after it is done: the record goes.
  void done();

 private:
  std::filesystem::path file_;
  std::string kind_;
  PendingRecord record_;
  std::optional<PendingRecord> earlier_;
  bool set_aside_ = false;

  Status write(std::string_view command) const;
  // write(), its failure said as "Created {noun} `{id}` on the server, but recording it failed".
  Status record_answer(std::string_view noun, std::string_view command, std::string hint) const;
};

// The parts of the record as stored; none when the text is no record of the expected shape.
std::optional<PendingRecord> parse_pending_record(std::string_view text);
std::string pending_record_text(const PendingRecord& record);
