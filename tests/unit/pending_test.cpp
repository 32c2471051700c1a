#include "pending.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "api.h"
#include "fsutil.h"
#include "support/wflo_runner.h"

namespace fs = std::filesystem;

namespace {

PendingRecord fresh(const std::string& path = "workflows/d.workflow.json") {
  return {.command = "workflow create", .path = path, .hash = "sha256:aa", .instance = "prod", .name = "Hello"};
}

PendingRequest open_at(const TempDir& dir, PendingRecord record = fresh()) {
  auto opened = PendingRequest::open(dir.path(), "create", "workflows/d.workflow.json", std::move(record),
                                     "workflows/d.workflow.json", "workflow");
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
    ASSERT_TRUE(first.begin(std::vector<std::string>{"w1", "w2"}, "workflow").ok());
    file = first.file();
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  {
    PendingRequest cut_off = open_at(dir);
    EXPECT_TRUE(cut_off.interrupted_before_answer());
    // What the earlier run may have made: what is listed now and was not then.
    EXPECT_EQ(cut_off.made_meanwhile({"w1", "w3", "w2", "w3"}), std::vector<std::string>{"w3"});
    ASSERT_TRUE(cut_off.found("w3", "workflow", "workflow", "hint").ok());
  }
  {
    PendingRequest second = open_at(dir);
    ASSERT_TRUE(second.earlier());
    EXPECT_EQ(second.earlier()->id, "w3");
    EXPECT_FALSE(second.interrupted_before_answer());
    EXPECT_TRUE(second.made_meanwhile({"w9"}).empty()) << "a record with an id needs no search";
    second.resume();
    EXPECT_EQ(second.record().id, "w3");
    ASSERT_TRUE(second.keep_edit("sha256:cc", "workflow").ok());
    second.done();
    EXPECT_FALSE(fs::exists(second.file()));
  }
  EXPECT_FALSE(open_at(dir).earlier());
  EXPECT_TRUE(fs::is_empty(file.parent_path())) << "the lock goes with the run";
}

// One run of a record at a time: a second run of the same file fails at once, and the lock
// goes with the run that held it, however it ended.
TEST(PendingRequest, OneRunOfARecordAtATime) {
  TempDir dir;
  std::optional<PendingRequest> first = open_at(dir);
  auto second = PendingRequest::open(dir.path(), "create", "workflows/d.workflow.json", fresh(),
                                     "workflows/d.workflow.json", "workflow");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, "validation");
  EXPECT_EQ(second.error().exit_code, 10);
  EXPECT_EQ(second.error().message, "Another `wflo workflow create` of workflows/d.workflow.json is running.");
  // Another file's record is another lock.
  EXPECT_TRUE(PendingRequest::open(dir.path(), "create", "workflows/e.workflow.json",
                                   fresh("workflows/e.workflow.json"), "e", "workflow")
                  .ok());
  first.reset();
  EXPECT_TRUE(PendingRequest::open(dir.path(), "create", "workflows/d.workflow.json", fresh(),
                                   "workflows/d.workflow.json", "workflow")
                  .ok());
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
  unsent.code = std::string(kUnsentCode);
  // What the client makes of a refusal of this status and body.
  auto answered = [](long status, std::string body) {
    auto reply = classify_reply("workflow", ApiSurface::public_api, status, body);
    return reply.ok() ? AppError::api("workflow", "api.unexpected", "no refusal") : std::move(reply).error();
  };
  const Case cases[] = {
      {"a 400", answered(400, R"({"message":"request/body must have required property 'nodes'"})"), false},
      {"a 401", answered(401, R"({"message":"unauthorized"})"), false},
      {"a 403", answered(403, ""), false},
      {"a 404 without a body", AppError::api("workflow", "api.http_404", "n8n returned HTTP 404."), false},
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
    ASSERT_TRUE(request.begin(std::vector<std::string>{}, "workflow").ok());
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
      {"another instance", record_text([](PendingRecord& r) { r.instance = "staging"; }), false},
      {"another command", record_text([](PendingRecord& r) { r.command = "secret extract"; }), false},
      {"no name", R"({"command":"workflow create","path":"workflows/d.workflow.json","hash":"sha256:aa",)"
                  R"("instance":"prod","id":"x","keep_edit":true})",
       false},
      {"a listing that is no list of ids",
       R"({"command":"workflow create","path":"workflows/d.workflow.json","hash":"sha256:aa",)"
       R"("instance":"prod","name":"Hello","id":null,"listed":[1]})",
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
    } else {
      EXPECT_EQ(request.set_aside_note(),
                "Ignored a pending record that belongs to another run: " + path_text(request.file()) + ".");
    }
    // This run's own record replaces what was set aside.
    ASSERT_TRUE(request.begin(std::nullopt, "workflow").ok());
    EXPECT_EQ(parse_pending_record(*read_text_file(request.file()))->path, "workflows/d.workflow.json");
  }
}

// The id write that fails says what exists on the server and what finishes it.
TEST(PendingRequest, AFailedAnswerWriteSaysTheServerMadeIt) {
  TempDir dir;
  PendingRequest request = open_at(dir);
  ASSERT_TRUE(request.begin(std::vector<std::string>{}, "workflow").ok());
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
