// Every command that changes the server, failing after it sent its change: an answer whose body
// no JSON reader takes, an answer lost on its way back, and standard output that cannot be
// written. The failure begins with what the server did or may have done, and its hint says what
// finishes the run; where the change was made and the command can go on, it goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/captured_context.h"
#include "support/repo_server.h"
#include "support/text.h"

namespace after_change_test {

namespace fs = std::filesystem;

namespace {

// The name "Drafted" is what the drafted() check counts by, since a created workflow's id is not
// known beforehand. Its webhook path differs from the "hooked" one already on the server, so the
// two do not share an address.
const char* kDraftedHook = R"({"id":"draft-1","name":"Drafted","nodes":[
  {"id":"n1","name":"Hook","type":"n8n-nodes-base.webhook","typeVersion":2,"position":[0,0],
   "parameters":{"path":"drafted","httpMethod":"POST"}},
  {"id":"n2","name":"Reply","type":"n8n-nodes-base.set","typeVersion":3.4,"position":[220,0],"parameters":{}}],
  "connections":{"Hook":{"main":[[{"node":"Reply","type":"main","index":0}]]}},"settings":{}})";

// The Authorization value is written in the node itself, which gives `secret extract` something to
// move into a credential. The node name has to stay the one the extract rows pass, "Fetch Orders".
const char* kSecretHeaderNode = R"({"id":"w1","name":"W","nodes":[{"name":"Fetch Orders","type":"t",
  "parameters":{"sendHeaders":true,"headerParameters":{"parameters":[
    {"name":"Authorization","value":"Bearer after-change-secret"}]}}}],"connections":{}})";

// `cut`: the status line and half the body come, then the connection closes (the server had
// answered); `lost`: nothing comes back at all; `gateway`: a 504 comes in the server's place.
enum class Fault { unreadable, cut, lost, gateway, full_stdout };

// The words of the first command line a hint names (`wflo …`), without `wflo`, as a POSIX shell
// splits them (single quotes, backslashes); none when it names none.
std::vector<std::string> hinted_command(const std::string& hint) {
  // In "Run `wflo push ID` again" the opening backtick is at 4 and the closing one at 17, so
  // substr(10, 17 - 4 - 6) yields the 7 characters "push ID". The search for the closing backtick
  // starts one past the opening one, or it would find that one again.
  const auto open = hint.find("`wflo ");
  if (open == std::string::npos) return {};
  const std::string line = hint.substr(open + 6, hint.find('`', open + 1) - open - 6);
  std::vector<std::string> words;
  std::string word;
  // in_word is kept apart from word being non-empty so that a quoted empty argument, '', still
  // counts as a word.
  bool in_word = false, quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char ch = line[i];
    // Between single quotes everything up to the next quote is literal, spaces and backslashes
    // included, so this test comes before the others.
    if (quoted) {
      if (ch == '\'') quoted = false;
      else word += ch;
    } else if (ch == '\'') {
      // An opening quote does not end the word in progress: 'it'\''s' is read as it, then an
      // escaped quote, then s, and comes out as the one word it's.
      quoted = in_word = true;
    } else if (ch == '\\' && i + 1 < line.size()) {
      // The escaped character is taken as it stands and stepped over. A backslash at the very end
      // has nothing to escape and falls through to the last branch as an ordinary character.
      word += line[++i];
      in_word = true;
    } else if (ch == ' ') {
      // std::exchange hands over the word and empties it for the next one. A second space in a row
      // finds in_word false and pushes nothing.
      if (in_word) words.push_back(std::exchange(word, {}));
      in_word = false;
    } else {
      word += ch;
      in_word = true;
    }
  }
  // The last word has no space after it to push it.
  if (in_word) words.push_back(word);
  return words;
}

// What the server holds once the hint was followed; `id` the webhook workflow, `manual` the other.
using Holds = std::function<bool(const FakeN8n&, const std::string& id, const std::string& manual)>;

// Each row sets up a server and a repo, arranges one fault, runs the command and checks how it
// ended. If it failed, the command its hint names is run too, and `holds` then looks at the
// server. A row with an empty message must succeed instead and has no hint to follow.
TEST(FailureAfterChange, BeginsWithWhatTheServerDidAndItsHintFinishes) {
  struct Case {
    std::string name;
    Fault fault;
    std::vector<std::string> args;  // "ID": the webhook workflow, "MAN": a manual one
    // Both stay empty in the full_stdout rows: there the server answers as usual and only the
    // local write fails, so no request is picked out.
    std::string method, path;       // the change request the fault hits ("*": one segment)
    std::string message;            // how the error begins; empty: the command goes on and succeeds
    std::string hint;               // how its hint begins; empty: not checked
    std::string before;             // the state the workflow is put in first: "activate", "archive"
    // Consulted only after the follow-up run, so a row with `rerun` false never reaches it. Left
    // null, the follow-up need only succeed.
    Holds holds = nullptr;          // after the run the hint names (or the same one again)
    bool rerun = true;              // false: the hint's run is not this table's to check
  };
  // The wording depends on which API the change goes through: rows with an /api/v1 path expect the
  // plain forms, rows with a /rest path the "internal REST" ones. A new row has to pick by its
  // path.
  const std::string cut = "Failed to read n8n response: ";
  const std::string cut_rest = "Failed to read n8n internal REST response: ";
  const std::string lost = "Request to n8n failed: ";
  const std::string lost_rest = "Request to n8n internal REST API failed: ";
  // The tail is the system's text for ENOSPC, the error the full_stdout rows put on the captured
  // output.
  const std::string full = "failed to write standard output: No space left on device";
  // PORT is filled in for each row, as each one starts a server of its own.
  const std::string url = "http://127.0.0.1:PORT/webhook/hooked";
  const std::vector<std::string> push = {"push", "FILE"};
  const std::vector<std::string> set_remote = {"node", "set-remote", "ID", "Set", "mode", "raw"};
  const std::vector<std::string> rm = {"workflow", "rm", "ID", "--yes"};
  const std::vector<std::string> create = {"workflow", "create", "workflows/d.workflow.json"};
  // --activate has to stay the last word: the success branch recognises these rows by args.back().
  const std::vector<std::string> create_on = {"workflow", "create", "workflows/d.workflow.json", "--activate"};
  const std::vector<std::string> extract = {"secret", "extract", "workflows/w.workflow.json", "Fetch Orders"};
  const std::vector<std::string> execute = {"workflow", "execute", "MAN", "--no-wait"};
  const std::vector<std::string> trigger = {"trigger", "/webhook/hooked"};
  // Builds a check that one field of the webhook workflow has the given value. A workflow that is
  // no longer there fails the check instead of being dereferenced.
  const auto flag = [](const char* member, bool value) -> Holds {
    return [=](const FakeN8n& n8n, const std::string& id, const std::string&) {
      auto wf = n8n.workflow(id);
      return wf && (*wf)[member] == value;
    };
  };
  const Holds gone = [](const FakeN8n& n8n, const std::string& id, const std::string&) { return !n8n.workflow(id); };
  // Exactly one workflow may match. After a create whose answer was lost the draft is already on
  // the server, so a follow-up that made a second one in the same state gives n = 2 and fails.
  const auto drafted = [](bool active) -> Holds {
    return [=](const FakeN8n& n8n, const std::string&, const std::string&) {
      std::size_t n = 0;
      for (const auto& wf : n8n.workflows()) n += wf["name"] == "Drafted" && wf["active"] == active;
      return n == 1;
    };
  };
  // The same guard for extract: the credential made by the failed run has to be the one the
  // follow-up ends with, not the first of two.
  const Holds one_credential = [](const FakeN8n& n8n, const std::string&, const std::string&) {
    return n8n.credentials().size() == 1;
  };
  // The trigger rows ask for 2: the call whose answer was spoilt still ran the webhook, and the
  // follow-up runs it once more.
  const auto runs = [](std::size_t n) -> Holds {
    return [=](const FakeN8n& n8n, const std::string&, const std::string&) { return n8n.executions().size() == n; };
  };
  // Shared by push, set-remote and rm; the method, PUT or DELETE, tells them apart.
  const std::string put = "/api/v1/workflows/ID";
  // Fields left off the end of a row take their defaults: no state to set first, no `holds`,
  // `rerun` true. Taking "deactivate, lost": the workflow is activated first, the POST to its
  // deactivate path gets no answer, the error must begin with "may have been deactivated", the
  // hinted `wflo deactivate` is run, and the workflow must then have active false.
  const Case cases[] = {
      {"push, unreadable", Fault::unreadable, push, "PUT", put, ""},
      {"push, cut", Fault::cut, push, "PUT", put, ""},
      {"push, lost", Fault::lost, push, "PUT", put, "`ID` may have been updated on the server: " + lost,
       "Run `wflo push ID` again: it compares the server's copy with the file first"},
      {"push, gateway", Fault::gateway, push, "PUT", put,
       "`ID` may have been updated on the server: n8n returned HTTP 504.", "Run `wflo push "},
      {"push, full", Fault::full_stdout, push, "", "", "Pushed `ID`, but " + full, "Run `wflo push ID` again to finish"},
      {"push --all, unreadable", Fault::unreadable, {"push", "--all"}, "PUT", put, ""},
      {"push --all, cut", Fault::cut, {"push", "--all"}, "PUT", put, ""},
      {"push --all, full", Fault::full_stdout, {"push", "--all"}, "", "", "Pushed `ID`, but " + full},
      {"activate, unreadable", Fault::unreadable, {"activate", "ID"}, "POST", "/api/v1/workflows/ID/activate", ""},
      {"activate, cut", Fault::cut, {"activate", "ID"}, "POST", "/api/v1/workflows/ID/activate", ""},
      {"activate, lost", Fault::lost, {"activate", "ID"}, "POST", "/api/v1/workflows/ID/activate",
       "`ID` may have been activated on the server: " + lost, "Run `wflo activate ID` again to finish", "",
       flag("active", true)},
      {"activate, full", Fault::full_stdout, {"activate", "ID"}, "", "", "Activated `ID`, but " + full,
       "Run `wflo activate ID` again to finish.", "", flag("active", true)},
      {"deactivate, unreadable", Fault::unreadable, {"deactivate", "ID"}, "POST", "/api/v1/workflows/ID/deactivate",
       "", "", "activate"},
      {"deactivate, cut", Fault::cut, {"deactivate", "ID"}, "POST", "/api/v1/workflows/ID/deactivate", "", "",
       "activate"},
      {"deactivate, lost", Fault::lost, {"deactivate", "ID"}, "POST", "/api/v1/workflows/ID/deactivate",
       "`ID` may have been deactivated on the server: " + lost, "Run `wflo deactivate ID` again to finish", "activate",
       flag("active", false)},
      {"deactivate, full", Fault::full_stdout, {"deactivate", "ID"}, "", "", "Deactivated `ID`, but " + full,
       "Run `wflo deactivate ID` again to finish.", "activate", flag("active", false)},
      {"archive, unreadable", Fault::unreadable, {"archive", "ID"}, "POST", "/rest/workflows/ID/archive", ""},
      {"archive, cut", Fault::cut, {"archive", "ID"}, "POST", "/rest/workflows/ID/archive", ""},
      {"archive, lost", Fault::lost, {"archive", "ID"}, "POST", "/rest/workflows/ID/archive",
       "`ID` may have been archived on the server: " + lost_rest, "Run `wflo archive ", "", flag("isArchived", true)},
      {"archive, full", Fault::full_stdout, {"archive", "ID"}, "", "", "Archived `ID`, but " + full,
       "Run `wflo pull ID` to take the server's copy", "", flag("isArchived", true)},
      {"unarchive, cut", Fault::cut, {"unarchive", "ID"}, "POST", "/rest/workflows/ID/unarchive", "", "", "archive"},
      {"unarchive, lost", Fault::lost, {"unarchive", "ID"}, "POST", "/rest/workflows/ID/unarchive",
       "`ID` may have been unarchived on the server: " + lost_rest, "Run `wflo unarchive ", "archive",
       flag("isArchived", false)},
      {"unarchive, full", Fault::full_stdout, {"unarchive", "ID"}, "", "", "Unarchived `ID`, but " + full,
       "Run `wflo pull ID` to take the server's copy", "archive", flag("isArchived", false)},
      {"workflow rm, unreadable", Fault::unreadable, rm, "DELETE", put, ""},
      {"workflow rm, cut", Fault::cut, rm, "DELETE", put, ""},
      {"workflow rm, lost", Fault::lost, rm, "DELETE", put, "`ID` may have been deleted on the server: " + lost,
       "Run `wflo workflow rm ", "", gone},
      {"workflow rm, full", Fault::full_stdout, rm, "", "", "Deleted remote workflow `ID`, but " + full,
       "Nothing is left to do: the server no longer has the workflow.", "", gone, false},
      {"set-remote, unreadable", Fault::unreadable, set_remote, "PUT", put, "", "", "activate"},
      {"set-remote, cut", Fault::cut, set_remote, "PUT", put, "", "", "activate"},
      {"set-remote, lost", Fault::lost, set_remote, "PUT", put, "`ID` may have been updated on the server: " + lost,
       "Run `wflo node set-remote ID 'Set' 'mode' 'raw'` again: it makes the update", "activate", flag("active", true)},
      {"set-remote, gateway", Fault::gateway, set_remote, "PUT", put,
       "`ID` may have been updated on the server: n8n returned HTTP 504.",
       "Run `wflo node set-remote ID 'Set' 'mode' 'raw'` again: it makes the update", "activate", flag("active", true)},
      {"set-remote, full", Fault::full_stdout, set_remote, "", "", "Updated `ID` on the server, but " + full,
       "Nothing is left to do", "activate", flag("active", true)},
      {"create, unreadable", Fault::unreadable, create, "POST", "/api/v1/workflows",
       "The workflow may have been created on the server: ", "Run `wflo workflow create", "", drafted(false)},
      {"create, cut", Fault::cut, create, "POST", "/api/v1/workflows",
       "The workflow may have been created on the server: " + cut, "Run `wflo workflow create", "", drafted(false)},
      {"create, lost", Fault::lost, create, "POST", "/api/v1/workflows",
       "The workflow may have been created on the server: " + lost, "Run `wflo workflow create", "", drafted(false)},
      {"create, full", Fault::full_stdout, create, "", "", "Created workflow `", "", "", drafted(false), false},
      {"create --activate, cut activation", Fault::cut, create_on, "POST", "/api/v1/workflows/*/activate", ""},
      {"create --activate, lost activation", Fault::lost, create_on, "POST", "/api/v1/workflows/*/activate",
       "Created workflow `", "Run `wflo activate ", "", drafted(true)},
      {"create --activate, gateway in its wait", Fault::gateway, create_on, "GET", "/api/v1/workflows/*",
       "Created workflow `", "Run `wflo activate ", "", drafted(true)},
      {"extract, unreadable", Fault::unreadable, extract, "POST", "/api/v1/credentials",
       "The credential may have been created on the server: ", "Run `wflo secret extract", "", one_credential},
      {"extract, cut", Fault::cut, extract, "POST", "/api/v1/credentials",
       "The credential may have been created on the server: " + cut, "Run `wflo secret extract", "", one_credential},
      {"extract, lost", Fault::lost, extract, "POST", "/api/v1/credentials",
       "The credential may have been created on the server: " + lost, "Run `wflo secret extract", "", one_credential},
      // An untracked file: its hint is the create of the draft, which is not run here.
      {"extract, full", Fault::full_stdout, extract, "", "", "Created credential `", "Run `wflo workflow create ", "",
       one_credential, false},
      {"trigger, cut", Fault::cut, trigger, "POST", "/webhook/hooked",
       "Called `" + url + "` (HTTP 200), but its answer could not be read: ", "The webhook ran", "activate", runs(2)},
      {"trigger, lost", Fault::lost, trigger, "POST", "/webhook/hooked", "`" + url + "` may have been called: ",
       "The webhook may have run", "activate", runs(2)},
      {"trigger, gateway", Fault::gateway, trigger, "POST", "/webhook/hooked",
       "`" + url + "` may have been called: Webhook returned HTTP 504", "The webhook may have run", "activate", runs(2)},
      {"trigger, full", Fault::full_stdout, trigger, "", "", "Called `" + url + "` (HTTP 200), but " + full,
       "The webhook ran", "activate", runs(2)},
      {"execute, unreadable", Fault::unreadable, execute, "POST", "/rest/workflows/MAN/run",
       "Started `MAN` on the server, but its answer could not be read: ", "Check `wflo runs ls --workflow MAN`"},
      {"execute, cut", Fault::cut, execute, "POST", "/rest/workflows/MAN/run",
       "Started `MAN` on the server, but its answer could not be read: " + cut_rest,
       "Check `wflo runs ls --workflow MAN`"},
      {"execute, lost", Fault::lost, execute, "POST", "/rest/workflows/MAN/run",
       "`MAN` may have been started on the server: " + lost_rest, "Check `wflo runs ls --workflow MAN`"},
      {"execute, full", Fault::full_stdout, execute, "", "", "Started execution `", "Inspect it with `wflo runs get "},
  };
  // A fresh server and repo for each row keep one row's changes from deciding the next. A failed
  // ASSERT leaves the whole test, so the rows after it are not run; a failed EXPECT lets them go
  // on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoServer fx;
    // The archive, unarchive and execute rows go to n8n's internal /rest paths, which work with a
    // login session and its browser id. They are set for every row, as the others are not
    // disturbed by them.
    fx.repo.env["WFLO_SESSION_COOKIE_LOCAL"] = fx.n8n.session_cookie();
    fx.repo.env["WFLO_BROWSER_ID_LOCAL"] = fx.n8n.browser_id();
    const std::string id = fx.add("Hooked", "hooked");
    const std::string manual = fx.add("Manual");
    CapturedContext setup;
    // The pull gives the workflow its local file, without which file_of(id) below would have
    // nothing to return.
    ASSERT_TRUE(fx.run_in_process({"--output", "json", "pull", id}, setup).ok()) << setup.err;
    // This runs before the fault is set and before the request log is cleared, so its own request
    // is neither spoilt nor counted.
    if (!c.before.empty()) {
      ASSERT_TRUE(fx.run_in_process({"--output", "json", c.before, id}, setup).ok()) << setup.err;
    }
    const fs::path file = *fx.repo.file_of(id);
    // The edit gives push a difference to send; the other commands work from an unedited file.
    if (c.args.front() == "push") fx.repo.edit_set_node(file, "mine");
    fx.repo.write(fx.repo.workflows() / "d.workflow.json", kDraftedHook);
    fx.repo.write(fx.repo.workflows() / "w.workflow.json", kSecretHeaderNode);
    // The placeholders are replaced as plain text in arguments, paths, messages and hints alike,
    // so a row's own wording must not contain MAN, PORT or ID in capitals for any other purpose.
    const auto filled = [&](std::string text) {
      text = replaced(std::move(text), "MAN", manual);
      text = replaced(std::move(text), "PORT", std::to_string(fx.n8n.port()));
      return replaced(std::move(text), "ID", id);
    };
    // These two words come before each row's arguments; the follow-up run below relies on there
    // being exactly two.
    std::vector<std::string> args = {"--output", "json"};
    for (const auto& a : c.args)
      args.push_back(a == "FILE" ? file.string() : a.starts_with("workflows/") ? (fx.repo.root() / a).string() : filled(a));
    const std::string path = filled(c.path);
    auto is_it = [&](const FakeRequest& r) {
      if (r.method != c.method) return false;
      const auto star = path.find('*');
      if (star == std::string::npos) return r.path == path;
      const std::string head = path.substr(0, star), tail = path.substr(star + 1);
      return r.path.size() > head.size() + tail.size() && r.path.starts_with(head) && r.path.ends_with(tail) &&
             r.path.substr(head.size(), r.path.size() - head.size() - tail.size()).find('/') == std::string::npos;
    };
    // Drops the requests of the set-up, so that the count of arrivals below is of this run alone.
    fx.n8n.clear_requests();
    CapturedContext cap;
    // One of these five applies to a row. The first four spoil only the answer, so the change
    // itself stays on the server; the last leaves the server alone and makes the command's own
    // output fail.
    if (c.fault == Fault::unreadable) fx.n8n.answer_unreadable(is_it);
    if (c.fault == Fault::cut) fx.n8n.alter_served(is_it, [](FakeReply& r) { r.cut = true; });
    if (c.fault == Fault::lost) fx.n8n.leave_unanswered(is_it);
    if (c.fault == Fault::gateway)
      fx.n8n.alter_served(is_it, [](FakeReply& r) { r = {.status = 504, .body = "<html>Gateway Time-out</html>", .content_type = "text/html"}; });
    if (c.fault == Fault::full_stdout) cap.out_write_error = ENOSPC;

    Status s = fx.run_in_process(args, cap);
    // A change whose outcome is unknown must not be sent again by the command itself, as a second
    // POST could create or start something twice. Rows without a method have no request to count,
    // and the GET row hits a wait, which may read more than once.
    if (!c.method.empty() && c.method != "GET") {
      std::size_t arrivals = 0;
      for (const auto& r : fx.n8n.requests()) arrivals += is_it(r);
      EXPECT_EQ(arrivals, 1u) << "the change request went out once";
    }
    if (c.message.empty()) {
      // An answer that came is a change made: the command went on and did the rest.
      ASSERT_TRUE(s.ok()) << s.error().message;
      // The set-remote rows that succeed both start from an active workflow, so the command has to
      // report that it turned it back on.
      if (c.args[1] == "set-remote") {
        EXPECT_EQ(cap.envelope_data()["reactivated"], true) << cap.out;
      }
      // The activation was served and only its answer cut, so the one draft must be there and
      // active.
      if (c.args.back() == "--activate") {
        EXPECT_TRUE(drafted(true)(fx.n8n, id, manual));
      }
      // A run that succeeded has no error and no hint, so the rest of the loop does not apply.
      continue;
    }
    ASSERT_FALSE(s.ok());
    const AppError& e = s.error();
    // rfind with position 0 can match only at the start, which makes this a test for a prefix.
    EXPECT_EQ(e.message.rfind(filled(c.message), 0), 0u) << e.message;
    if (c.fault == Fault::full_stdout) {
      // A failed write has its own exit code. Checking the end as well covers rows such as
      // "create, full", whose expected message stops before an id that is not known beforehand.
      EXPECT_EQ(e.exit_code, 3);
      EXPECT_TRUE(e.message.ends_with(full)) << e.message;
    }
    if (!c.hint.empty()) {
      // A missing hint becomes an empty string, in which the expected text is not found, so the
      // row fails rather than passing unnoticed.
      EXPECT_EQ(e.hint.value_or("").find(filled(c.hint)), 0u) << e.hint.value_or("(no hint)");
    }
    if (!c.rerun) continue;

    // Doing what the hint says (the command it names, else the same one) ends well, and the
    // server then holds what the hint promised.
    std::vector<std::string> next = hinted_command(e.hint.value_or(""));
    // Skips the leading --output json, which the next line puts back; otherwise it would stand
    // there twice. This is the way for hints without a command, such as those of the trigger rows,
    // where the same call is made again.
    if (next.empty()) next.assign(args.begin() + 2, args.end());
    next.insert(next.begin(), {"--output", "json"});
    // A new context, because in the full_stdout rows the first one still refuses every write.
    CapturedContext again;
    Status followed = fx.run_in_process(next, again);
    // next[2] is the first word after --output json, the name of the command. error() is asked for
    // only when there is one.
    EXPECT_TRUE(followed.ok()) << next[2] << ": " << (followed.ok() ? "" : followed.error().message);
    // Calling an empty std::function throws, so rows without a check are passed over.
    if (c.holds) {
      EXPECT_TRUE(c.holds(fx.n8n, id, manual)) << "after " << next[2];
    }
  }
}

// Where the command goes on after an unreadable answer, it does what the answer would have led
// to: set-remote turns the workflow it found active back on, and push stores the server's copy.
TEST(FailureAfterChange, AnUnreadableAnswerIsAChangeMade) {
  {
    RepoServer fx;
    const std::string id = fx.add("Hooked", "hooked");
    CapturedContext setup;
    ASSERT_TRUE(fx.run_in_process({"--output", "json", "activate", id}, setup).ok()) << setup.err;
    // The update turns the workflow off, and its answer is a proxy's page.
    fx.n8n.set_interceptor([&](const FakeRequest& q) -> std::optional<FakeReply> {
      // Everything but the PUT goes on to the server as usual, including the activation the
      // command is expected to send afterwards.
      if (q.method != "PUT") return std::nullopt;
      // The workflow is copied before it is removed and put back under the same id with active
      // off. The body of the PUT is not applied, so this block is about the active flag and not
      // about the node's new value.
      Json wf = *fx.n8n.workflow(id);
      wf["active"] = false;
      fx.n8n.remove_workflow(id);
      fx.n8n.add_workflow(wf);
      // The status says the request succeeded while the body is no JSON: the command knows that
      // the change was made, but not what the workflow looks like now.
      return FakeReply{.status = 200, .body = "<html>Saved.</html>", .content_type = "text/html"};
    });
    CapturedContext cap;
    Status s = fx.run_in_process({"--output", "json", "node", "set-remote", id, "Set", "mode", "raw"}, cap);
    ASSERT_TRUE(s.ok()) << s.error().message;
    // The interceptor left the workflow off, so it can be on again only because the command
    // activated it after the update.
    EXPECT_EQ(fx.n8n.workflow(id)->at("active"), true);
    EXPECT_EQ(cap.envelope_data()["changed"], true);
    EXPECT_EQ(cap.envelope_data()["active"], true);
    EXPECT_EQ(cap.envelope_data()["reactivated"], true);
  }
  {
    // Inactive, nothing follows the update: it is reported as made.
    RepoServer fx;
    // This one is never activated, so the command has nothing to turn back on.
    const std::string id = fx.add("Manual");
    fx.n8n.answer_unreadable([](const FakeRequest& r) { return r.method == "PUT"; });
    CapturedContext cap;
    Status s = fx.run_in_process({"--output", "json", "node", "set-remote", id, "Set", "mode", "raw"}, cap);
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(cap.envelope_data()["changed"], true);
    EXPECT_EQ(cap.envelope_data()["reactivated"], false);
    // Read from the server itself: the update was applied there although its answer could not be
    // read.
    EXPECT_EQ(fx.n8n.workflow(id)->at("nodes")[1]["parameters"]["mode"], "raw");
  }
  {
    RepoServer fx;
    const std::string id = fx.add("Hooked", "hooked");
    CapturedContext cap;
    ASSERT_TRUE(fx.run_in_process({"--output", "json", "pull", id}, cap).ok()) << cap.err;
    fx.repo.edit_set_node(*fx.repo.file_of(id), "mine");
    fx.n8n.answer_unreadable([](const FakeRequest& r) { return r.method == "PUT"; });
    // Cleared between runs so that envelope_data() finds the output of the last command alone.
    cap.clear();
    ASSERT_TRUE(fx.run_in_process({"--output", "json", "push", id}, cap).ok());
    cap.clear();
    ASSERT_TRUE(fx.run_in_process({"--output", "json", "status", "--refresh"}, cap).ok());
    // The push got no usable copy from its PUT's answer. After a refresh the workflow is clean
    // only if the stored copy, the file and the server agree, so push must have taken the server's
    // copy in another way.
    EXPECT_EQ(cap.envelope_data()["workflows"][0]["state"], "clean") << cap.out;
  }
}

}  // namespace

namespace {

// `pushed` of each failed row of push --all says what became of its PUT: taken (a failure after
// it), refused or never sent, or unknown (its answer lost).
TEST(FailureAfterChange, PushAllSaysOfEachFailedRowWhetherThePutLanded) {
  RepoServer fx;
  const std::string taken = fx.add("Taken"), refused = fx.add("Refused"), lost = fx.add("Lost");
  CapturedContext cap;
  ASSERT_TRUE(fx.run_in_process({"--output", "json", "pull", "--all"}, cap).ok()) << cap.err;
  // Each file is edited so that push --all has a PUT to send for all three.
  for (const auto& id : {taken, refused, lost}) fx.repo.edit_set_node(*fx.repo.file_of(id), "mine " + id);
  // The inner lambda copies the id: the server calls it later, when the reference parameter of the
  // outer one is gone.
  const auto put_of = [](const std::string& id) {
    return [id](const FakeRequest& r) { return r.method == "PUT" && r.segments.back() == id; };
  };
  // The re-fetch of the taken one fails after its PUT; the refused one is refused; the lost one
  // is made and its answer lost.
  auto after_put = std::make_shared<std::atomic<bool>>(false);
  // The captures are copied, and the flag is held by shared_ptr so that every copy of the
  // interceptor sees the same one. It is atomic because the server may answer on another thread
  // than the test's.
  fx.n8n.set_interceptor([=](const FakeRequest& r) -> std::optional<FakeReply> {
    // back() on an empty vector is undefined, so a request for the root path is let through first.
    if (r.segments.empty()) return std::nullopt;
    // Answered here, the PUT never reaches the server's own handling, so nothing is changed and
    // `pushed` has to be false.
    if (r.method == "PUT" && r.segments.back() == refused) return FakeReply::json(400, {{"message", "refused"}});
    // Only sets the flag and falls through, so the server makes the change. Reads of this workflow
    // before its PUT still work, and fail only from then on; otherwise the push could stop before
    // sending anything.
    if (r.method == "PUT" && r.segments.back() == taken) *after_put = true;
    else if (r.method == "GET" && *after_put && r.segments.back() == taken)
      return FakeReply::json(500, {{"message", "busy"}});
    return std::nullopt;
  });
  // A gateway's 504 in the server's place: the PUT was made, and no answer says so.
  fx.n8n.alter_served(put_of(lost), [](FakeReply& r) { r = {.status = 504, .body = "<html>Gateway Time-out</html>", .content_type = "text/html"}; });
  cap.clear();
  Status s = fx.run_in_process({"--output", "json", "push", "--all"}, cap);
  ASSERT_FALSE(s.ok());
  // The run as a whole fails, so the rows are read from the error. The assertion also guards the
  // dereference below.
  ASSERT_TRUE(s.error().reported_details) << s.error().message;
  std::map<std::string, Json> rows;
  // Keyed by workflow id, so that the checks do not depend on the order in which the rows were
  // reported.
  for (const auto& row : (*s.error().reported_details)["results"])
    if (row["status"] == "failed") rows[row["workflow_id"]] = row;
  // Asking a map for a missing key adds a null entry, and the check for null on the lost row would
  // then hold without any row. Having exactly three failed rows rules that out.
  ASSERT_EQ(rows.size(), 3u) << s.error().reported_details->dump();
  // Three answers, not two: true for a PUT that was made before the failure, false for one that
  // changed nothing, and null where nobody can tell, so that a reader of the report does not take
  // the lost one for either.
  EXPECT_EQ(rows[taken]["pushed"], true);
  EXPECT_EQ(rows[refused]["pushed"], false);
  EXPECT_TRUE(rows[lost]["pushed"].is_null()) << rows[lost].dump();
  EXPECT_EQ(rows[lost]["message"].get<std::string>().rfind("`" + lost + "` may have been updated on the server", 0), 0u)
      << rows[lost].dump();
}

}  // namespace

}  // namespace after_change_test
