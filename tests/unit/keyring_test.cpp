// These run inside tests/with-keyring.sh: a private session bus with an unlocked gnome-keyring.
#include <dlfcn.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "doctor_checks.h"
#include "process.h"
#include "secrets.h"

#include "support/captured_context.h"
#include "support/instance_repo.h"

namespace {

ProcessResult secret_tool(std::vector<std::string> args, std::string input = "") {
  ProcessSpec spec;
  spec.program = "secret-tool";
  spec.args = std::move(args);
  spec.stdin_data = std::move(input);
  spec.timeout_ms = 20000;
  return run_process(spec);
}

// A system store of the test's own, and an empty environment for the lookups.
struct SystemStoreScope {
  std::unique_ptr<SecretStore> system = make_system_secret_store();
  EnvTable env;
  SecretSources sources = secret_sources(env, *system);
};

TEST(Keyring, TokenStoredHereIsReadByAnotherProcessAndRemoved) {
  SystemStoreScope scope;
  ASSERT_TRUE(store_keychain_secret(*scope.system, "kr", "kr", "token", "tok-one", std::string("http://127.0.0.1:5678")).ok());
  auto looked = secret_tool({"lookup", "service", "wflo", "account", "kr"});
  ASSERT_EQ(looked.exit_code, 0) << looked.err;
  EXPECT_EQ(looked.out, "tok-one");

  // Storing again for the same server replaces its item, whatever the spelling of its URL.
  ASSERT_TRUE(store_keychain_secret(*scope.system, "kr", "kr", "token", "tok-two", std::string("HTTP://127.0.0.1:5678/")).ok());
  EXPECT_EQ(secret_tool({"lookup", "service", "wflo", "account", "kr"}).out, "tok-two");
  // Another server's token is an item of its own beside it, and each server gets its own.
  ASSERT_TRUE(store_keychain_secret(*scope.system, "kr", "kr", "token", "tok-three", std::string("http://127.0.0.1:9999")).ok());
  for (const auto& [url, value] : std::vector<std::pair<std::string, std::string>>{
           {"http://127.0.0.1:9999", "tok-three"}, {"http://127.0.0.1:5678", "tok-two"}}) {
    auto token = resolve_api_token(scope.sources, "kr", "pull", url);
    ASSERT_TRUE(token.ok()) << token.error().message;
    EXPECT_EQ(token->value, value) << url;
    EXPECT_EQ(token->source, "keychain");
  }

  // Removing one server's token leaves the other's; that server's lookup then refuses it.
  ASSERT_TRUE(delete_keychain_secret(*scope.system, "kr", "kr", "token", std::string("http://127.0.0.1:9999/")).ok());
  EXPECT_EQ(resolve_api_token(scope.sources, "kr", "pull", std::string("http://127.0.0.1:5678"))->value, "tok-two");
  auto bound = resolve_api_token(scope.sources, "kr", "pull", std::string("http://127.0.0.1:9999"));
  ASSERT_FALSE(bound.ok());
  EXPECT_EQ(bound.error().hint, "Run `wflo auth add kr --stdin` to store the token again.");

  ASSERT_TRUE(delete_keychain_secret(*scope.system, "kr", "kr", "token", std::string("http://127.0.0.1:5678")).ok());
  EXPECT_NE(secret_tool({"lookup", "service", "wflo", "account", "kr"}).exit_code, 0);
  auto gone = resolve_api_token(scope.sources, "kr", "pull");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message, "No token configured for `kr`.");
  EXPECT_TRUE(delete_keychain_secret(*scope.system, "kr", "kr", "token").ok());  // removing again is fine
}

TEST(Keyring, EntryWrittenByAnotherProcessIsRead) {
  SystemStoreScope scope;
  auto stored = secret_tool({"store", "--label=from tool", "service", "wflo", "account", "session-cookie:kr-tool"},
                            "n8n-auth=xyz");
  ASSERT_EQ(stored.exit_code, 0) << stored.err;
  auto cookie = lookup_session_cookie(scope.sources, "kr-tool", "runs", std::string("http://anywhere"));
  ASSERT_TRUE(cookie.ok()) << cookie.error().message;
  ASSERT_TRUE(cookie->has_value());
  EXPECT_EQ((*cookie)->value, "n8n-auth=xyz");
  ASSERT_TRUE(delete_keychain_secret(*scope.system, "session-cookie:kr-tool", "kr-tool", "session cookie").ok());
  EXPECT_NE(secret_tool({"lookup", "service", "wflo", "account", "session-cookie:kr-tool"}).exit_code, 0);
}

// An item written without a base URL (as older versions did) stands beside the items kept for
// servers: a server with its own takes that, the others take it, storing for a server
// leaves it, and a removal takes it only once this server's own is gone.
TEST(Keyring, AnItemWithoutBaseUrlServesTheServersWithoutTheirOwn) {
  SystemStoreScope scope;
  const std::string own = "http://127.0.0.1:5678", other = "http://127.0.0.1:9999";
  ASSERT_TRUE(store_keychain_secret(*scope.system, "kr-old", "kr-old", "token", "tok-other", other).ok());
  ASSERT_TRUE(store_keychain_secret(*scope.system, "kr-old", "kr-old", "token", "tok-legacy").ok());
  ASSERT_TRUE(store_keychain_secret(*scope.system, "kr-old", "kr-old", "token", "tok-own", own + "/").ok());
  auto token_for = [&](const std::string& url) -> std::string {
    auto r = resolve_api_token(scope.sources, "kr-old", "pull", url);
    return r.ok() ? r->value : r.error().message;
  };
  EXPECT_EQ(token_for(own), "tok-own");
  EXPECT_EQ(token_for(other), "tok-other");
  EXPECT_EQ(token_for("http://127.0.0.1:1"), "tok-legacy");

  ASSERT_TRUE(delete_keychain_secret(*scope.system, "kr-old", "kr-old", "token", own).ok());
  EXPECT_EQ(token_for(own), "tok-legacy");
  ASSERT_TRUE(delete_keychain_secret(*scope.system, "kr-old", "kr-old", "token", own).ok());
  EXPECT_EQ(token_for(own), "The token stored for `kr-old` was saved for another base URL than " + own + ".");
  EXPECT_EQ(token_for(other), "tok-other");
  ASSERT_TRUE(delete_keychain_secret(*scope.system, "kr-old", "kr-old", "token", other).ok());
  EXPECT_EQ(token_for(other), "No token configured for `kr-old`.");
}

// Locking cannot be undone without a prompt, so the locked case runs in a keyring of its own.
TEST(Keyring, LockedKeyringIsAnErrorNotAMissingToken) {
  if (std::getenv("WFLO_KEYRING_LOCKED_CHILD")) GTEST_SKIP() << "parent part";
  ProcessSpec spec;
  spec.program = WFLO_SOURCE_DIR "/tests/with-keyring.sh";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  spec.args = {std::string(self, static_cast<std::size_t>(n)), "--gtest_filter=KeyringLockedChild.*"};
  spec.env = {{"WFLO_KEYRING_LOCKED_CHILD", "1"}};
  spec.timeout_ms = 60000;
  auto r = run_process(spec);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

TEST(KeyringLockedChild, LookupStoreAndRemoveReportTheLock) {
  if (!std::getenv("WFLO_KEYRING_LOCKED_CHILD")) GTEST_SKIP() << "runs in its own keyring";
  SystemStoreScope scope;
  ASSERT_TRUE(store_keychain_secret(*scope.system, "locked", "locked", "token", "tok").ok());
  // The doctor's instance `local` has a token and a session stored before the lock.
  InstanceRepo world;
  ASSERT_TRUE(store_keychain_secret(*scope.system, "local", "local", "token", "tok", world.n8n.base_url()).ok());
  ASSERT_TRUE(store_keychain_secret(*scope.system, session_cookie_entry("local"), "local", "session cookie",
                                    "n8n-auth=c", world.n8n.base_url())
                  .ok());

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  // The program opens libsecret on first use and never locks; the lock call is looked up here.
  using LockSync = gint (*)(SecretService*, GList*, GCancellable*, GList**, GError**);
  void* library = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto lock_sync = reinterpret_cast<LockSync>(dlsym(library, "secret_service_lock_sync"));
  ASSERT_NE(lock_sync, nullptr);
  GList objects{.data = collection, .next = nullptr, .prev = nullptr};
  lock_sync(service, &objects, nullptr, nullptr, &error);
  ASSERT_EQ(error, nullptr) << error->message;
  g_object_unref(collection);
  g_object_unref(service);

  auto token = resolve_api_token(scope.sources, "locked", "pull");
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().kind, "auth");
  EXPECT_EQ(token.error().message.rfind("Failed to read token for `locked`: ", 0), 0u) << token.error().message;
  EXPECT_EQ(token.error().message, "Failed to read token for `locked`: the keyring is locked");
  auto removed = delete_keychain_secret(*scope.system, "locked", "locked", "token");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().message.rfind("Failed to remove token for `locked`: ", 0), 0u);
  auto stored = store_keychain_secret(*scope.system, "other", "other", "token", "tok");
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().message.rfind("Failed to store token for `other`: ", 0), 0u);
  EXPECT_NE(stored.error().message.find("locked"), std::string::npos);
  EXPECT_EQ(stored.error().hint, "Set `WFLO_TOKEN_OTHER` (and for a browser session `WFLO_SESSION_COOKIE_OTHER` and "
                                 "`WFLO_BROWSER_ID_OTHER`) in the environment instead, or start a keyring.");

  // The doctor names the lock wherever it needed a stored secret, never a missing one.
  std::vector<DoctorCheck> checks;
  add_instance_checks(secret_sources(world.env, *scope.system), world.context(), "local", false, checks);
  std::map<std::string, std::string> detail;
  for (const auto& c : checks) detail[c.name] = c.detail;
  EXPECT_EQ(detail["token"], "Failed to read token for `local`: the keyring is locked");
  EXPECT_EQ(detail["workflow_execute"],
            "No execute backend, and the session auth could not be read: the keyring is locked. Non-webhook execution "
            "is unavailable, but `trigger` still works for webhook URLs.");
  EXPECT_EQ(detail["api"], "Skipped live API check because the token could not be read: the keyring is locked.");
}

}  // namespace
