/*
 * Checks what the doctor run finds out about a repository and its instances. The functions under
 * test append to a vector owned by the caller, so tests that reuse it clear it between runs.
 * InstanceRepo supplies a repository, a fake n8n server and a fake secret store, and the tests
 * compare the order and status of the checks, their texts and, in places, the requests the server
 * received. A full run puts the repository checks first and then those of each selected instance.
 */
#include "doctor_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "support/scopes.h"
#include "support/instance_repo.h"

namespace doctor_checks_test {

namespace fs = std::filesystem;

namespace {

// The lines of the suggestions as a run without options in force prints them.
const CommandLinePrinter plain_line = [](CommandLine line) { return line.text(); };

// "status name" of each check, in order: the shape of a run at a glance.
std::string outline(const std::vector<DoctorCheck>& checks) {
  // The separator goes in front of all entries but the first, giving for example "ok config, fail
  // token". An empty list gives an empty string.
  std::string out;
  for (const auto& c : checks) out += (out.empty() ? "" : ", ") + std::string(doctor_status_text(c.status)) + " " + c.name;
  return out;
}

// Returns the first check with this name, as a reference into the given vector, so the result must
// not be used after the vector is cleared or grown.
const DoctorCheck& named(const std::vector<DoctorCheck>& checks, std::string_view name) {
  for (const auto& c : checks)
    if (c.name == name) return c;
  // Being static, this fallback outlives the call and the reference stays valid. A missing name is
  // thus recorded as a failure and the test goes on, instead of reading past the list.
  static const DoctorCheck none{};
  ADD_FAILURE() << "no check " << name;
  return none;
}

// Runs the checks for the alias local into a fresh vector, so the results of separate calls never
// mix.
std::vector<DoctorCheck> instance_checks(const InstanceRepo& world, bool skip_network = false) {
  std::vector<DoctorCheck> checks;
  add_instance_checks(world.sources(), world.context(), "local", skip_network, checks);
  return checks;
}

// One node with one literal key gives exactly one finding per file, which keeps the counts below
// easy to follow.
const std::string kSecretNode =
    R"({"name":"w","nodes":[{"name":"H","type":"n8n-nodes-base.httpRequest","parameters":{"apiKey":"literal-key"}}],)"
    R"("connections":{}})";

TEST(DoctorRepoChecks, FreshRepositoryPasses) {
  InstanceRepo world;
  std::vector<DoctorCheck> checks;
  add_repo_checks(world.context(), plain_line, checks);
  EXPECT_EQ(outline(checks), "ok config_file, ok workflow_dir, ok cache_dir, ok instances, ok default_instance, "
                             "ok sensitive_data");
  EXPECT_EQ(named(checks, "instances").detail, "Configured instances: 1");
  EXPECT_EQ(named(checks, "default_instance").detail, "Default instance: local");
  EXPECT_EQ(named(checks, "sensitive_data").detail, "No tracked workflow files to scan for sensitive data.");
  // Repository checks carry no target; the instance checks further down name their alias there.
  EXPECT_FALSE(checks[0].target);
}

TEST(DoctorRepoChecks, MissingFoldersAndDefault) {
  InstanceRepo world;
  // Both folders are removed after the repository was set up, so its configuration still loads and
  // config_file stays ok.
  fs::remove_all(world.dir / "workflows");
  fs::remove_all(world.dir / ".n8n");
  RepoContext repo = world.context();
  // Changes only the loaded configuration in memory; the file on disk still names the old default.
  repo.config.default_instance = "gone";
  std::vector<DoctorCheck> checks;
  add_repo_checks(repo, plain_line, checks);
  // The missing workflow folder is a failure once, under workflow_dir. The scan that depends on it
  // is only skipped and, as checked below, gives no suggestion.
  EXPECT_EQ(outline(checks), "ok config_file, fail workflow_dir, fail cache_dir, ok instances, fail default_instance, "
                             "skip sensitive_data");
  EXPECT_EQ(named(checks, "workflow_dir").suggestion, "Create the workflow directory or rerun `wflo init`.");
  EXPECT_EQ(named(checks, "cache_dir").suggestion, "Create `.n8n/cache` or rerun `wflo init`.");
  EXPECT_EQ(named(checks, "default_instance").detail, "Default instance: gone");
  EXPECT_EQ(named(checks, "sensitive_data").detail,
            "Skipped sensitive-data scan because the workflow directory is missing.");
  EXPECT_FALSE(named(checks, "sensitive_data").suggestion);
}

TEST(DoctorRepoChecks, SensitiveDataCountsFindingsAndNamesThreeFiles) {
  InstanceRepo world;
  world.dir.write("workflows/clean--1.workflow.json", R"({"name":"c","nodes":[],"connections":{}})");
  // The files are created out of order, one of them in a subfolder, to show that the examples are
  // sorted and the folder is searched in depth. In sorted order the first three are a, c and d; e
  // and sub/b are counted but not named.
  for (const char* name : {"e", "a", "d", "sub/b", "c"})
    world.dir.write(std::string("workflows/") + name + "--x.workflow.json", kSecretNode);
  // The sidecar holds a literal token too, yet the result stays at 5 findings in 6 files, the
  // sixth being the clean workflow.
  world.dir.write("workflows/a--x.meta.json", R"({"token":"literal-in-a-sidecar"})");
  std::vector<DoctorCheck> checks;
  add_repo_checks(world.context(), plain_line, checks);
  const DoctorCheck& check = named(checks, "sensitive_data");
  EXPECT_EQ(check.status, DoctorStatus::fail);
  EXPECT_EQ(check.detail,
            "Found 5 potential sensitive-data warning(s) across 6 workflow file(s). Example file(s): a--x.workflow.json, "
            "c--x.workflow.json, d--x.workflow.json.")
      << "only files with findings are examples";
  // The message may name files but must not repeat the secret it found.
  EXPECT_EQ(check.detail.find("literal-key"), std::string::npos);
  EXPECT_EQ(check.suggestion,
            "Run `wflo validate` to inspect the findings and move secrets into credentials or env-backed expressions.");
}

TEST(DoctorRepoChecks, SidecarsAloneAreNothingToScan) {
  InstanceRepo world;
  world.dir.write("workflows/a--1.meta.json", R"({"token":"literal"})");
  world.dir.write("workflows/b--2.workflow.json", R"({"name":"b","nodes":[],"connections":{}})");
  std::vector<DoctorCheck> checks;
  add_repo_checks(world.context(), plain_line, checks);
  EXPECT_EQ(named(checks, "sensitive_data").detail, "Scanned 1 workflow file(s), no sensitive literals detected.");
  // Now only the sidecar is left, and the result is the same as for a folder without workflows.
  fs::remove(world.dir / "workflows/b--2.workflow.json");
  // Without clearing, the new checks would be added behind the old ones, and named would go on
  // returning the earlier result.
  checks.clear();
  add_repo_checks(world.context(), plain_line, checks);
  EXPECT_EQ(named(checks, "sensitive_data").detail, "No tracked workflow files to scan for sensitive data.");
  // A file that cannot be parsed makes the check fail with the parse error, instead of being
  // passed over in the count.
  world.dir.write("workflows/broken--3.workflow.json", "{");
  checks.clear();
  add_repo_checks(world.context(), plain_line, checks);
  EXPECT_EQ(named(checks, "sensitive_data").status, DoctorStatus::fail);
  EXPECT_EQ(named(checks, "sensitive_data").detail.rfind("Failed to parse ", 0), 0u);
}

TEST(DoctorInstanceChecks, AllPassWithTokenAndSession) {
  InstanceRepo world;
  world.store_token();
  world.store_session();
  // The live check asks for a single workflow and reports how many came back, so one stored
  // workflow gives sample_count=1.
  world.n8n.add_workflow(FakeN8n::workflow_doc("One"));
  auto checks = instance_checks(world);
  EXPECT_EQ(outline(checks), "ok config, ok token, ok workflow_execute, ok api, ok credential_inventory");
  EXPECT_EQ(checks[0].detail, "Base URL " + world.n8n.base_url() + " using API version v1.");
  EXPECT_EQ(checks[1].detail, "Token available via keychain.");
  EXPECT_EQ(checks[2].detail, "No external backend configured; using the internal REST session fallback.");
  EXPECT_EQ(checks[3].detail, "API reachable (sample_count=1).");
  EXPECT_EQ(checks[4].detail, "Full credential inventory is available via the public API.");
  for (const auto& c : checks) {
    EXPECT_EQ(c.scope, "instance");
    EXPECT_EQ(c.target, "local");
  }
  // One workflow-list request and one public credential request; the session is not used.
  auto requests = world.n8n.requests();
  // Stops here on a wrong count, since the lines below index into the list.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v1/workflows?limit=1");
  EXPECT_EQ(requests[1].target, "/api/v1/credentials?limit=1");
}

TEST(DoctorInstanceChecks, WithoutTokenOrNetwork) {
  struct Case {
    const char* name;
    bool token;
    bool skip_network;
    std::string outline;
    std::string api_detail;
  };
  // In the last row both reasons to skip the live check hold, and the network option is the one
  // reported. Without a live check the list ends after api, with no credential_inventory entry.
  const Case cases[] = {
      {"no token", false, false, "ok config, fail token, skip workflow_execute, skip api",
       "Skipped live API check because no token is configured."},
      {"skip network", true, true, "ok config, ok token, skip workflow_execute, skip api",
       "Skipped live API check because `--skip-network` was requested."},
      {"skip network wins", false, true, "ok config, fail token, skip workflow_execute, skip api",
       "Skipped live API check because `--skip-network` was requested."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstanceRepo world;
    if (c.token) world.store_token();
    auto checks = instance_checks(world, c.skip_network);
    EXPECT_EQ(outline(checks), c.outline);
    EXPECT_EQ(named(checks, "api").detail, c.api_detail);
    // Holds for the row with a token as well: the option keeps the server from being contacted at
    // all.
    EXPECT_EQ(world.n8n.request_count(), 0u);
    if (!c.token) {
      EXPECT_EQ(named(checks, "token").detail, "No token configured for `local`.");
      EXPECT_EQ(named(checks, "token").suggestion,
                "Run `wflo auth add local --token <api_key>` or set WFLO_TOKEN_LOCAL.");
    }
    // The same text fits all three rows, because none of them stores a session or configures a
    // backend.
    EXPECT_EQ(named(checks, "workflow_execute").detail,
              "No execute backend and no session auth. Non-webhook execution is unavailable, but `trigger` still "
              "works for webhook URLs.");
  }
}

TEST(DoctorInstanceChecks, InvalidBaseUrlSkipsTheApiAndHidesItsPassword) {
  // The opening bracket starts an IPv6 host that is never closed, so the URL is invalid, while the
  // user and password in front of it can still be told apart and must be masked.
  InstanceRepo world("\n[instances.odd]\nbase_url = \"http://user:hunter2@[bad\"\n");
  std::vector<DoctorCheck> checks;
  add_instance_checks(world.sources(), world.context(), "odd", false, checks);
  EXPECT_EQ(outline(checks), "fail config, fail token, skip workflow_execute, skip api");
  EXPECT_EQ(checks[0].detail.find("hunter2"), std::string::npos) << checks[0].detail;
  EXPECT_NE(checks[0].detail.find("http://user:***@[bad"), std::string::npos) << checks[0].detail;
  EXPECT_EQ(named(checks, "api").detail, "Skipped live API check because the instance configuration is invalid.");
  // Repeated with the network option set: its message takes precedence over the one about the
  // invalid configuration.
  checks.clear();
  add_instance_checks(world.sources(), world.context(), "odd", true, checks);
  EXPECT_EQ(named(checks, "api").detail, "Skipped live API check because `--skip-network` was requested.");
}

TEST(DoctorInstanceChecks, FailingApiEndsTheLiveChecks) {
  InstanceRepo world;
  // The token check only asks whether a token can be obtained, so a wrong one still passes there.
  // The server's refusal shows up in the api check.
  world.store_token("wrong-token");
  auto checks = instance_checks(world);
  EXPECT_EQ(outline(checks), "ok config, ok token, skip workflow_execute, fail api");
  // The single request is the workflow list. Once it fails, the credential endpoint is not asked
  // and no credential_inventory check is added.
  EXPECT_EQ(world.n8n.request_count(), 1u);
  EXPECT_EQ(checks.back().suggestion, "Run `wflo auth add local --token <api_key>` or set WFLO_TOKEN_LOCAL.");
}

// A credential store that cannot be read is named by every check that needed a secret from it,
// never taken for a token or a session that is not set; one that can be read and holds nothing
// is.
TEST(DoctorInstanceChecks, StoreFailureIsReportedAsSuchNotAsAMissingSecret) {
  // The shared ending is kept apart because the texts for an absent and an unreadable session
  // differ only in how they begin.
  const std::string unavailable = " Non-webhook execution is unavailable, but `trigger` still works for webhook URLs.";
  const std::string no_session = "No execute backend and no session auth." + unavailable;
  const std::string unreadable_session =
      "No execute backend, and the session auth could not be read: the keyring is locked." + unavailable;
  struct Case {
    std::string name;
    bool locked;
    std::map<std::string, std::string> env;
    std::string outline, token, workflow_execute, api;
  };
  // A token in the environment is used without needing the store, so that row gets as far as a
  // live api check. Its session still has to come from the store and is reported as unreadable. A
  // cookie alone does not help, because a session also needs the browser ID. The last row has a
  // working but empty store and gets the plain messages about nothing being configured.
  const Case cases[] = {
      {"locked, nothing in the environment", true, {}, "ok config, fail token, skip workflow_execute, skip api",
       "Failed to read token for `local`: the keyring is locked", unreadable_session,
       "Skipped live API check because the token could not be read: the keyring is locked."},
      {"locked, the token in the environment", true, {{"WFLO_TOKEN_LOCAL", "{key}"}},
       "ok config, ok token, skip workflow_execute, ok api", "Token available via env.", unreadable_session,
       "API reachable (sample_count=0)."},
      {"locked, only the cookie in the environment", true, {{"WFLO_SESSION_COOKIE_LOCAL", "n8n-auth=c"}},
       "ok config, fail token, skip workflow_execute, skip api",
       "Failed to read token for `local`: the keyring is locked", unreadable_session,
       "Skipped live API check because the token could not be read: the keyring is locked."},
      {"readable and empty", false, {}, "ok config, fail token, skip workflow_execute, skip api",
       "No token configured for `local`.", no_session, "Skipped live API check because no token is configured."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstanceRepo world;
    if (c.locked) world.store->fail_with = "the keyring is locked";
    // The table cannot hold the real key, since each round builds its own fake server; "{key}"
    // stands in for it until then.
    for (const auto& [name, value] : c.env) world.env.set(name, value == "{key}" ? world.n8n.api_key() : value);
    auto checks = instance_checks(world);
    // With the token in the environment the live check passes and a credential check follows as a
    // fifth entry. It is cut off here so that all rows compare the same four. The min keeps the
    // range valid if fewer checks come back, leaving the comparison below to report it.
    std::vector<DoctorCheck> first(checks.begin(), checks.begin() + std::min<std::size_t>(4, checks.size()));
    EXPECT_EQ(outline(first), c.outline);
    EXPECT_EQ(named(checks, "token").detail, c.token);
    EXPECT_EQ(named(checks, "workflow_execute").detail, c.workflow_execute);
    EXPECT_EQ(named(checks, "api").detail, c.api);
  }
}

// The public probe, then the session, then the internal REST probe.
TEST(DoctorInstanceChecks, CredentialInventoryFallbacks) {
  struct Case {
    const char* name;
    int public_status;  // 0: the normal reply
    int rest_status;
    bool cookie, browser_id;
    DoctorStatus status;
    std::string detail;
  };
  // Taken from the function itself, so this test fixes where the hint appears, not how it is
  // worded.
  const std::string hint = session_auth_hint(plain_line, "local");
  const std::string gone = "The public credential inventory endpoint is not available.";
  // Public replies of 401, 403, 404 and 405 lead on to the session. With no complete session the
  // result is still ok, limited to workflow references. With one, the internal list is tried:
  // success gives the full inventory, 404 falls back to references, and 401 is a failure asking
  // for a new session. A public 500 fails at once, although a session is stored and the internal
  // list would have answered.
  const Case cases[] = {
      {"404 and no session", 404, 0, false, false, DoctorStatus::ok,
       "Credential discovery falls back to workflow references only. Public inventory is unavailable (" + gone +
           "). " + hint},
      {"401 and no browser id", 401, 0, true, false, DoctorStatus::ok,
       "Credential discovery falls back to workflow references only. Public inventory is unavailable (nope). A "
       "session cookie is configured, but the matching browser ID is missing. " + hint},
      {"403 then the internal list", 403, 0, true, true, DoctorStatus::ok,
       "Public credential inventory is unavailable (nope). Full inventory is available via the internal REST fallback "
       "because browser-session auth is configured."},
      {"405 then 404", 405, 404, true, true, DoctorStatus::ok,
       "Credential discovery falls back to workflow references only. Public inventory is unavailable (nope). Internal "
       "REST inventory is also unavailable (The internal REST credential inventory endpoint is not available.)."},
      {"expired session", 401, 401, true, true, DoctorStatus::fail,
       "Session credentials expired or invalid. Re-run `wflo auth session add local --cookie <n8n-auth=...> --browser-id "
       "<browser-id>` to update."},
      {"server error", 500, 0, true, true, DoctorStatus::fail, "nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstanceRepo world;
    world.store_token();
    world.store_session(c.cookie, c.browser_id);
    // Returning nullopt lets the fake server answer as usual, so the workflow list still works and
    // the run reaches the credential check.
    world.n8n.set_interceptor([&](const FakeRequest& r) -> std::optional<FakeReply> {
      // The 404 reply has an empty body, so the expected text is the tool's own wording. The other
      // statuses send "nope", which must turn up in the detail.
      if (r.path == "/api/v1/credentials" && c.public_status)
        return c.public_status == 404 ? FakeReply::json(404, Json::object())
                                      : FakeReply::json(c.public_status, {{"message", "nope"}});
      if (r.path == "/rest/credentials" && c.rest_status) return FakeReply::json(c.rest_status, {{"message", "no"}});
      return std::nullopt;
    });
    auto checks = instance_checks(world);
    const DoctorCheck& check = named(checks, "credential_inventory");
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(check.detail, c.detail);
    // Compares addresses, which works because named returns a reference into the vector. It shows
    // that the credential check comes last.
    EXPECT_EQ(&check, &checks.back());
  }
}

TEST(DoctorInstanceChecks, ExecuteBackend) {
  // The two instances differ in whether their program exists: /bin/sh does, the relative path does
  // not. Their base URLs are never contacted, since both runs skip the network.
  InstanceRepo world(
      "\n[instances.cmd]\nbase_url = \"http://127.0.0.1:9\"\n[instances.cmd.execute]\nbackend = \"command\"\n"
      "program = \"/bin/sh\"\nstdin_json = true\n"
      "\n[instances.gone]\nbase_url = \"http://127.0.0.1:9\"\n[instances.gone.execute]\nbackend = \"command\"\n"
      "program = \"./no-such-backend\"\n");
  std::vector<DoctorCheck> checks;
  add_instance_checks(world.sources(), world.context(), "cmd", true, checks);
  EXPECT_EQ(named(checks, "workflow_execute").status, DoctorStatus::ok);
  EXPECT_EQ(named(checks, "workflow_execute").detail, "Workflow execute backend available via `/bin/sh` (stdin_json).");
  checks.clear();
  // Looking for the program is a local matter, so skipping the network does not skip this check.
  add_instance_checks(world.sources(), world.context(), "gone", true, checks);
  const DoctorCheck& gone = named(checks, "workflow_execute");
  EXPECT_EQ(gone.status, DoctorStatus::fail);
  EXPECT_EQ(gone.detail, "Workflow execute backend program `./no-such-backend` could not be found.");
  EXPECT_EQ(gone.suggestion, "Configure `[instances.gone.execute]` in n8n.toml with `backend = \"command\"` and a "
                             "runnable `program`, then rerun `wflo doctor`.");
}

TEST(DoctorRun, InstanceSelection) {
  InstanceRepo world("\n[instances.alpha]\nbase_url = \"http://127.0.0.1:9\"\n");
  DoctorArgs args;
  args.skip_network = true;
  auto all = run_doctor_checks(world.sources(), world.context(), args);
  ASSERT_TRUE(all.ok());
  EXPECT_FALSE(all->selected_instance);
  // Six repository checks, then four for each of the two instances: config, token,
  // workflow_execute and api. The aliases therefore start at positions 6 and 10.
  ASSERT_EQ(all->checks.size(), 6u + 4u + 4u);
  EXPECT_EQ(all->checks[6].target, "alpha") << "aliases in sorted order";
  EXPECT_EQ(all->checks[10].target, "local");
  // Each check falls under exactly one of the three counts.
  EXPECT_EQ(all->summary.ok + all->summary.fail + all->summary.skip, all->checks.size());

  // Choosing an instance narrows only the instance part: 6 + 4 = 10 checks remain.
  args.remote.instance = "local";
  auto one = run_doctor_checks(world.sources(), world.context(), args);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->selected_instance, "local");
  EXPECT_EQ(one->checks.size(), 10u);

  // An unknown alias ends the run with an error instead of a report containing a failed check.
  args.remote.instance = "nope";
  auto unknown = run_doctor_checks(world.sources(), world.context(), args);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, "Unknown instance alias `nope`.");
  EXPECT_EQ(unknown.error().exit_code, 3);
}

}  // namespace

namespace {

// The unit run has no D-Bus session; the bus address is pointed at nothing to be sure.
TEST(DoctorWithoutKeyring, TheStoreStateIsTheTokenCheckNotAMissingToken) {
  InstanceRepo world;
  // Set before the store is made and in force until the end of the test, so both creating the
  // store and reading from it see the unreachable address.
  EnvScope bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/wflo-test-bus");
  auto system = make_system_secret_store();
  std::vector<DoctorCheck> checks;
  // Uses the real system store in place of the fake one, but still the environment of the test
  // world, which holds no token.
  add_instance_checks(secret_sources(world.env, *system), world.context(), "local", false, checks);

  EXPECT_EQ(outline(checks), "ok config, fail token, skip workflow_execute, skip api");
  const DoctorCheck& token = named(checks, "token");
  // Only the beginning is compared, so whatever follows the reason may vary. The same reason must
  // turn up in the three checks that needed a secret.
  EXPECT_EQ(token.detail.rfind("Failed to read token for `local`: no D-Bus session bus is reachable", 0), 0u)
      << token.detail;
  const std::string api = named(checks, "api").detail;
  EXPECT_EQ(api.rfind("Skipped live API check because the token could not be read: no D-Bus session bus is reachable", 0),
            0u)
      << api;
  const std::string execute = named(checks, "workflow_execute").detail;
  EXPECT_EQ(execute.rfind("No execute backend, and the session auth could not be read: no D-Bus session bus is reachable", 0),
            0u)
      << execute;
}

}  // namespace

}  // namespace doctor_checks_test
