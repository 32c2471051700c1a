// The credential inventory of one instance: the public credential list, the editor's internal
// REST list (browser session) or the credential references inside the workflows, with the
// workflows and nodes that use each credential.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api.h"
#include "cli_args.h"
#include "credential_refs.h"
#include "json.h"
#include "result.h"
#include "secrets.h"
#include "store.h"

enum class CredentialInventorySource { PublicApi, RestSession, WorkflowReferences };
enum class CredentialCoverage { FullInstance, WorkflowReferencesOnly };

std::string_view credential_source_choice_label(CredentialSourceChoice choice);  // "rest_session", ...
std::string_view inventory_source_text(CredentialInventorySource source);       // "public_api", ...
std::string_view coverage_text(CredentialCoverage coverage);
std::string_view inventory_source_note(CredentialInventorySource source);

struct CredentialListing {
  std::vector<CredentialReferenceRow> rows;
  std::string note;
  std::optional<std::string> fallback_reason;  // why `auto` did not use the public list
  std::string requested_source;
  CredentialCoverage coverage = CredentialCoverage::FullInstance;
  CredentialInventorySource resolved_source = CredentialInventorySource::PublicApi;
};


AppError inventory_unavailable_error(const CommandLinePrinter& line, std::string_view alias, CredentialSourceChoice source,
                                     const AppError& cause);
AppError credential_session_cookie_missing_error(const CommandLinePrinter& line, std::string_view alias);
AppError credential_browser_id_missing_error(const CommandLinePrinter& line, std::string_view alias);
AppError credential_workflow_filter_error(const CommandLinePrinter& line, const std::string& workflow);

// The inventory items joined with the usage rows: every listed credential (unused ones with no
// uses), then referenced credentials the inventory lacks. Usage rows sharing a type and an id
// are merged into one.
std::vector<CredentialReferenceRow> build_credential_rows(const std::vector<Json>& items,
                                                          const std::vector<CredentialReferenceRow>& usage,
                                                          const std::optional<std::string>& type_filter);

// The workflows a repository tracks for the instance. The listing is paged by offset and moves
// when another client adds or deletes a workflow meanwhile, so each of them it misses is
// fetched by id: only a 404 leaves one out.
struct TrackedWorkflows {
  WorkflowFileIndex index;
  std::string alias;
};

// The workflow documents whose references count: the one named by `workflow`, else every
// workflow of the instance (each listed one once, and the tracked ones the listing missed).
Result<std::vector<Json>> collect_reference_workflows(const ApiClient& client, const std::optional<std::string>& workflow,
                                                      const TrackedWorkflows* tracked = nullptr);

// The listing for the requested source, `auto` trying public, then the session, then the
// workflow references. Session secrets are read only when the session source is reached.
Result<CredentialListing> discover_credentials(const SecretSources& sources, const ApiClient& client, const std::string& alias,
                                               const std::string& base_url, const CredentialListArgs& args,
                                               const TrackedWorkflows* tracked = nullptr);

Json credential_listing_json(std::string_view alias, const CredentialListArgs& args, const CredentialListing& listing);
// The text form; with `safe_text`, control characters of server text are replaced.
std::string credential_listing_text(std::string_view alias, const CredentialListing& listing, bool safe_text);
