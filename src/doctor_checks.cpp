/*
 * Checks the repository and its configured instances, records each outcome as an entry in one
 * shared list, and summarizes that list at the end. The repository checks come first, then one
 * object per alias runs its checks in a fixed order, because the API check depends on the config
 * and token results and the inventory check needs the client that the API check returns. Problems
 * found by a check become entries and do not stop the run; an error is returned only when a
 * requested instance cannot be resolved.
 */
#include "doctor_checks.h"

#include <functional>
#include <system_error>
#include <utility>

#include "api.h"
#include "credential_inventory.h"
#include "execute_backend.h"
#include "fmt.h"
#include "fsutil.h"
#include "secret_scan.h"
#include "secrets.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCommand = "doctor";
constexpr std::string_view kRepo = "repo";
constexpr std::string_view kInstance = "instance";
// The `config` check only proves that a client can be built; it sends nothing.
constexpr std::string_view kPlaceholderKey = "wflo-doctor-placeholder";
// Caps the file names shown as examples; the counts still cover every file scanned.
constexpr std::size_t kMaxExamples = 3;

// The error_code overload makes a path that cannot be examined count as no directory, where the
// other overload would throw. Symbolic links are followed.
bool names_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool names_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Adds exactly one entry, whichever case applies. The missing directory is dealt with first, so it
// shows as a skip and not as a scan failure.
void add_sensitive_data_check(const RepoContext& repo, const CommandLinePrinter& line, std::vector<DoctorCheck>& checks) {
  const fs::path dir = repo.workflow_dir();
  auto add = [&](DoctorStatus status, std::string detail, std::optional<std::string> suggestion = std::nullopt) {
    add_doctor_check(checks, status, kRepo, std::nullopt, "sensitive_data", std::move(detail), std::move(suggestion));
  };
  if (!names_directory(dir))
    return add(DoctorStatus::skip, "Skipped sensitive-data scan because the workflow directory is missing.");
  auto scan = scan_sensitive_data(dir);
  if (!scan.ok()) return add(DoctorStatus::fail, scan.error().message, scan.error().hint);
  // Tested before the findings, because a scan of no files also has no findings and would
  // otherwise report that it scanned 0 files.
  if (scan->files == 0) return add(DoctorStatus::ok, "No tracked workflow files to scan for sensitive data.");
  if (scan->findings == 0)
    return add(DoctorStatus::ok, "Scanned " + std::to_string(scan->files) +
                                     " workflow file(s), no sensitive literals detected.");
  std::string examples;
  if (!scan->examples.empty()) {
    examples = " Example file(s): ";
    for (std::size_t i = 0; i < scan->examples.size(); ++i) examples += (i ? ", " : "") + scan->examples[i];
    examples += ".";
  }
  add(DoctorStatus::fail,
      "Found " + std::to_string(scan->findings) + " potential sensitive-data warning(s) across " +
          std::to_string(scan->files) + " workflow file(s)." + examples,
      "Run `" + line({"wflo", "validate"}) +
          "` to inspect the findings and move secrets into credentials or env-backed expressions.");
}

// The credential store as the checks reach it: a read that failed is remembered, so that a
// check that needed the secret names the store's failure rather than reporting no secret.
class WatchedStore final : public SecretStore {
 public:
  // Keeps the function and not a store, so the underlying store is asked for at each operation and
  // not at construction.
  explicit WatchedStore(std::function<SecretStore&()> store) : store_(std::move(store)) {}
  ReadResult read(const std::string& entry, const std::optional<std::string>& base_url) override {
    ReadResult got = store_().read(entry, base_url);
    // A later successful read does not clear the failure; it stays until take_failure is called,
    // and a later failed read overwrites it.
    if (!got) failure_ = got.error();
    return got;
  }
  // Writes and removals pass straight through, and their failures are not remembered.
  TextStatus write(const std::string& entry, const std::string& secret,
                   const std::optional<std::string>& base_url) override {
    return store_().write(entry, secret, base_url);
  }
  TextStatus remove(const std::string& entry, const std::optional<std::string>& base_url) override {
    return store_().remove(entry, base_url);
  }
  // Why a read failed since the last call, if one did.
  std::optional<std::string> take_failure() { return std::exchange(failure_, std::nullopt); }

 private:
  std::function<SecretStore&()> store_;
  std::optional<std::string> failure_;
};

// One instance's checks share its alias, and every text they show has the configured URL's
// password masked.
class InstanceChecks {
 public:
  // The alias must be a configured one, since at() throws otherwise. The repository, alias and
  // check list are held by reference and must outlive this object. sources_ copies the caller's
  // sources but swaps in a function that returns store_, so that lookups made through it have
  // their failed reads recorded.
  InstanceChecks(const SecretSources& sources, const RepoContext& repo, const std::string& alias,
                 std::vector<DoctorCheck>& checks)
      : store_(sources.store),
        sources_{sources.env, [this]() -> SecretStore& { return store_; }, sources.command_line},
        repo_(repo),
        alias_(alias),
        config_(repo.config.instances.at(alias)),
        checks_(checks) {}
  // The sources point at this object's store.
  InstanceChecks(const InstanceChecks&) = delete;
  InstanceChecks& operator=(const InstanceChecks&) = delete;

  // The order matters: check_token also leaves behind why the store was unreadable, which
  // check_api reports. The inventory is probed only after a live request has succeeded, while the
  // execute check runs whatever the others found.
  void run(bool skip_network) {
    const bool config_ok = check_config();
    std::optional<std::string> token = check_token();
    check_workflow_execute();
    std::optional<ApiClient> client = check_api(skip_network, config_ok, token);
    if (client) check_credential_inventory(*client);
  }

 private:
  std::string masked(std::string text) const {
    const std::string& url = config_.base_url;
    const std::string shown = redact_url_password(url);
    // Besides saving work, the empty test is needed for the loop below, as an empty search text
    // matches at every position.
    if (url.empty() || shown == url) return text;
    // The search resumes after the inserted text, so a replacement is not scanned again.
    for (std::size_t at = text.find(url); at != std::string::npos; at = text.find(url, at + shown.size()))
      text.replace(at, url.size(), shown);
    return text;
  }

  // The entries of an instance go through here, so masking covers both the detail and the
  // suggestion. Adding one to checks_ directly would bypass it.
  void add(DoctorStatus status, std::string_view name, std::string detail,
           std::optional<std::string> suggestion = std::nullopt) {
    if (suggestion) suggestion = masked(std::move(*suggestion));
    add_doctor_check(checks_, status, kInstance, alias_, name, masked(std::move(detail)), std::move(suggestion));
  }
  void fail(std::string_view name, const AppError& error) { add(DoctorStatus::fail, name, error.message, error.hint); }

  // The client is thrown away; only the outcome is kept, to decide whether the live check can run.
  bool check_config() {
    auto client = ApiClient::create(kCommand, config_.base_url, config_.api_version, std::string(kPlaceholderKey));
    if (!client.ok()) {
      fail("config", client.error());
      return false;
    }
    add(DoctorStatus::ok, "config", "Base URL " + config_.base_url + " using API version " + config_.api_version + ".");
    return true;
  }

  std::optional<std::string> check_token() {
    // Discards any earlier failure, so that the one taken below belongs to this lookup.
    store_.take_failure();
    auto token = resolve_api_token(sources_, alias_, kCommand, config_.base_url);
    if (!token.ok()) {
      // Stays empty when the lookup failed without a failed store read, which lets check_api tell
      // an unreadable token from one that is not configured.
      token_unreadable_ = store_.take_failure();
      fail("token", token.error());
      return std::nullopt;
    }
    // Names where the token came from; the token itself is not put in the text.
    add(DoctorStatus::ok, "token", "Token available via " + token->source + ".");
    return std::move(token->value);
  }

  // A configured backend settles the check, and the session is not looked at then. Otherwise a
  // usable session gives ok and its absence a skip, not a failure, because webhook triggers work
  // without it.
  void check_workflow_execute() {
    if (config_.execute) return check_execute_backend_config(*config_.execute);
    // A session that cannot be used counts as none here, but a store that cannot be read is
    // named: the session may well be stored.
    store_.take_failure();
    auto cookie = lookup_session_cookie(sources_, alias_, kCommand, config_.base_url);
    bool session = cookie.ok() && cookie->has_value();
    // A session needs both the cookie and the browser ID, so the second lookup is made only if the
    // first found something.
    if (session) {
      auto browser_id = lookup_browser_id(sources_, alias_, kCommand, config_.base_url);
      session = browser_id.ok() && browser_id->has_value();
    }
    // Taken after both lookups, so it covers a failed read in either one.
    const std::optional<std::string> unreadable = store_.take_failure();
    const std::string_view unavailable =
        "Non-webhook execution is unavailable, but `trigger` still works for webhook URLs.";
    if (session)
      add(DoctorStatus::ok, "workflow_execute", "No external backend configured; using the internal REST session fallback.");
    else if (unreadable)
      add(DoctorStatus::skip, "workflow_execute",
          "No execute backend, and the session auth could not be read: " + *unreadable + ". " +
              std::string(unavailable));
    else
      add(DoctorStatus::skip, "workflow_execute", "No execute backend and no session auth. " + std::string(unavailable));
  }

  void check_execute_backend_config(const ExecuteConfig& execute);

  // Hands back a client only if a live request succeeded. The skip reasons are tried in the order
  // flag, configuration, token, and the first that holds is the one reported.
  std::optional<ApiClient> check_api(bool skip_network, bool config_ok, const std::optional<std::string>& token) {
    if (skip_network) {
      add(DoctorStatus::skip, "api", "Skipped live API check because `--skip-network` was requested.");
      return std::nullopt;
    }
    if (!config_ok) {
      add(DoctorStatus::skip, "api", "Skipped live API check because the instance configuration is invalid.");
      return std::nullopt;
    }
    if (!token) {
      add(DoctorStatus::skip, "api",
          token_unreadable_ ? "Skipped live API check because the token could not be read: " + *token_unreadable_ + "."
                            : std::string("Skipped live API check because no token is configured."));
      return std::nullopt;
    }
    // Built anew with the real token, since the client of the config check carried the placeholder
    // key.
    auto client = ApiClient::create(kCommand, config_.base_url, config_.api_version, *token);
    if (!client.ok()) {
      fail("api", client.error());
      return std::nullopt;
    }
    if (sources_.command_line) client->set_session_renewal(session_add_line(sources_.command_line, alias_));
    WorkflowListQuery query;
    // One item is enough to show that the URL and key work, so sample_count is the size of this
    // page and not the number of workflows.
    query.limit = 1;
    auto sample = client->list_workflows(query);
    if (!sample.ok()) {
      // A refused key says nothing of what to do; the way to store a new one does.
      const AppError& error = sample.error();
      // A hint that came with the error wins. A 401 without a hint gets the advice on storing a
      // token, while a 500 keeps whatever hint it has, or none.
      const bool refused = error.kind == kind::api && (error.http_status == 401 || error.http_status == 403);
      add(DoctorStatus::fail, "api", error.message,
          refused && !error.hint ? std::optional<std::string>(token_auth_hint(sources_.command_line, alias_)) : error.hint);
      return std::nullopt;
    }
    add(DoctorStatus::ok, "api", "API reachable (sample_count=" + std::to_string(sample->items.size()) + ").");
    return std::move(client).value();
  }

  // Tries the public endpoint, then the internal one with the stored session. An endpoint that is
  // merely unavailable still ends in ok, with a text naming the fallback to workflow references;
  // other errors make the check fail.
  void check_credential_inventory(const ApiClient& client) {
    constexpr std::string_view name = "credential_inventory";
    auto probe = client.send_public("GET", "credentials", {{"limit", "1"}});
    if (probe.ok() && probe->has_value())
      return add(DoctorStatus::ok, name, "Full credential inventory is available via the public API.");
    // A request that succeeds but carries no value is turned into the same kind of error as an
    // unavailable endpoint, so the code below handles both alike.
    AppError public_error =
        probe.ok() ? endpoint_unavailable(kCommand, "The public credential inventory endpoint is not available.", 0)
                   : std::move(probe).error();
    // Only unavailability leads on to the fallback; any other error is reported as it stands.
    if (!is_endpoint_unavailable(public_error)) return fail(name, public_error);

    const std::string fallback =
        "Credential discovery falls back to workflow references only. Public inventory is unavailable (" +
        public_error.message + "). ";
    auto cookie = lookup_session_cookie(sources_, alias_, kCommand, config_.base_url);
    // A lookup that failed is a failure of this check, whereas a lookup that found no cookie only
    // means the fallback applies. The browser ID is treated the same way.
    if (!cookie.ok()) return fail(name, cookie.error());
    if (!cookie->has_value()) return add(DoctorStatus::ok, name, fallback + session_auth_hint(sources_.command_line, alias_));
    auto browser_id = lookup_browser_id(sources_, alias_, kCommand, config_.base_url);
    if (!browser_id.ok()) return fail(name, browser_id.error());
    if (!browser_id->has_value())
      return add(DoctorStatus::ok, name,
                 fallback + "A session cookie is configured, but the matching browser ID is missing. " +
                     session_auth_hint(sources_.command_line, alias_));

    auto rest = client.send_rest("GET", "credentials", {{"includeData", "false"}}, std::nullopt, (*cookie)->value,
                                 (*browser_id)->value);
    if (rest.ok() && rest->has_value())
      return add(DoctorStatus::ok, name,
                 "Public credential inventory is unavailable (" + public_error.message +
                     "). Full inventory is available via the internal REST fallback because browser-session auth is "
                     "configured.");
    // Folded as for the public probe: an answer without a value counts as unavailable.
    AppError rest_error =
        rest.ok() ? endpoint_unavailable(kCommand, "The internal REST credential inventory endpoint is not available.", 0)
                  : std::move(rest).error();
    if (!is_endpoint_unavailable(rest_error)) return fail(name, rest_error);
    add(DoctorStatus::ok, name,
        "Credential discovery falls back to workflow references only. Public inventory is unavailable (" +
            public_error.message + "). Internal REST inventory is also unavailable (" + rest_error.message + ").");
  }

  WatchedStore store_;
  SecretSources sources_;
  // Why the store could not give the token, when that is why there is none.
  std::optional<std::string> token_unreadable_;
  const RepoContext& repo_;
  // Refers to the caller's string, which has to stay alive while the checks run.
  const std::string& alias_;
  const InstanceConfig& config_;
  std::vector<DoctorCheck>& checks_;
};

// On success the backend check returns a text, which becomes the detail of the entry.
void InstanceChecks::check_execute_backend_config(const ExecuteConfig& execute) {
  auto available = check_execute_backend(repo_.root, execute, kCommand);
  if (!available.ok())
    return add(DoctorStatus::fail, "workflow_execute", available.error().message, execute_config_hint(alias_, sources_.command_line({"wflo", "doctor"})));
  add(DoctorStatus::ok, "workflow_execute", std::move(available).value());
}

}  // namespace

// Totals the findings over the workflow files and names the first few files that have any. A file
// that still exists but cannot be scanned ends the whole scan with its error, which the check then
// shows as a failure.
Result<SensitiveDataScan> scan_sensitive_data(const fs::path& workflow_dir) {
  TRY(auto targets, collect_validation_targets({workflow_dir}, workflow_dir));
  SensitiveDataScan scan;
  for (const auto& file : workflow_file_targets(targets)) {
    auto scanned = scan_workflow_file_secrets(file);
    // Must precede the count: if the walk lists 5 files and one vanishes before it is read, files
    // ends at 4. Existence is looked up only after a failed scan.
    if (!scanned.ok() && is_gone(file)) continue;  // gone since the walk listed it
    ++scan.files;
    TRY(auto findings, std::move(scanned));
    scan.findings += findings.size();
    // A file is named once however many findings it has, and by its path below the workflow
    // directory where it has one.
    if (!findings.empty() && scan.examples.size() < kMaxExamples) {
      auto relative = relative_below(file, workflow_dir);
      scan.examples.push_back(path_text(relative ? *relative : file));
    }
  }
  return scan;
}

// Each check runs whether or not the ones before it passed, so one run shows all the repository
// problems it can find.
void add_repo_checks(const RepoContext& repo, const CommandLinePrinter& line, std::vector<DoctorCheck>& checks) {
  auto check = [&](bool ok, std::string_view name, std::string detail, std::string suggestion) {
    add_doctor_check(checks, ok ? DoctorStatus::ok : DoctorStatus::fail, kRepo, std::nullopt, name, std::move(detail),
                     std::move(suggestion));
  };
  const fs::path config = repo.config_path();
  check(names_regular_file(config), "config_file", "Config path: " + path_text(config),
        "Run `" + line(CommandLine{"wflo", "init", "--instance"}.placeholder("<alias>").word("--url").placeholder("<base_url>")) +
            "` to create the repo config.");
  const fs::path workflows = repo.workflow_dir();
  check(names_directory(workflows), "workflow_dir", "Workflow directory: " + path_text(workflows),
        "Create the workflow directory or rerun `" + line({"wflo", "init"}) + "`.");
  const fs::path cache = repo.root / ".n8n" / "cache";
  check(names_directory(cache), "cache_dir", "Cache directory: " + path_text(cache),
        "Create `.n8n/cache` or rerun `" + line({"wflo", "init"}) + "`.");
  check(!repo.config.instances.empty(), "instances",
        "Configured instances: " + std::to_string(repo.config.instances.size()),
        "Add at least one instance to `n8n.toml`.");
  // With no instances configured the count is 0, so this fails together with the check above.
  check(repo.config.instances.count(repo.config.default_instance) == 1, "default_instance",
        "Default instance: " + repo.config.default_instance,
        "Set `default_instance` to one of the configured aliases.");
  add_sensitive_data_check(repo, line, checks);
}

// The checking object lives only for this call, so the references it holds need to last no longer
// than that.
void add_instance_checks(const SecretSources& sources, const RepoContext& repo, const std::string& alias, bool skip_network,
                         std::vector<DoctorCheck>& checks) {
  InstanceChecks(sources, repo, alias, checks).run(skip_network);
}

Result<DoctorReport> run_doctor_checks(const SecretSources& sources, const RepoContext& repo, const DoctorArgs& args) {
  std::vector<std::string> aliases;
  // Resolved before any check runs, so an unknown instance returns an error and no partial report.
  // Without a selection, all configured aliases are checked in the order of the instances
  // container.
  if (args.remote.instance) {
    TRY(std::string alias, resolve_instance_alias(repo, args.remote.instance, kCommand));
    aliases.push_back(std::move(alias));
  } else {
    for (const auto& [alias, instance] : repo.config.instances) aliases.push_back(alias);
  }
  DoctorReport report;
  report.repo_root = repo.root;
  // Records the instance as it was requested, not the alias it was resolved to.
  report.selected_instance = args.remote.instance;
  add_repo_checks(repo, sources.command_line, report.checks);
  for (const auto& alias : aliases) add_instance_checks(sources, repo, alias, args.skip_network, report.checks);
  // Has to come last, as it covers only the entries already in the list.
  report.summary = summarize_doctor_checks(report.checks);
  return report;
}
