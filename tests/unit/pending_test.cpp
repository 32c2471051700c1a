#include "pending.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "api.h"
#include "canonical.h"
#include "fsutil.h"
#include "support/wflo_runner.h"

namespace pending_test {

namespace fs = std::filesystem;

namespace {

// When a test's request left.
const Instant kSent = *parse_rfc3339("2026-01-02T03:04:05Z");

PendingRecord fresh(const std::string& path = "workflows/d.workflow.json") {
  return {.command = "workflow create", .path = path, .hash = "sha256:aa", .instance = "prod", .name = "Hello"};
}

Result<PendingRequest> open_file(const TempDir& dir, const std::string& file, PendingRecord record = fresh()) {
  return PendingRequest::open(dir.path(), "create", dir.path() / file, std::move(record), SourceFile(), file,
                              "workflow");
}

PendingRequest open_at(const TempDir& dir, PendingRecord record = fresh()) {
  auto opened = open_file(dir, "workflows/d.workflow.json", std::move(record));
  EXPECT_TRUE(opened.ok()) << opened.error().message;
  return std::move(opened).value();
}

// What an earlier run left under this request's record name.
void leave(const TempDir& dir, const std::string& text) {
  fs::path file = open_at(dir).file();
  std::FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace

// The protocol's life: begun without an id (owner-only) with what the server listed, answered
// with one, and a later run of the same request takes that id up; done, nothing is left.
TEST(PendingRequest, BegunAnsweredResumedDone) {
  TempDir dir;
  fs::path file;
  {
    PendingRequest first = open_at(dir);
    EXPECT_FALSE(first.earlier());
    EXPECT_FALSE(first.set_aside_note());
    ASSERT_TRUE(first.begin(std::vector<std::string>{"w1", "w2"}, kSent, "workflow").ok());
    file = first.file();
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  {
    PendingRequest cut_off = open_at(dir);
    EXPECT_TRUE(cut_off.interrupted_before_answer());
    EXPECT_EQ(cut_off.earlier()->sent_at, kSent);
    // What the earlier run made: what is listed now and was not then; of several, the only one
    // no file here tracks. A file that came to track it since (a pull of it) leaves it the one.
    struct Case {
      std::string name;
      std::vector<std::string> listed_now, tracked_now;
      std::optional<std::string> made;
    };
    const Case cases[] = {
        {"one new id", {"w1", "w3", "w2", "w3"}, {}, "w3"},
        {"one new id, pulled since", {"w1", "w2", "w3"}, {"w1", "w3"}, "w3"},
        {"two new ids, one tracked (another draft's)", {"w4", "w3"}, {"w4"}, "w3"},
        {"two new ids, neither tracked", {"w4", "w3"}, {}, std::nullopt},
        {"two new ids, both tracked", {"w4", "w3"}, {"w3", "w4"}, std::nullopt},
        {"nothing new", {"w1", "w2"}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto tracked = [&](const std::string& id) {
        return std::find(c.tracked_now.begin(), c.tracked_now.end(), id) != c.tracked_now.end();
      };
      EXPECT_EQ(cut_off.made_meanwhile(c.listed_now, tracked), c.made);
    }
    ASSERT_TRUE(cut_off.found("w3", "workflow", "workflow", "hint").ok());
  }
  {
    PendingRequest second = open_at(dir);
    ASSERT_TRUE(second.earlier());
    EXPECT_EQ(second.earlier()->id, "w3");
    EXPECT_FALSE(second.interrupted_before_answer());
    EXPECT_FALSE(second.made_meanwhile({"w9"}, [](const std::string&) { return false; }))
        << "a record with an id needs no search";
    second.resume();
    EXPECT_EQ(second.record().id, "w3");
    ASSERT_TRUE(second.keep_edit("sha256:cc", "workflow").ok());
    second.done();
    EXPECT_FALSE(fs::exists(second.file()));
  }
  EXPECT_FALSE(open_at(dir).earlier());
  EXPECT_TRUE(fs::is_empty(file.parent_path())) << "the lock goes with the run";
}

// A re-run of a request cut off before its answer, sent less than the request's time-out ago,
// lists again every half second until what that request made shows or the time is up; the
// clock is the caller's, so nothing really waits here.
TEST(PendingRequest, ARerunWaitsWhileTheEarlierRequestMayStillBeSettling) {
  using std::chrono::milliseconds;
  struct Case {
    std::string name;
    milliseconds ago;                                   // since the record's request left
    std::vector<std::string> listed;                    // the listing made now
    std::vector<std::vector<std::string>> later;        // each listing made again, the last repeated
    std::optional<std::string> line;                    // what it says first
    std::vector<milliseconds> sleeps;                   // empty: none; one value: repeated to `total`
    milliseconds total;
    std::vector<std::string> judged;                    // the listing it returns
    std::function<void(PendingRecord&)> change = [](PendingRecord&) {};
  };
  const std::string thirty = "Waiting up to 30 s for the interrupted create's request to settle…";
  const Case cases[] = {
      {"sent just now, made on the third look", milliseconds(0), {"w1"}, {{"w1"}, {"w1"}, {"w1", "w9"}}, thirty,
       {milliseconds(500)}, milliseconds(1500), {"w1", "w9"}},
      {"sent just now, never made", milliseconds(0), {"w1"}, {{"w1"}}, thirty, {milliseconds(500)},
       milliseconds(30000), {"w1"}},
      {"sent 29.2 s ago", milliseconds(29200), {"w1"}, {{"w1"}},
       "Waiting up to 1 s for the interrupted create's request to settle…", {milliseconds(500), milliseconds(300)},
       milliseconds(800), {"w1"}},
      {"sent 30 s ago", milliseconds(30000), {"w1"}, {{"w1", "w9"}}, std::nullopt, {}, milliseconds(0), {"w1"}},
      {"made already", milliseconds(0), {"w1", "w9"}, {{"w1"}}, std::nullopt, {}, milliseconds(0), {"w1", "w9"}},
      // The clock was set back: the whole time-out, never longer.
      {"sent in the future", milliseconds(-600000), {"w1"}, {{"w1"}}, thirty, {milliseconds(500)},
       milliseconds(30000), {"w1"}},
      {"a record that does not say when", milliseconds(0), {"w1"}, {{"w1", "w9"}}, std::nullopt, {}, milliseconds(0),
       {"w1"}, [](PendingRecord& r) { r.sent_at.reset(); }},
      {"a record with an id", milliseconds(0), {"w1"}, {{"w1", "w9"}}, std::nullopt, {}, milliseconds(0), {"w1"},
       [](PendingRecord& r) { r.id = "w9"; }},
      {"a record that did not list", milliseconds(0), {"w1"}, {{"w1", "w9"}}, std::nullopt, {}, milliseconds(0),
       {"w1"}, [](PendingRecord& r) { r.listed.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PendingRecord left = fresh();
    left.listed = std::vector<std::string>{"w1"};
    left.sent_at = kSent;
    c.change(left);
    leave(dir, pending_record_text(left));
    PendingRequest request = open_at(dir);
    Instant now = kSent + c.ago;
    std::vector<milliseconds> slept;
    std::size_t looks = 0;
    std::vector<std::string> lines;
    auto judged = request.settled_listing(
        c.listed, [&]() -> Result<std::vector<std::string>> { return c.later[std::min(looks++, c.later.size() - 1)]; },
        {[&] { return now; },
         [&](milliseconds ms) {
           slept.push_back(ms);
           now += ms;
         }},
        milliseconds(30000), [&](const std::string& line) { lines.push_back(line); });
    ASSERT_TRUE(judged.ok()) << judged.error().message;
    EXPECT_EQ(*judged, c.judged);
    EXPECT_EQ(lines, c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
    milliseconds total{0};
    for (std::size_t i = 0; i < slept.size(); ++i) {
      total += slept[i];
      EXPECT_EQ(slept[i], c.sleeps[std::min(i, c.sleeps.size() - 1)]) << "sleep " << i;
    }
    EXPECT_EQ(total, c.total);
    EXPECT_EQ(looks, slept.size()) << "one listing after each sleep";
  }

  // A listing that fails while it waits ends the wait with its error.
  TempDir dir;
  PendingRecord left = fresh();
  left.listed = std::vector<std::string>{"w1"};
  left.sent_at = kSent;
  leave(dir, pending_record_text(left));
  PendingRequest request = open_at(dir);
  Instant now = kSent;
  auto failed = request.settled_listing(
      {"w1"}, []() -> Result<std::vector<std::string>> { return AppError::network("workflow", "connection refused"); },
      {[&] { return now; }, [&](milliseconds ms) { now += ms; }}, milliseconds(30000), [](const std::string&) {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "connection refused");
}

// The records' folder is owner-only, as they are, also when an earlier version made it open.
TEST(PendingRequest, TheFolderIsOwnerOnly) {
  for (const bool made_open : {false, true}) {
    SCOPED_TRACE(made_open ? "found 0755" : "made here");
    TempDir dir;
    const fs::path folder = dir.path() / ".n8n" / "pending";
    if (made_open) {
      fs::create_directories(folder);
      ::chmod(folder.c_str(), 0755);
    }
    PendingRequest request = open_at(dir);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

// One run of a record at a time: a second run of the same file fails at once, and the lock
// goes with the run that held it, however it ended.
TEST(PendingRequest, OneRunOfARecordAtATime) {
  TempDir dir;
  std::optional<PendingRequest> first = open_at(dir);
  auto second = open_file(dir, "workflows/d.workflow.json");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, "validation");
  EXPECT_EQ(second.error().exit_code, 10);
  EXPECT_EQ(second.error().message, "Another `wflo workflow create` of workflows/d.workflow.json is running.");
  // Another file's record is another lock.
  EXPECT_TRUE(open_file(dir, "workflows/e.workflow.json").ok());
  first.reset();
  EXPECT_TRUE(open_file(dir, "workflows/d.workflow.json").ok());
}

// What the record decides when the request failed before an id came back: only an answer that
// made nothing drops it.
TEST(PendingRequest, AFailedRequestKeepsTheRecordUnlessNothingWasMade) {
  struct Case {
    std::string name;
    AppError error;
    bool kept;
  };
  AppError unsent = AppError::network("workflow", "Request to n8n failed: Could not connect to server");
  unsent.sent = RequestSent::unsent;
  AppError bodiless_404 = AppError::api("workflow", "api.http_404", "n8n returned HTTP 404.");
  bodiless_404.http_status = 404;
  // A code that reads like a refusal says nothing either: only the status does.
  AppError named_404 = AppError::api("workflow", "api.http_404", "n8n returned HTTP 404.");
  named_404.http_status = 200;
  // What the client makes of a refusal of this status and body.
  auto answered = [](long status, std::string body) {
    auto reply = classify_reply("workflow", ApiSurface::public_api, status, body);
    return reply.ok() ? AppError::api("workflow", "api.unexpected", "no refusal") : std::move(reply).error();
  };
  const Case cases[] = {
      {"a 400", answered(400, R"({"message":"request/body must have required property 'nodes'"})"), false},
      {"a 401", answered(401, R"({"message":"unauthorized"})"), false},
      {"a 403", answered(403, ""), false},
      {"a 404 without a body", bodiless_404, false},
      {"a 2xx whose code names a 404", named_404, true},
      {"a 405", answered(405, "<html>Method Not Allowed</html>"), false},
      {"a 409", answered(409, R"({"message":"conflict"})"), false},
      {"a 422", answered(422, R"({"message":"Unprocessable Entity"})"), false},
      {"never sent", unsent, false},
      {"a 504", answered(504, "<html>Gateway Time-out</html>"), true},
      {"a 500", answered(500, ""), true},
      // Only the status tells: a text that reads like a refusal says nothing.
      {"a 502 whose text names a 404", answered(502, R"({"message":"upstream answered HTTP 404"})"), true},
      {"a 200 without a body", AppError::api("workflow", "api.empty_response", "The API returned an empty response body."),
       true},
      {"a redirect", AppError::api("workflow", "api.http_307", "redirected"), true},
      {"a connection lost after sending",
       AppError::network("workflow", "Failed to read n8n response: transfer closed with 40 bytes remaining"), true},
      {"a time-out", AppError::network("workflow", "Request to n8n failed: Operation timed out"), true},
      {"a 2xx that does not parse", AppError::api("workflow", "api.invalid_json", "n8n returned invalid JSON"), true},
      {"a 2xx without an id", AppError::api("workflow", "api.invalid_response", "missing `id`"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PendingRequest request = open_at(dir);
    ASSERT_TRUE(request.begin(std::vector<std::string>{}, kSent, "workflow").ok());
    AppError out = request.unanswered(c.error, "workflow", "Run `wflo workflow create d` again to finish.");
    EXPECT_EQ(fs::exists(request.file()), c.kept);
    EXPECT_EQ(out.kind, c.error.kind);
    EXPECT_EQ(out.exit_code, c.error.exit_code);
    if (c.kept) {
      EXPECT_EQ(out.message, "The workflow may have been created on the server: " + c.error.message);
      EXPECT_EQ(out.hint, "Run `wflo workflow create d` again to finish.");
    } else {
      EXPECT_EQ(out.message, c.error.message);
      EXPECT_EQ(out.hint, c.error.hint);
    }
  }
}

// A record is this run's only when its command, instance and path are this run's and it is a
// record of bounded size; any other is set aside, with a note, and never trusted.
TEST(PendingRequest, ARecordOfAnotherRunIsSetAside) {
  auto record_text = [](std::function<void(PendingRecord&)> change) {
    PendingRecord r = fresh();
    r.id = "other-workflow";
    r.keep_edit = true;
    r.listed = std::vector<std::string>{"a"};
    r.made_from = "digest";
    r.sent_at = kSent;
    r.names = {"link.workflow.json"};
    change(r);
    return pending_record_text(r);
  };
  struct Case {
    std::string name;
    std::string text;
    bool trusted;
  };
  const Case cases[] = {
      {"this run's", record_text([](PendingRecord&) {}), true},
      {"another path, a kept edit", record_text([](PendingRecord& r) { r.path = "workflows/other.workflow.json"; }),
       false},
      {"another path, the same hash",
       record_text([](PendingRecord& r) {
         r.path = "workflows/other.workflow.json";
         r.keep_edit = false;
       }),
       false},
      {"another command", record_text([](PendingRecord& r) { r.command = "secret extract"; }), false},
      {"no name", R"({"command":"workflow create","path":"workflows/d.workflow.json","hash":"sha256:aa",)"
                  R"("instance":"prod","id":"x","keep_edit":true})",
       false},
      {"a listing that is no list of ids",
       R"({"command":"workflow create","path":"workflows/d.workflow.json","hash":"sha256:aa",)"
       R"("instance":"prod","name":"Hello","id":null,"listed":[1]})",
       false},
      {"a time of sending that is no time",
       R"({"command":"workflow create","path":"workflows/d.workflow.json","hash":"sha256:aa",)"
       R"("instance":"prod","name":"Hello","id":null,"sent_at":"yesterday"})",
       false},
      {"not JSON", "{\"command\":", false},
      {"over 64 KiB", record_text([](PendingRecord&) {}) + std::string(kPendingRecordLimit, ' '), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    leave(dir, c.text);
    PendingRequest request = open_at(dir);
    EXPECT_EQ(request.earlier().has_value(), c.trusted);
    EXPECT_EQ(request.interrupted_before_answer(), false);
    if (c.trusted) {
      EXPECT_FALSE(request.set_aside_note());
      EXPECT_EQ(request.earlier()->listed, std::vector<std::string>{"a"});
      EXPECT_EQ(request.earlier()->made_from, "digest");
      EXPECT_EQ(request.earlier()->sent_at, kSent);
      EXPECT_EQ(request.earlier()->names, std::vector<std::string>{"link.workflow.json"});
    } else {
      EXPECT_EQ(request.set_aside_note(),
                "Ignored a pending record that belongs to another run: " + path_text(request.file()) + ".");
    }
    // This run's own record replaces what was set aside.
    ASSERT_TRUE(request.begin(std::nullopt, kSent, "workflow").ok());
    EXPECT_EQ(parse_pending_record(*read_text_file(request.file()))->path, "workflows/d.workflow.json");
  }
}

// A record belongs to its instance: a run of the same request on another instance reads it as
// elsewhere() and nothing more (no note, no take-up, nothing written), while a run on its own
// instance takes it up. A record of another file, command or detail is none of its business.
TEST(PendingRequest, ARecordOfAnotherInstanceIsLeftToIt) {
  struct Case {
    std::string name;
    std::function<void(PendingRecord&)> change;  // the record a run on `cut` left
    std::string opened;                          // the file the run on `prod` names
    bool elsewhere;
  };
  const auto same = [](PendingRecord&) {};
  const Case cases[] = {
      {"the same draft", same, "workflows/d.workflow.json", true},
      {"the same draft, with an id", [](PendingRecord& r) { r.id = "w1"; }, "workflows/d.workflow.json", true},
      {"a link the record names", [](PendingRecord& r) { r.names = {"workflows/e.workflow.json"}; },
       "workflows/e.workflow.json", true},
      {"another draft", same, "workflows/e.workflow.json", false},
      {"another detail", [](PendingRecord& r) { r.detail = "Node\nX-Key"; }, "workflows/d.workflow.json", false},
      {"another command", [](PendingRecord& r) { r.command = "secret extract"; }, "workflows/d.workflow.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PendingRecord theirs = fresh();
    theirs.instance = "cut";
    c.change(theirs);
    fs::path left;
    {
      PendingRequest cut = open_file(dir, "workflows/d.workflow.json", theirs).value();
      ASSERT_TRUE(cut.begin(std::vector<std::string>{"w0"}, kSent, "workflow").ok());
      left = cut.file();
    }
    const std::string text = *read_text_file(left);
    {
      PendingRecord mine = fresh(c.opened);
      PendingRequest prod = open_file(dir, c.opened, mine).value();
      EXPECT_NE(prod.file(), left) << "one key per instance";
      EXPECT_EQ(prod.elsewhere().has_value(), c.elsewhere);
      if (c.elsewhere) {
        EXPECT_EQ(prod.elsewhere()->instance, "cut");
      }
      EXPECT_FALSE(prod.earlier());
      EXPECT_FALSE(prod.set_aside_note());
      if (!c.elsewhere) {
        ASSERT_TRUE(prod.begin(std::nullopt, kSent, "workflow").ok());
        prod.done();
      }
    }
    EXPECT_EQ(*read_text_file(left), text) << "the record on `cut` is as its run left it";
    PendingRequest cut_again = open_file(dir, "workflows/d.workflow.json", theirs).value();
    EXPECT_FALSE(cut_again.elsewhere());
    ASSERT_TRUE(cut_again.earlier());
    EXPECT_EQ(cut_again.earlier()->listed, std::vector<std::string>{"w0"});
  }

  // A record left under the key of an earlier version (its path and detail alone) is still this
  // file's on its own instance, and moves to the new key once written.
  TempDir dir;
  PendingRecord old = fresh();
  old.id = "w7";
  const fs::path folder = dir.path() / ".n8n" / "pending";
  fs::create_directories(folder);
  const fs::path old_file = folder / ("create-" + sha256_hex(old.path).substr(0, 32) + ".json");
  {
    std::FILE* f = std::fopen(old_file.c_str(), "wb");
    const std::string text = pending_record_text(old);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  PendingRecord elsewhere = fresh();
  elsewhere.instance = "cut";
  EXPECT_TRUE(open_file(dir, "workflows/d.workflow.json", elsewhere).value().elsewhere());
  PendingRequest request = open_at(dir);
  ASSERT_TRUE(request.earlier());
  EXPECT_EQ(request.earlier()->id, "w7");
  request.resume();
  ASSERT_TRUE(request.keep_edit("sha256:bb", "workflow").ok());
  EXPECT_FALSE(fs::exists(old_file));
  EXPECT_NE(request.file(), old_file);
}

// An extract's record is keyed by its command, instance, file and node alone: a re-run that names
// the credential, its header or its type otherwise opens the same record and takes its request
// over; on another instance it finds that record elsewhere(). Another node is another request.
TEST(PendingRequest, AnExtractsRecordIsKeyedByItsNode) {
  const auto extract = [](std::string node, std::string header, std::string type, std::string name) {
    return PendingRecord{.command = "secret extract", .path = {}, .hash = "sha256:aa", .instance = "cut",
                         .name = std::move(name), .made_from = "value-1", .detail = std::move(node),
                         .header = std::move(header), .type = std::move(type)};
  };
  const PendingRecord first = extract("Fetch", "Authorization", "httpHeaderAuth", "Fetch Authorization");
  struct Case {
    std::string name;
    PendingRecord rerun;
    bool same;
  };
  const Case cases[] = {
      {"another --name", extract("Fetch", "Authorization", "httpHeaderAuth", "other"), true},
      {"another --header", extract("Fetch", "X-Key", "httpHeaderAuth", "Fetch X-Key"), true},
      {"another --type", extract("Fetch", "Authorization", "otherAuth", "Fetch Authorization"), true},
      {"another node", extract("Send", "Authorization", "httpHeaderAuth", "Fetch Authorization"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto open = [&](PendingRecord r) {
      return PendingRequest::open(dir.path(), "extract", dir / "workflows/d.workflow.json", std::move(r), SourceFile(),
                                  "d", "secret")
          .value();
    };
    fs::path left;
    {
      PendingRequest cut = open(first);
      ASSERT_TRUE(cut.begin(std::vector<std::string>{"c0"}, kSent, "secret").ok());
      left = cut.file();
    }
    const std::string text = *read_text_file(left);
    {
      PendingRecord elsewhere = c.rerun;
      elsewhere.instance = "peer";
      PendingRequest peer = open(elsewhere);
      EXPECT_EQ(peer.elsewhere().has_value(), c.same);
      if (c.same) {
        EXPECT_EQ(peer.elsewhere()->name, "Fetch Authorization");
      }
    }
    PendingRequest again = open(c.rerun);
    EXPECT_EQ(again.file() == left, c.same);
    ASSERT_EQ(again.earlier().has_value(), c.same);
    if (!c.same) continue;
    EXPECT_EQ(again.earlier()->listed, std::vector<std::string>{"c0"});
    again.same_request_as_earlier("value-2");
    ASSERT_TRUE(again.begin(std::vector<std::string>{"c0"}, kSent, "secret").ok());
    auto written = parse_pending_record(*read_text_file(left));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->name, "Fetch Authorization");
    EXPECT_EQ(written->header, "Authorization");
    EXPECT_EQ(written->type, "httpHeaderAuth");
    EXPECT_EQ(written->made_from, "value-2");
  }
}

// An extract's record of an earlier version held its header, type and name in its detail and so
// in its key (with and without its instance): it is read as its node's record, taken up by a
// re-run however that names the credential, seen from another instance, and moved to its node's
// key once written.
TEST(PendingRequest, AnExtractsRecordUnderAnEarlierKeyIsTakenUp) {
  struct Case {
    std::string name;
    std::string node;
    bool keyed_by_instance;
  };
  const Case cases[] = {
      {"keyed by instance, file and detail", "Fetch", true},
      {"keyed by file and detail", "Fetch", false},
      {"a node whose name holds a newline", "Fetch\nAll", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PendingRecord old{.command = "secret extract", .path = "workflows/d.workflow.json", .hash = "sha256:aa",
                      .instance = "cut", .name = c.node + " key", .id = "c7", .made_from = "value-1",
                      .detail = c.node + "\nX-Key\nhttpHeaderAuth\n" + c.node + " key"};
    const std::string key = (c.keyed_by_instance ? "cut\n" : "") + old.path + "\n" + old.detail;
    const fs::path folder = dir.path() / ".n8n" / "pending";
    fs::create_directories(folder);
    const fs::path old_file = folder / ("extract-" + sha256_hex(key).substr(0, 32) + ".json");
    {
      std::FILE* f = std::fopen(old_file.c_str(), "wb");
      const std::string text = pending_record_text(old);
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    auto open = [&](std::string instance) {
      return PendingRequest::open(dir.path(), "extract", dir / "workflows/d.workflow.json",
                                  {.command = "secret extract", .path = {}, .hash = "sha256:aa",
                                   .instance = std::move(instance), .name = "another name", .detail = c.node,
                                   .header = "Authorization", .type = "httpHeaderAuth"},
                                  SourceFile(), "d", "secret")
          .value();
    };
    EXPECT_TRUE(open("peer").elsewhere());
    PendingRequest request = open("cut");
    ASSERT_TRUE(request.earlier());
    EXPECT_EQ(request.earlier()->id, "c7");
    EXPECT_EQ(request.earlier()->detail, c.node);
    EXPECT_EQ(request.earlier()->header, "X-Key");
    EXPECT_EQ(request.earlier()->type, "httpHeaderAuth");
    EXPECT_EQ(request.earlier()->name, c.node + " key");
    request.resume();
    ASSERT_TRUE(request.keep_edit("sha256:bb", "secret").ok());
    EXPECT_FALSE(fs::exists(old_file));
    auto moved = parse_pending_record(*read_text_file(request.file()));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->detail, c.node);
    EXPECT_EQ(moved->header, "X-Key");
  }
}

// A file with no record under its own name takes up the record of its old name: the only one of
// the same command, instance, detail and name whose file is gone or is this file. Taken up, the
// record moves to the new name once written; two such records leave both where they are.
TEST(PendingRequest, ARenamedFileTakesUpItsOnlyRecord) {
  auto left = [](const TempDir& dir, const std::string& file, std::function<void(PendingRecord&)> change) {
    PendingRecord r = fresh(file);
    r.id = "w-" + file;
    change(r);
    PendingRequest request = open_file(dir, file).value();
    const fs::path record = request.file();
    std::FILE* f = std::fopen(record.c_str(), "wb");
    const std::string text = pending_record_text(r);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return record;
  };
  auto same = [](PendingRecord&) {};
  struct Case {
    std::string name;
    std::function<void(TempDir&)> before;  // the records and files there when the new name is opened
    std::optional<std::string> taken;      // the id of the record taken up
  };
  const Case cases[] = {
      {"the old name gone", [&](TempDir& d) { left(d, "workflows/old.workflow.json", same); }, "w-workflows/old.workflow.json"},
      {"the old name a hard link of the file",
       [&](TempDir& d) {
         left(d, "workflows/old.workflow.json", same);
         d.write("workflows/old.workflow.json", "{}");
         fs::create_hard_link(d.path() / "workflows/old.workflow.json", d.path() / "workflows/new.workflow.json");
       },
       "w-workflows/old.workflow.json"},
      {"the old name another file",
       [&](TempDir& d) {
         left(d, "workflows/old.workflow.json", same);
         d.write("workflows/old.workflow.json", "{}");
         d.write("workflows/new.workflow.json", "{}");
       },
       std::nullopt},
      {"two gone names",
       [&](TempDir& d) {
         left(d, "workflows/old.workflow.json", same);
         left(d, "workflows/older.workflow.json", same);
       },
       std::nullopt},
      {"another name", [&](TempDir& d) { left(d, "workflows/old.workflow.json", [](PendingRecord& r) { r.name = "Other"; }); },
       std::nullopt},
      {"another instance",
       [&](TempDir& d) { left(d, "workflows/old.workflow.json", [](PendingRecord& r) { r.instance = "staging"; }); },
       std::nullopt},
      {"another detail",
       [&](TempDir& d) { left(d, "workflows/old.workflow.json", [](PendingRecord& r) { r.detail = "Node\nX-Key"; }); },
       std::nullopt},
  };
  // Opened by a name that is gone, and without a name to post (the draft went with it): the
  // record that names it as a link it was run through, once what that record names is gone too.
  const auto gone_link = [](const std::string& name) {
    return [name](PendingRecord& r) {
      r.name = "Hello";
      r.names = {name};
    };
  };
  const Case gone_cases[] = {
      {"a link the record names, both gone",
       [&](TempDir& d) { left(d, "workflows/old.workflow.json", gone_link("workflows/new.workflow.json")); },
       "w-workflows/old.workflow.json"},
      {"a link the record names, its file still there",
       [&](TempDir& d) {
         left(d, "workflows/old.workflow.json", gone_link("workflows/new.workflow.json"));
         d.write("workflows/old.workflow.json", "{}");
       },
       std::nullopt},
      {"a record that names another link",
       [&](TempDir& d) { left(d, "workflows/old.workflow.json", gone_link("workflows/other.workflow.json")); },
       std::nullopt},
      {"two records that name it",
       [&](TempDir& d) {
         left(d, "workflows/old.workflow.json", gone_link("workflows/new.workflow.json"));
         left(d, "workflows/older.workflow.json", gone_link("workflows/new.workflow.json"));
       },
       std::nullopt},
  };
  for (const auto& c : gone_cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.before(dir);
    PendingRecord nameless = fresh("workflows/new.workflow.json");
    nameless.name = "";
    PendingRequest request = open_file(dir, "workflows/new.workflow.json", nameless).value();
    ASSERT_EQ(request.earlier().has_value(), c.taken.has_value());
    if (!c.taken) continue;
    EXPECT_EQ(request.earlier()->id, c.taken);
    request.resume();
    request.done();
    std::size_t after = 0;
    for (const auto& e : fs::directory_iterator(dir.path() / ".n8n" / "pending")) after += e.path().extension() == ".json";
    EXPECT_EQ(after, 0u) << "the record taken up ends with the run";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.before(dir);
    std::size_t records = 0;
    for (const auto& e : fs::directory_iterator(dir.path() / ".n8n" / "pending")) records += e.path().extension() == ".json";
    PendingRequest request = open_file(dir, "workflows/new.workflow.json").value();
    ASSERT_EQ(request.earlier().has_value(), c.taken.has_value());
    EXPECT_FALSE(request.set_aside_note());
    if (!c.taken) continue;
    EXPECT_EQ(request.earlier()->id, c.taken);
    EXPECT_EQ(request.earlier()->path, "workflows/new.workflow.json");
    request.resume();
    ASSERT_TRUE(request.keep_edit("sha256:bb", "workflow").ok());
    std::size_t after = 0;
    for (const auto& e : fs::directory_iterator(dir.path() / ".n8n" / "pending")) after += e.path().extension() == ".json";
    EXPECT_EQ(after, records) << "the record moved, not copied";
    EXPECT_EQ(parse_pending_record(*read_text_file(request.file()))->path, "workflows/new.workflow.json");
  }
}

namespace {

// A file with links: `link.workflow.json` and `workflows/inner.workflow.json` to it, `folder` to
// its folder, and `workflows/dangling.workflow.json` to a file that is gone.
void linked_file(const TempDir& dir) {
  dir.write("workflows/d.workflow.json", "{}");
  fs::create_symlink("workflows/d.workflow.json", dir.path() / "link.workflow.json");
  fs::create_directory_symlink(dir.path() / "workflows", dir.path() / "folder");
  fs::create_symlink("d.workflow.json", dir.path() / "workflows" / "inner.workflow.json");
  fs::create_symlink("gone.workflow.json", dir.path() / "workflows" / "dangling.workflow.json");
}

}  // namespace

// Every spelling of a file names one record: `.`, `..`, a link to it or to its folder.
TEST(PendingRequest, EverySpellingOfAFileIsOneRecord) {
  TempDir dir;
  linked_file(dir);
  const std::string want = "workflows/d.workflow.json";
  for (const std::string spelled : {"workflows/d.workflow.json", "./workflows/./d.workflow.json",
                                    "workflows/../workflows/d.workflow.json", "link.workflow.json",
                                    "folder/d.workflow.json", "folder/../workflows/d.workflow.json"}) {
    SCOPED_TRACE(spelled);
    EXPECT_EQ(pending_path_text(dir.path(), dir.path() / spelled), want);
  }
  // A link whose file is gone still names where it pointed; a file outside the root is named
  // whole.
  EXPECT_EQ(pending_path_text(dir.path(), dir.path() / "folder/dangling.workflow.json"), "workflows/gone.workflow.json");
  EXPECT_EQ(pending_path_text(dir.path() / "workflows", dir.path() / "link.workflow.json"), "d.workflow.json");
  EXPECT_EQ(pending_path_text(dir.path() / "folder", dir.path() / "x.workflow.json"),
            path_text(fs::canonical(dir.path()) / "x.workflow.json"));
}

// A run through a link notes the link's own name (its folder resolved), so that a re-run through
// it finds the record once the link is gone; a run by the file's own name notes none.
TEST(PendingRequest, ARunThroughALinkNotesItsName) {
  TempDir dir;
  linked_file(dir);
  struct Case {
    std::string spelled;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"workflows/d.workflow.json", {}},
      {"./workflows/../workflows/d.workflow.json", {}},
      {"folder/d.workflow.json", {}},
      {"link.workflow.json", {"link.workflow.json"}},
      {"./link.workflow.json", {"link.workflow.json"}},
      {"folder/inner.workflow.json", {"workflows/inner.workflow.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spelled);
    PendingRequest request = open_file(dir, c.spelled).value();
    EXPECT_EQ(request.record().path, "workflows/d.workflow.json");
    ASSERT_TRUE(request.begin(std::vector<std::string>{}, kSent, "workflow").ok());
    EXPECT_EQ(parse_pending_record(*read_text_file(request.file()))->names, c.names);
    request.done();
  }
  // Once the links are gone, what pending_path_text says of their names is what was noted.
  fs::remove(dir.path() / "link.workflow.json");
  fs::remove(dir.path() / "workflows" / "inner.workflow.json");
  for (const auto& c : cases) {
    if (c.names.empty()) continue;
    SCOPED_TRACE(c.spelled + ", gone");
    EXPECT_EQ(pending_path_text(dir.path(), dir.path() / c.spelled), c.names[0]);
  }
}

// The id write that fails says what exists on the server and what finishes it.
TEST(PendingRequest, AFailedAnswerWriteSaysTheServerMadeIt) {
  TempDir dir;
  PendingRequest request = open_at(dir);
  ASSERT_TRUE(request.begin(std::vector<std::string>{}, kSent, "workflow").ok());
  fs::remove(request.file());
  fs::create_directories(request.file() / "in-the-way");
  auto answered = request.answered("w7", "workflow", "workflow", "Run the same command again.");
  ASSERT_FALSE(answered.ok());
  EXPECT_EQ(answered.error().message.rfind("Created workflow `w7` on the server, but recording it failed: Failed to "
                                           "write " + path_text(request.file()) + ": ",
                                           0),
            0u)
      << answered.error().message;
  EXPECT_EQ(answered.error().hint, "Run the same command again.");
}

}  // namespace pending_test
