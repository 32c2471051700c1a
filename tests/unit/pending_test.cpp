#include "pending.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "fsutil.h"
#include "support/wflo_runner.h"

namespace fs = std::filesystem;

namespace {

PendingRecord fresh(const std::string& path = "workflows/d.workflow.json") {
  return {.command = "workflow create", .path = path, .hash = "sha256:aa", .instance = "prod", .name = "Hello"};
}

PendingRequest open_at(const TempDir& dir, PendingRecord record = fresh()) {
  return PendingRequest::open(dir.path(), "create", "workflows/d.workflow.json", std::move(record));
}

// What an earlier run left under this request's record name.
void leave(const PendingRequest& request, const std::string& text) {
  fs::create_directories(request.file().parent_path());
  std::FILE* f = std::fopen(request.file().c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace

// The protocol's life: begun without an id (owner-only), answered with one, and a later run of
// the same request takes that id up; done, nothing is left.
TEST(PendingRequest, BegunAnsweredResumedDone) {
  TempDir dir;
  PendingRequest first = open_at(dir);
  EXPECT_FALSE(first.earlier());
  EXPECT_FALSE(first.set_aside_note());
  ASSERT_TRUE(first.begin("workflow").ok());
  struct stat st {};
  ASSERT_EQ(::stat(first.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  PendingRequest cut_off = open_at(dir);
  EXPECT_TRUE(cut_off.interrupted_before_answer());
  EXPECT_FALSE(cut_off.resumable_id("sha256:aa"));

  ASSERT_TRUE(first.answered("w7", "workflow", "workflow", "hint").ok());
  PendingRequest second = open_at(dir);
  EXPECT_FALSE(second.interrupted_before_answer());
  EXPECT_EQ(second.resumable_id("sha256:aa"), "w7");
  EXPECT_EQ(second.resumable_id(std::nullopt), "w7") << "the file gone: the earlier run removed it";
  EXPECT_FALSE(second.resumable_id("sha256:bb")) << "the file changed since";
  second.resume();
  EXPECT_EQ(second.record().id, "w7");
  ASSERT_TRUE(second.keep_edit("sha256:cc", "workflow").ok());
  EXPECT_EQ(open_at(dir).resumable_id("sha256:dd"), "w7") << "a kept edit finishes whatever the hash";
  second.done();
  EXPECT_FALSE(fs::exists(second.file()));
  EXPECT_FALSE(open_at(dir).earlier());
}

// A record is this run's only when its command, instance and path are this run's and it is a
// record of bounded size; any other is set aside, with a note, and never trusted.
TEST(PendingRequest, ARecordOfAnotherRunIsSetAside) {
  auto record_text = [](std::function<void(PendingRecord&)> change) {
    PendingRecord r = fresh();
    r.id = "other-workflow";
    r.keep_edit = true;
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
      {"not JSON", "{\"command\":", false},
      {"over 64 KiB", record_text([](PendingRecord&) {}) + std::string(kPendingRecordLimit, ' '), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    leave(open_at(dir), c.text);
    PendingRequest request = open_at(dir);
    EXPECT_EQ(request.earlier().has_value(), c.trusted);
    EXPECT_EQ(request.resumable_id("sha256:aa").has_value(), c.trusted);
    EXPECT_EQ(request.interrupted_before_answer(), false);
    if (c.trusted) {
      EXPECT_FALSE(request.set_aside_note());
    } else {
      EXPECT_EQ(request.set_aside_note(),
                "Ignored a pending record that belongs to another run: " + path_text(request.file()) + ".");
    }
    // This run's own record replaces what was set aside.
    ASSERT_TRUE(request.begin("workflow").ok());
    EXPECT_EQ(parse_pending_record(*read_text_file(request.file()))->path, "workflows/d.workflow.json");
  }
}

// The id write that fails says what exists on the server and what takes it over.
TEST(PendingRequest, AFailedAnswerWriteSaysTheServerMadeIt) {
  TempDir dir;
  PendingRequest request = open_at(dir);
  ASSERT_TRUE(request.begin("workflow").ok());
  fs::remove(request.file());
  fs::create_directories(request.file() / "in-the-way");
  auto answered = request.answered("w7", "workflow", "workflow", "Run `wflo pull w7` to track it.");
  ASSERT_FALSE(answered.ok());
  EXPECT_EQ(answered.error().message.rfind("Created workflow `w7` on the server, but recording it failed: Failed to "
                                           "write " + path_text(request.file()) + ": ",
                                           0),
            0u)
      << answered.error().message;
  EXPECT_EQ(answered.error().hint, "Run `wflo pull w7` to track it.");
}
