/*
 * Lists the credentials of an instance with the workflows and nodes that use them.
 * discover_credentials picks the source; an inventory from the public or session list is joined
 * with usage found in the workflow documents, while the reference mode shows that usage alone.
 * Both ways go through collect_reference_workflows, so a failure to read the workflows fails the
 * listing even when the inventory itself was read. The finished CredentialListing records the
 * source asked for, the one that answered and the reason for a fallback, and the JSON and text
 * forms are built from it without further requests.
 */
#include "credential_inventory.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <optional>

#include "canonical.h"
#include "secrets.h"
#include "term.h"

namespace {

constexpr std::string_view kCommand = "credential";

// Returns a reference, not a copy, because std::tie in the sort comparisons binds to lvalues; the
// static string outlives every comparison. A missing text therefore sorts exactly like an empty
// one.
const std::string& or_empty(const std::optional<std::string>& text) {
  static const std::string empty;
  return text ? *text : empty;
}

// Two rows for one credential (the same type and id under different names) become one: the
// workflows are united, so a workflow named by both is counted once.
void merge_usage(CredentialReferenceRow& into, const CredentialReferenceRow& from) {
  // The first name seen wins; a later row supplies one only while there is none.
  if (!into.credential_name) into.credential_name = from.credential_name;
  for (const auto& usage : from.workflows) {
    // Id and name must both match, so usages with the same name but different ids stay separate
    // entries.
    auto same = std::find_if(into.workflows.begin(), into.workflows.end(), [&](const auto& w) {
      return w.workflow_id == usage.workflow_id && w.workflow_name == usage.workflow_name;
    });
    if (same == into.workflows.end()) {
      into.workflows.push_back(usage);
      continue;
    }
    // The set removes nodes named by both rows and leaves the list sorted: A, B joined with B, C
    // gives A, B, C.
    std::set<std::string> nodes(same->nodes.begin(), same->nodes.end());
    nodes.insert(usage.nodes.begin(), usage.nodes.end());
    same->nodes.assign(nodes.begin(), nodes.end());
  }
  std::stable_sort(into.workflows.begin(), into.workflows.end(), [](const auto& a, const auto& b) {
    return std::tie(or_empty(a.workflow_name), or_empty(a.workflow_id)) <
           std::tie(or_empty(b.workflow_name), or_empty(b.workflow_id));
  });
  // Counted afresh from the united lists. Adding the two old totals would count shared nodes
  // twice: A, B and B, C would give 4 uses instead of 3.
  into.usage_count = 0;
  for (const auto& w : into.workflows) into.usage_count += w.nodes.size();
  into.workflow_count = into.workflows.size();
}

// Text at or past the width comes back whole, so the columns line up only if the caller has
// shortened its cells first, as credential_listing_text does for type, id and name.
std::string pad_text(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Joins an inventory that was already fetched with usage from the workflows. The type filter goes
// to both sides, otherwise references of other types would come back as rows the inventory lacks.
// No workflow filter is set on this path, since discover_credentials sends such requests to
// workflow_refs_result; the usage therefore covers the whole instance.
Result<CredentialListing> full_inventory_result(const ApiClient& client, const std::vector<Json>& items,
                                                const CredentialListArgs& args, CredentialInventorySource source,
                                                std::optional<std::string> fallback_reason,
                                                const TrackedWorkflows* tracked) {
  TRY(auto workflows, collect_reference_workflows(client, args.workflow, tracked));
  auto usage = collect_credential_references(workflows, args.credential_type);
  CredentialListing listing;
  listing.rows = build_credential_rows(items, usage, args.credential_type);
  listing.note = std::string(inventory_source_note(source));
  listing.fallback_reason = std::move(fallback_reason);
  // What the user asked for, kept apart from resolved_source: with `auto` answered by the session
  // list they read "auto" and "rest_session".
  listing.requested_source = std::string(credential_source_choice_label(args.source));
  listing.coverage = CredentialCoverage::FullInstance;
  listing.resolved_source = source;
  return listing;
}

// With no inventory to join, the collected references are the rows as they stand. A credential
// that no workflow names cannot appear, which is why the coverage is marked as partial.
Result<CredentialListing> workflow_refs_result(const ApiClient& client, const CredentialListArgs& args,
                                               std::optional<std::string> fallback_reason,
                                               const TrackedWorkflows* tracked) {
  TRY(auto workflows, collect_reference_workflows(client, args.workflow, tracked));
  CredentialListing listing;
  listing.rows = collect_credential_references(workflows, args.credential_type);
  listing.note = std::string(inventory_source_note(CredentialInventorySource::WorkflowReferences));
  listing.fallback_reason = std::move(fallback_reason);
  listing.requested_source = std::string(credential_source_choice_label(args.source));
  listing.coverage = CredentialCoverage::WorkflowReferencesOnly;
  listing.resolved_source = CredentialInventorySource::WorkflowReferences;
  return listing;
}

// The session list needs both values. An empty browser_id beside an empty cookie means it was not
// looked up, so callers test the cookie first.
struct SessionSecrets {
  std::optional<ResolvedSecret> cookie;
  std::optional<ResolvedSecret> browser_id;
};

// The browser id is looked up only when a cookie was found; without a cookie it cannot serve.
Result<SessionSecrets> lookup_session(const SecretSources& sources, const std::string& alias, const std::string& base_url) {
  SessionSecrets session;
  // A failed lookup returns its error from here; a secret that is merely not configured leaves the
  // optional empty, and the caller decides whether that is an error.
  TRY(session.cookie, lookup_session_cookie(sources, alias, kCommand, base_url));
  if (session.cookie) {
    TRY(session.browser_id, lookup_browser_id(sources, alias, kCommand, base_url));
  }
  return session;
}

// The strict form, for a session source named by the user: a missing secret or a failed list is an
// error, where auto_chain would go on to the workflow references. The secrets are tested before
// the request because it needs both of them.
Result<CredentialListing> from_rest_session(const SecretSources& sources, const ApiClient& client, const std::string& alias,
                                            const std::string& base_url, const CredentialListArgs& args,
                                            const TrackedWorkflows* tracked) {
  TRY(SessionSecrets session, lookup_session(sources, alias, base_url));
  if (!session.cookie) return credential_session_cookie_missing_error(sources.command_line, alias);
  if (!session.browser_id) return credential_browser_id_missing_error(sources.command_line, alias);
  auto items = client.list_rest_credentials(session.cookie->value, session.browser_id->value);
  if (!items.ok())
    return inventory_unavailable_error(sources.command_line, alias, CredentialSourceChoice::RestSession, items.error());
  return full_inventory_result(client, items->items, args, CredentialInventorySource::RestSession, std::nullopt, tracked);
}

// Tries the public list, then the session list, then the workflow references. A step gives way to
// the next only when its endpoint is unavailable or its secrets are not configured, and the
// reasons collected on the way become the fallback reason of the listing.
Result<CredentialListing> auto_chain(const SecretSources& sources, const ApiClient& client, const std::string& alias, const std::string& base_url,
                                     const CredentialListArgs& args, const TrackedWorkflows* tracked) {
  auto public_items = client.list_credentials();
  if (public_items.ok())
    return full_inventory_result(client, public_items->items, args, CredentialInventorySource::PublicApi, std::nullopt, tracked);
  // Any other error ends the chain, so that a real failure is reported and not hidden behind a
  // less complete listing.
  if (!is_endpoint_unavailable(public_items.error())) return std::move(public_items).error();
  // Refers into public_items, which is still intact here: the branch that moves its error out has
  // returned.
  const std::string& public_message = public_items.error().message;

  TRY(SessionSecrets session, lookup_session(sources, alias, base_url));
  // Not having a session is no error in this chain. The hint goes into the fallback reason, so the
  // user still learns how to get the full inventory.
  if (!session.cookie)
    return workflow_refs_result(client, args,
                                "Public credential inventory was unavailable: " + public_message +
                                    ". No internal REST session auth is configured. " + session_auth_hint(sources.command_line, alias),
                                tracked);
  if (!session.browser_id)
    return workflow_refs_result(client, args,
                                "Public credential inventory was unavailable: " + public_message +
                                    ". A session cookie is configured, but the matching browser ID is missing so the "
                                    "internal REST fallback cannot authenticate. " +
                                    session_auth_hint(sources.command_line, alias), tracked);
  auto rest_items = client.list_rest_credentials(session.cookie->value, session.browser_id->value);
  if (rest_items.ok())
    return full_inventory_result(client, rest_items->items, args, CredentialInventorySource::RestSession,
                                 "Public credential inventory was unavailable: " + public_message, tracked);
  // The same rule as for the public list: only an unavailable endpoint leads on to the references.
  if (!is_endpoint_unavailable(rest_items.error())) return std::move(rest_items).error();
  return workflow_refs_result(client, args,
                              "Public credential inventory was unavailable (" + public_message +
                                  "). Internal REST fallback was also unavailable (" + rest_items.error().message +
                                  ").", tracked);
}

}  // namespace

// These labels go into the output and use underscores, while the command line spells the choices
// with hyphens, as in `workflow-refs`.
std::string_view credential_source_choice_label(CredentialSourceChoice choice) {
  switch (choice) {
    case CredentialSourceChoice::Auto: return "auto";
    case CredentialSourceChoice::Public: return "public";
    case CredentialSourceChoice::RestSession: return "rest_session";
    case CredentialSourceChoice::WorkflowRefs: return "workflow_refs";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new choice lacks a label.
  return "";
}

std::string_view inventory_source_text(CredentialInventorySource source) {
  switch (source) {
    case CredentialInventorySource::PublicApi: return "public_api";
    case CredentialInventorySource::RestSession: return "rest_session";
    case CredentialInventorySource::WorkflowReferences: return "workflow_references";
  }
  return "";
}

std::string_view coverage_text(CredentialCoverage coverage) {
  return coverage == CredentialCoverage::FullInstance ? "full_instance" : "workflow_references_only";
}

// The sentence shown with the results. It tells the reader how to take a missing credential: the
// two inventories show unused ones with zero uses, the references cannot show them.
std::string_view inventory_source_note(CredentialInventorySource source) {
  switch (source) {
    case CredentialInventorySource::PublicApi:
      return "Results include the full credential inventory from the public API. Workflow usage is derived from "
             "current workflow references; unused credentials show zero uses.";
    case CredentialInventorySource::RestSession:
      return "Results include the full credential inventory from n8n's internal REST API using a browser session "
             "cookie plus the matching browser-id. This internal fallback is opt-in and may change across n8n "
             "upgrades.";
    case CredentialInventorySource::WorkflowReferences:
      return "Results come from credential references found in workflows. Unused credentials cannot be discovered "
             "in this mode.";
  }
  return "";
}


AppError inventory_unavailable_error(const CommandLinePrinter& line, std::string_view alias, CredentialSourceChoice source,
                                     const AppError& cause) {
  // One flag chooses both the wording and the hint: the session source points to its setup, any
  // other choice to `auto` or `workflow-refs`. The message of the cause is kept at the end.
  const bool rest = source == CredentialSourceChoice::RestSession;
  AppError error = AppError::api(kCommand, "credential.inventory_unavailable",
                                 std::string("The ") +
                                     (rest ? "internal REST credential inventory" : "public credential inventory") +
                                     " path is not available for `" + std::string(alias) + "`: " + cause.message);
  return std::move(error).with_hint(rest ? session_auth_hint(line, alias)
                                         : "Use `" + line({"wflo", "credential", "ls", "--source", "auto"}) +
                                               "` to allow fallback, or `--source workflow-refs` for partial discovery.");
}

AppError credential_session_cookie_missing_error(const CommandLinePrinter& line, std::string_view alias) {
  return AppError::auth(kCommand, "No session cookie is configured for `" + std::string(alias) + "`.")
      .with_hint(session_auth_hint(line, alias));
}

AppError credential_browser_id_missing_error(const CommandLinePrinter& line, std::string_view alias) {
  return AppError::auth(kCommand, "No browser ID is configured for `" + std::string(alias) + "`.")
      .with_hint(session_auth_hint(line, alias));
}

// For a workflow filter combined with a source that lists the whole instance. The hint repeats the
// user's own workflow in a command that accepts it.
AppError credential_workflow_filter_error(const CommandLinePrinter& line, const std::string& workflow) {
  return AppError::usage(kCommand, "The `--workflow` filter only works with `--source workflow-refs` or `--source auto`.")
      .with_hint("Use `" + line({"wflo", "credential", "ls", "--workflow", workflow, "--source", "workflow-refs"}) +
                 "` for workflow-scoped usage, or remove `--workflow` to inspect instance-wide inventory.");
}

// Works in two passes: usage rows are first merged and indexed by type and id, then the items
// claim them. Whatever is left unclaimed is added afterwards, so a reference to a credential
// absent from the inventory still shows.
std::vector<CredentialReferenceRow> build_credential_rows(const std::vector<Json>& items,
                                                          const std::vector<CredentialReferenceRow>& usage,
                                                          const std::optional<std::string>& type_filter) {
  std::vector<CredentialReferenceRow> without_id;
  std::vector<std::optional<CredentialReferenceRow>> indexed;  // emptied once an item takes it
  std::map<std::pair<std::string, std::string>, std::size_t> index;
  for (const auto& row : usage) {
    // Without an id there is nothing to match an item by, and two such rows may mean different
    // credentials, so they are neither merged nor joined.
    if (!row.credential_id) {
      without_id.push_back(row);
      continue;
    }
    // The index holds positions in `indexed`. The first row for a key takes the next position, say
    // 0; a second row with that key is not fresh, finds 0 and is merged there. The slots are still
    // all filled in this pass, so the dereference is valid.
    auto [at, fresh] = index.try_emplace({row.credential_type, *row.credential_id}, indexed.size());
    if (fresh) indexed.emplace_back(row);
    else merge_usage(*indexed[at->second], row);
  }

  std::vector<CredentialReferenceRow> rows;
  for (const auto& item : items) {
    auto type = json_string_field(item, "type");
    // An item without a type cannot be keyed or filtered and is dropped. The filter is an exact,
    // case-sensitive match.
    if (!type || (type_filter && *type != *type_filter)) continue;
    auto id = json_string_field(item, "id");
    auto name = json_string_field(item, "name");
    if (id) {
      auto found = index.find({*type, *id});
      if (found != index.end() && indexed[found->second]) {
        CredentialReferenceRow row = std::move(*indexed[found->second]);
        // Emptying the slot marks the usage as taken. Should the inventory repeat a type and id,
        // the second item gets a row with no uses, and the leftover pass does not add the usage
        // again.
        indexed[found->second].reset();
        // The name found in the workflows is kept; the inventory's name only fills a gap.
        if (!row.credential_name) row.credential_name = name;
        rows.push_back(std::move(row));
        continue;
      }
    }
    // Nothing uses this item, or its usage is already taken: the row carries no workflows.
    CredentialReferenceRow row;
    row.credential_type = *type;
    row.credential_id = id;
    row.credential_name = name;
    rows.push_back(std::move(row));
  }
  for (auto& left : indexed)
    if (left) rows.push_back(std::move(*left));
  for (auto& row : without_id) rows.push_back(std::move(row));
  // Orders by type, then id, then name. Rows without an id come first within their type, and equal
  // rows keep the order in which they were added.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return std::tie(a.credential_type, or_empty(a.credential_id), or_empty(a.credential_name)) <
           std::tie(b.credential_type, or_empty(b.credential_id), or_empty(b.credential_name));
  });
  return rows;
}

// Collects in three steps: the listing fills the slots it can, a fetch by id fills the others, and
// tracked workflows the listing missed are appended. Slots still empty at the end are left out,
// and the first failed fetch fails the whole call, since usage counts from part of the workflows
// would be wrong.
Result<std::vector<Json>> collect_reference_workflows(const ApiClient& client,
                                                      const std::optional<std::string>& workflow,
                                                      const TrackedWorkflows* tracked) {
  if (workflow) {
    TRY(Json found, client.resolve_workflow(*workflow));
    return std::vector<Json>{std::move(found)};
  }
  // A listed item that holds the whole workflow stands for its copy; the others are fetched by id,
  // a few at a time (every one, one at a time, for the plain way of the tests). Of each workflow
  // only its credential references are kept.
  const bool take_listed = !one_by_one_for_tests();
  const std::size_t connections = take_listed ? HttpClient::kMaxOverlap : 1;
  std::vector<std::optional<Json>> workflows;  // listing order; none while it waits for its fetch
  std::vector<std::string> listed_ids;          // of each entry of `workflows` (empty: no id)
  WorkflowListQuery query;
  // Takes each listed item as it arrives. `workflows` and `listed_ids` must grow together, one
  // entry per item, because the loop after the listing pairs them by position.
  query.shape = [&](Json& item) {
    // Moves the document out and leaves null behind, so the listing does not hold the full text of
    // the workflows as well.
    Json listed = std::exchange(item, nullptr);
    listed_ids.push_back(json_string_field(listed, "id").value_or(""));
    if (take_listed && !listed_ids.back().empty() && holds_canonical_members(listed))
      workflows.emplace_back(credential_references_only(std::move(listed)));
    else workflows.emplace_back();
  };
  // Takes back the last n shaped items from both lists, keeping them aligned. The minimum stops
  // the subtraction from wrapping below zero: of 5 entries, n = 2 leaves 3 and n = 9 leaves none.
  query.drop_shaped = [&](std::size_t n) {
    n = std::min(n, workflows.size());
    workflows.resize(workflows.size() - n);
    listed_ids.resize(listed_ids.size() - n);
  };
  // The query carries the tracked ids so that the listing can tell which of them it missed;
  // `listing.missed` is read further down.
  if (tracked)
    for (const auto& [id, files] : tracked->index) query.tracked.push_back(id);
  TRY(PagedList listing, client.list_workflows(query));
  std::vector<std::string> ids;
  std::vector<std::size_t> fetched_at;
  std::size_t kept = 0;
  // Closes the gaps left by items without an id and notes which slots need a fetch; ids[k] belongs
  // in slot fetched_at[k]. With listed ids "", "a", "b" where only "a" came whole, "a" moves to
  // slot 0, "b" gets slot 1, fetched_at is {1} and ids is {"b"}.
  for (std::size_t i = 0; i < workflows.size(); ++i) {
    if (listed_ids[i].empty()) continue;
    workflows[kept] = std::move(workflows[i]);
    if (!workflows[kept]) {
      fetched_at.push_back(kept);
      ids.push_back(listed_ids[i]);
    }
    ++kept;
  }
  workflows.resize(kept);
  std::optional<AppError> failure;
  // Stores one reply in its slot, wherever it falls in the order of arrival. The first error is
  // kept and later replies are ignored. A reply that is ok but empty leaves the slot empty, and
  // the workflow is left out of the result.
  auto take = [&](std::size_t at, Result<std::optional<Json>> reply) {
    if (failure) return;
    if (!reply.ok()) {
      failure = std::move(reply).error();
      return;
    }
    if (*reply) workflows[at] = credential_references_only(unwrap_data_envelope(std::move(**reply)));
  };
  client.get_workflows(ids, [&](std::size_t k, Result<std::optional<Json>> reply) { take(fetched_at[k], std::move(reply)); },
                       connections);
  if (tracked && !failure) {
    // Only the sidecars of the ids the listing missed are read.
    const std::set<std::string> not_listed(listing.missed.begin(), listing.missed.end());
    auto unlisted =
        tracked_unlisted(tracked->index, tracked->alias, [&](const std::string& id) { return !not_listed.count(id); });
    std::vector<std::string> missed;
    for (const auto& t : unlisted) missed.push_back(t.id);
    // The new slots must exist before the fetch, because `take` writes to first + k. They follow
    // the listed ones, so the positions already filled do not move.
    const std::size_t first = workflows.size();
    workflows.resize(first + missed.size());
    client.get_workflows(missed, [&](std::size_t k, Result<std::optional<Json>> reply) { take(first + k, std::move(reply)); },
                         connections, true);
  }
  if (failure) return std::move(*failure);
  std::vector<Json> out;
  // Drops the empty slots and keeps the order: listed workflows first, then the tracked ones
  // fetched by id.
  out.reserve(workflows.size());
  for (auto& w : workflows)
    if (w) out.push_back(std::move(*w));
  return out;
}

Result<CredentialListing> discover_credentials(const SecretSources& sources, const ApiClient& client, const std::string& alias,
                                               const std::string& base_url, const CredentialListArgs& args,
                                               const TrackedWorkflows* tracked) {
  const bool remote_only =
      args.source == CredentialSourceChoice::Public || args.source == CredentialSourceChoice::RestSession;
  // Checked before any request or secret lookup, so a contradictory command fails at once.
  if (args.workflow && remote_only) return credential_workflow_filter_error(sources.command_line, *args.workflow);
  // A workflow filter under `auto` goes straight to the references; the inventories are not tried,
  // and there is no fallback reason because nothing was given up.
  if (args.workflow || args.source == CredentialSourceChoice::WorkflowRefs)
    return workflow_refs_result(client, args, std::nullopt, tracked);
  switch (args.source) {
    case CredentialSourceChoice::Public: {
      auto items = client.list_credentials();
      if (!items.ok())
        return inventory_unavailable_error(sources.command_line, alias, CredentialSourceChoice::Public, items.error());
      return full_inventory_result(client, items->items, args, CredentialInventorySource::PublicApi, std::nullopt, tracked);
    }
    case CredentialSourceChoice::RestSession: return from_rest_session(sources, client, alias, base_url, args, tracked);
    // Only `auto` arrives here, as WorkflowRefs has returned above. A new choice would also land
    // here unless it gets a case of its own.
    default: return auto_chain(sources, client, alias, base_url, args, tracked);
  }
}

// Filters and a fallback reason that are not set appear as null, so the keys are the same for
// every listing.
Json credential_listing_json(std::string_view alias, const CredentialListArgs& args, const CredentialListing& listing) {
  Json out = Json::object();
  out["instance"] = std::string(alias);
  out["workflow_filter"] = json_or_null(args.workflow);
  out["credential_type_filter"] = json_or_null(args.credential_type);
  out["requested_source"] = listing.requested_source;
  out["resolved_source"] = std::string(inventory_source_text(listing.resolved_source));
  out["count"] = listing.rows.size();
  out["coverage"] = std::string(coverage_text(listing.coverage));
  out["fallback_reason"] = json_or_null(listing.fallback_reason);
  out["note"] = listing.note;
  out["credentials"] = credential_rows_json(listing.rows);
  return out;
}

std::string credential_listing_text(std::string_view alias, const CredentialListing& listing, bool safe_text) {
  // Applied to text that can come from the server: the fallback reason, which may quote an error
  // message, and the cells. The labels and the note are fixed texts of this program and go out as
  // they are.
  auto shown = [&](std::string text) { return safe_text ? terminal_safe(text) : text; };
  std::string out = "Credentials (" + std::string(alias) + "):\n";
  out += "  requested source: " + listing.requested_source + "\n";
  out += "  resolved source: " + std::string(inventory_source_text(listing.resolved_source)) + "\n";
  out += "  coverage: " + std::string(coverage_text(listing.coverage)) + "\n";
  if (listing.fallback_reason) out += "  fallback: " + shown(*listing.fallback_reason) + "\n";
  // Even an empty result ends with the note, as it says whether unused credentials could have been
  // found at all.
  if (listing.rows.empty()) return out + "  none found\n  " + listing.note + "\n";
  // The heading and the rows share this function, so their columns cannot drift apart. The last
  // column is not padded and may be of any length.
  auto line = [](std::string type, std::string id, std::string name, std::string uses, const std::string& rest) {
    return pad_text(std::move(type), 24) + " " + pad_text(std::move(id), 18) + " " + pad_text(std::move(name), 28) +
           " " + pad_text(std::move(uses), 8) + " " + rest + "\n";
  };
  out += line("TYPE", "ID", "NAME", "USES", "WORKFLOWS");
  for (const auto& row : listing.rows) {
    std::string workflows;
    for (const auto& label : format_usage_labels(row.workflows)) workflows += (workflows.empty() ? "" : "; ") + label;
    // The limits 24, 18 and 28 repeat the widths padded in `line`; change them together, or a long
    // cell pushes the rest of its row to the right. A dash marks a missing id or name.
    out += line(shown(truncate_cell(row.credential_type, 24)),
                row.credential_id ? shown(truncate_cell(*row.credential_id, 18)) : std::string("-"),
                row.credential_name ? shown(truncate_cell(*row.credential_name, 28)) : std::string("-"),
                std::to_string(row.usage_count), shown(workflows));
  }
  return out + listing.note + "\n";
}
