// The record of a create request in flight (`workflow create`, `secret extract`): a run cut off
// anywhere (killed, its answer lost, a 5xx from a gateway) is finished by running the same
// command again, which never makes a second workflow or credential.
//
// The order of calls, for any command that makes one thing on the server by one request:
//   1. open()     first of all, before the client is opened, with the file as SourceFile read
//                 it: takes the record's lock (the file's is taken already), so a second run of
//                 the same file fails at once and sends nothing, and reads what an earlier run
//                 left. A record that is not this run's own is set aside (set_aside_note()).
//                 While elsewhere() names a record of this request on another instance, the run
//                 stops there, before any request: that record is finished on its instance.
//   2. earlier()  with an id: fetch it. While the server still holds it under the record's
//                 `name` (and, where set, the file still holds what `made_from` digests), resume()
//                 and finish with it, whatever else became of the file: no request is sent. An id
//                 that another file of the repository already tracks is not trusted: set_aside().
//                 Without an id: list what the server holds under the name; while the earlier
//                 request may still be settling on the server, settled_listing() lists again
//                 until what it made shows. Hand the ids to made_meanwhile(). When it names one
//                 and that holds what this run would send, it is the earlier run's: found().
//                 Otherwise say interrupted_note's text and go on. A record whose request may
//                 have made something is replaced (begin()) or ended (done()) only once the
//                 listing looked for it, what it found named; a listing that fails leaves the
//                 record, and the error says so: not_looked_for().
//   3. begin()    just before the request, with the ids the server lists under the name now
//                 and the moment it leaves.
//   4. unanswered() on a failed request: a 4xx, or a request that never left, made nothing and
//                 the record goes; anything else (a 5xx, a time-out, a connection lost after
//                 sending, a 2xx that cannot be read or holds no id) may have made it, so the
//                 record stays and the error says so, with the same command as its hint.
//   5. answered() once the reply names the id; from here on every failure says what exists.
//   6. keep_edit() when the file took an edit while the request ran, to be finished with it.
//   7. done()     last, once everything after the request is done too.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "fsutil.h"
#include "instant.h"
#include "result.h"

struct PendingRecord {
  std::string command;  // "workflow create" or "secret extract"
  std::string path;     // the file the request was made from, relative to the repository root
  std::string hash;     // its canonical hash when the request left
  std::string instance;
  std::string name;     // the name the request gave the new workflow or credential
  std::optional<std::string> id = {};  // what the server answered with
  // The file changed while the request ran: a re-run finishes with that edit, whatever its hash.
  bool keep_edit = false;
  // The ids the server listed under `name` just before the request; none in a record that did
  // not list.
  std::optional<std::vector<std::string>> listed = {};
  // A digest of what must still hold for the answer to be used again (extract: the header
  // value); empty when anything may have changed.
  std::string made_from = {};
  // What tells this request from another made from the same file (extract: the node); empty for
  // create. Nothing else of the request is in its key: a re-run that names it otherwise (another
  // credential name, say) is the same request.
  std::string detail = {};
  // What else the request was made with, which a re-run takes from the record whatever its own
  // options say (extract: the header and the credential type); empty for create.
  std::string header = {};
  std::string type = {};
  // The id of what the request was made from, which the user does not edit as they edit names:
  // the draft's own `id` (create), the node's (extract); empty when it had none. A re-run finds
  // the record by it when the file or node was renamed since.
  std::string sent_id = {};
  // When the request left; none in a record that did not say.
  std::optional<Instant> sent_at = {};
  // The other names the file was given by runs of this request (a link to it, with its folder
  // resolved), so that a re-run through one still finds the record once the link is gone.
  std::vector<std::string> names = {};
};

// A record larger than this is no record of ours.
inline constexpr std::size_t kPendingRecordLimit = 64 * 1024;

// The file a request is made from, opened once: read whole, and locked on the file itself, so
// that a run through any other name of it (a hard link) is refused as a run through this one.
class SourceFile {
 public:
  // Follows links. A file that is not there or cannot be read is no error here (bytes() is
  // none, error() says why); one that another run holds is "Another `wflo {command}` of
  // {shown} is running." (validation, scoped `scope`).
  static Result<SourceFile> open(const std::filesystem::path& path, std::string_view command, std::string_view shown,
                                 std::string_view scope);
  SourceFile() = default;
  SourceFile(SourceFile&& other) noexcept;
  SourceFile& operator=(SourceFile&& other) noexcept;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();

  const std::optional<std::string>& bytes() const { return bytes_; }
  const ReadFailure& error() const { return error_; }

 private:
  int fd_ = -1;
  std::optional<std::string> bytes_;
  ReadFailure error_;
};

// One request's record, from before the request to its end. Crash points of the test seam:
// "<kind>-answered" (the server answered, its id not yet recorded) and "<kind>-recorded".
class PendingRequest {
 public:
  // The record of the request made from `file` (<root>/.n8n/pending/<kind>-<digest>.json, the
  // digest of `fresh.instance`, the file's pending_path_text and `fresh.detail`: a run on one
  // instance never writes over or removes the record of a run on another), locked until this
  // object goes,
  // as `source` (the file, opened) is. `fresh` is this run's own, without an id; its path is
  // set here. `shown` names the file in the message of a run that finds the lock held:
  // "Another `wflo {command}` of {shown} is running." (validation). A record already there is
  // this run's only when its command, instance and path equal `fresh`'s and it is at most
  // kPendingRecordLimit bytes. Without one, a record of a renamed file is this run's: the only
  // record of the same command, instance, detail and name (or `sent_id`) whose file is gone, or
  // is this same file under another name (or this same file's record under an older key). A
  // record whose detail differs is of the same request when both name the same `sent_id` and
  // header (a node renamed since). When `file` is gone too, the only such record (of any name)
  // whose `names` hold it: the file was a link, gone with what it named.
  static Result<PendingRequest> open(const std::filesystem::path& root, std::string_view kind,
                                     const std::filesystem::path& file, PendingRecord fresh, SourceFile source,
                                     std::string_view shown, std::string_view command);
  PendingRequest(PendingRequest&& other) noexcept;
  PendingRequest& operator=(PendingRequest&& other) noexcept;
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest();

  const std::filesystem::path& file() const { return held_.file; }
  // Where the earlier record was read: file(), or the record of the file under its old name.
  const std::filesystem::path& earlier_file() const { return earlier_file_; }
  const PendingRecord& record() const { return record_; }
  // "Ignored a pending record that belongs to another run: {record file}." when one was.
  std::optional<std::string> set_aside_note() const;
  // The earlier record of this run, when there is one (none once set aside).
  const std::optional<PendingRecord>& earlier() const { return earlier_; }
  // An unfinished record of this same request (command, file and detail) on another instance:
  // what it made can only be found there, so this run sends nothing and changes nothing.
  const std::optional<PendingRecord>& elsewhere() const { return elsewhere_; }
  // An earlier run of this request was cut off before its id was recorded.
  bool interrupted_before_answer() const { return earlier_ && !earlier_->id; }
  // Goes on with the earlier record as this run's own.
  void resume();
  // This run makes what the earlier record's request made, however it was named this time: the
  // record it writes takes that one's name, header and type, with `made_from` as read now.
  void same_request_as_earlier(std::string made_from);
  // The earlier record is not to be trusted after all: it is replaced at begin().
  void set_aside();
  // Of the ids the server lists under the name now, the one the earlier run made, as far as the
  // listing tells: of those its listing before the request did not hold (every id a file here
  // tracked then among them), the only one; of several, the only one no file here tracks now
  // (`tracked`: another draft of the name created since is tracked by its own file). A file that
  // came to track it meanwhile (a pull of the new id) never makes it another's. None without an
  // earlier record that listed.
  // The ids of `listed_now` that the earlier run's listing did not hold, each once: all of them
  // when it did not list. None without an earlier record.
  std::vector<std::string> listed_since(const std::vector<std::string>& listed_now) const;
  std::optional<std::string> made_meanwhile(const std::vector<std::string>& listed_now,
                                            const std::function<bool(const std::string&)>& tracked) const;

  // The earlier run was cut off before its answer, its request sent less than `timeout` ago: the
  // server may still be making what it was sent, and a listing made now can miss it. Lists
  // again (`list`) every half second until an id new since that run's listing shows or the
  // time is up, saying first to `waiting` "Waiting up to {n} s for the interrupted {kind}'s
  // request to settle…" (create, extract; whole seconds). `listed` is the listing
  // made now; the result is the one to judge by (`listed` itself when there is nothing to wait
  // for). A record from the future (the clock set back) waits `timeout` at most.
  struct Clock {
    std::function<Instant()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
  };
  Result<std::vector<std::string>> settled_listing(std::vector<std::string> listed,
                                                   const std::function<Result<std::vector<std::string>>()>& list,
                                                   const Clock& clock, std::chrono::milliseconds timeout,
                                                   const std::function<void(const std::string& line)>& waiting) const;

  // Before the request, which leaves at `sent_at`: the record without an id, with the ids listed
  // under the name now (none: the server would not list them).
  Status begin(std::optional<std::vector<std::string>> listed, Instant sent_at, std::string_view command);
  // The request failed before its reply named an id (`error`). A reply that made nothing drops
  // the record and the error is returned as it is; otherwise it begins "The {noun} may have been
  // created on the server: " and its hint is `again`.
  AppError unanswered(AppError error, std::string_view noun, std::string again);
  // Looking for what the earlier request made failed (`error`): the record stays, and the error
  // says so ("The interrupted {kind}'s record is kept: looking for the {noun} it may have made
  // failed: {cause}"), with `again` as its hint.
  AppError not_looked_for(AppError error, std::string_view noun, std::string again) const;
  // The server answered with `id` (or the earlier run's `id` was found). When recording it
  // fails, the error is "Created {noun} `{id}` on the server, but recording it failed: {cause}"
  // with `hint`.
  Status answered(const std::string& id, std::string_view noun, std::string_view command, std::string hint);
  Status found(const std::string& id, std::string_view noun, std::string_view command, std::string hint);
  // The file took an edit while the request ran; `hash` is its hash now.
  Status keep_edit(std::string hash, std::string_view command);
  // The request made nothing, or everything after it is done: the record goes.
  void done();

 private:
  // A record file and the lock beside it, held while `fd` is open.
  struct Held {
    std::filesystem::path file;
    std::filesystem::path lock_file;
    int fd = -1;

    Held() = default;
    Held(Held&& other) noexcept;
    Held& operator=(Held&& other) noexcept;
    ~Held() { release(); }
    bool held() const { return fd >= 0; }
    // A run that ends removes the lock file while it still holds it.
    void release();
  };

  PendingRequest() = default;
  Held held_;
  // The record of a renamed file, taken up by this run: it goes once this run's own is written.
  Held moved_from_;
  SourceFile source_;
  std::string kind_;
  PendingRecord record_;
  std::optional<PendingRecord> earlier_;
  std::optional<PendingRecord> elsewhere_;
  std::filesystem::path earlier_file_;  // where earlier_ (or what was set aside) was read
  bool set_aside_ = false;
  std::string spelled_;  // this run's name of the file, when it is a link (see `names`)

  Status write(std::string_view command);
  // write(), its failure said as "Created {noun} `{id}` on the server, but recording it failed".
  Status record_answer(std::string_view noun, std::string_view command, std::string hint);
  // Another run's record of this same file under its old name, or of the link this run names
  // that is gone with it, when it is the only one.
  Status take_up_moved(const std::filesystem::path& root, const std::filesystem::path& file, std::string_view shown,
                       std::string_view command);
  // Whether `r` was made for what this run's detail names: the same detail, or the same
  // `sent_id` and header under another detail (a node renamed since).
  bool same_detail(const PendingRecord& r) const;
  // The record of this file on another instance, when there is one.
  std::optional<PendingRecord> of_another_instance() const;
};

// The hint that finishes an interrupted request: "Run `{command}` again to finish; it will not
// create a second one."
std::string run_again_to_finish(std::string_view command);

// Whether a failed request can have made anything: not when the server answered 4xx (its
// status, whatever its body said) or the request never left.
bool request_made_nothing(const AppError& error);

// The record's name for a file: its path with links, `.` and `..` resolved, so that every
// spelling of it names one record; relative to the root when it lies below it, so a moved
// repository still finds its records.
std::string pending_path_text(const std::filesystem::path& root, const std::filesystem::path& file);
// The name itself, its folder resolved: what pending_path_text says of it once it is gone.
std::string pending_name_text(const std::filesystem::path& root, const std::filesystem::path& file);

// The parts of the record as stored; none when the text is no record of the expected shape.
std::optional<PendingRecord> parse_pending_record(std::string_view text);
std::string pending_record_text(const PendingRecord& record);
