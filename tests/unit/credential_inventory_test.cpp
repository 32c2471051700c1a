/*
 * Checks how credential rows are built from workflow references and inventory items, how a listing
 * is printed as text and JSON, and which source a listing comes from. The row tests are pure:
 * workflows go through collect_credential_references, and the result is joined with inventory
 * items by build_credential_rows. The discovery tests run discover_credentials against the fake
 * server in InventoryWorld, where stored session secrets and scripted status codes decide how far
 * the search goes. Both have to be set up before discover is called, and the table tests build a
 * new world per case so that nothing carries over.
 */
#include "credential_inventory.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/instance_repo.h"

namespace credential_inventory_test {

namespace {

using fixture::parse;

// The credential type is the key and `ref` is stored as given, so a test can leave out the id or
// the name to get an incomplete reference.
Json node_with(const std::string& name, const std::string& type, const Json& ref) {
  return {{"name", name}, {"type", "n8n-nodes-base.httpRequest"}, {"parameters", Json::object()},
          {"credentials", {{type, ref}}}};
}

// Row tests pass a fixed id that they can compare against; tests that add the workflow to the fake
// server pass an empty one.
Json workflow_with(const std::string& id, const std::string& name, std::vector<Json> nodes) {
  Json wf = {{"name", name}, {"nodes", nodes}, {"connections", Json::object()}};
  if (!id.empty()) wf["id"] = id;  // else the server gives one
  return wf;
}

// Prints a row as type/id/name=uses,workflows with "-" for an absent id or name. A space follows
// each row, the last one too, so expected strings end in a space. Rows keep their order, which
// makes a comparison check the sorting as well.
std::string rows_outline(const std::vector<CredentialReferenceRow>& rows) {
  std::string out;
  for (const auto& r : rows)
    out += r.credential_type + "/" + r.credential_id.value_or("-") + "/" + r.credential_name.value_or("-") + "=" +
           std::to_string(r.usage_count) + "," + std::to_string(r.workflow_count) + " ";
  return out;
}

TEST(CredentialRows, JoinInventoryWithUsage) {
  std::vector<Json> workflows = {
      workflow_with("w1", "Sync", {node_with("HTTP Request", "httpHeaderAuth", {{"id", "c1"}, {"name", "Header"}}),
                                   node_with("Slack", "slackApi", {{"id", "s9"}, {"name", "Gone Slack"}}),
                                   node_with("Loose", "httpHeaderAuth", {{"name", "No id"}})}),
  };
  auto usage = collect_credential_references(workflows, std::nullopt);
  // c2 is used by no workflow and c1 has another name here than in the workflow. The items with a
  // missing or a numeric type give no row, while the one without an id still gives one.
  std::vector<Json> items = {
      parse(R"({"id":"c2","name":"Unused","type":"httpHeaderAuth"})"),
      parse(R"({"id":"c1","name":"Header in inventory","type":"httpHeaderAuth"})"),
      parse(R"({"id":"x","name":"typeless"})"),
      parse(R"({"id":"y","name":"odd type","type":7})"),
      parse(R"({"name":"idless","type":"aaa"})"),
  };
  auto rows = build_credential_rows(items, usage, std::nullopt);
  // Rows are sorted by type, then by id with an absent id first: by name, "Header" would come
  // before "No id". c1 keeps the name from the workflow, not "Header in inventory", and s9 stays
  // although the inventory lacks it.
  EXPECT_EQ(rows_outline(rows),
            "aaa/-/idless=0,0 httpHeaderAuth/-/No id=1,1 httpHeaderAuth/c1/Header=1,1 "
            "httpHeaderAuth/c2/Unused=0,0 slackApi/s9/Gone Slack=1,1 ");
  // An unused credential still has the `workflows` key, as an empty array.
  EXPECT_EQ(compact_json(rows[3].to_json()),
            R"({"credential_type":"httpHeaderAuth","credential_id":"c2","credential_name":"Unused","usage_count":0,)"
            R"("workflow_count":0,"workflows":[]})");
  // An absent id leaves its key out of the object instead of writing null.
  EXPECT_EQ(compact_json(rows[1].to_json()),
            R"({"credential_type":"httpHeaderAuth","credential_name":"No id","usage_count":1,"workflow_count":1,)"
            R"("workflows":[{"workflow_id":"w1","workflow_name":"Sync","nodes":["Loose"]}]})");

  // The type filter is exact.
  auto filtered = build_credential_rows(items, collect_credential_references(workflows, "httpheaderauth"),
                                        std::string("httpheaderauth"));
  // The filter is passed twice, to the collection of references and to the join, because the
  // inventory items have to be filtered too. Two of them have the type httpHeaderAuth, which
  // differs from the filter in case alone.
  EXPECT_TRUE(filtered.empty());
}

TEST(CredentialRows, OneCredentialUnderTwoNamesIsMergedNotDropped) {
  std::vector<Json> workflows = {
      workflow_with("w1", "A", {node_with("n1", "t", {{"id", "c1"}, {"name", "Old"}}),
                                node_with("n2", "t", {{"id", "c1"}, {"name", "New"}})}),
      workflow_with("w2", "B", {node_with("n3", "t", {{"id", "c1"}, {"name", "Old"}})}),
  };
  auto usage = collect_credential_references(workflows, std::nullopt);
  // The collection keeps one row per name: New with 1 use in w1, and Old with 2 uses in w1 and w2.
  // Without these two rows the join below would have nothing to merge.
  ASSERT_EQ(usage.size(), 2u);
  auto rows = build_credential_rows({parse(R"({"id":"c1","name":"Now","type":"t"})")}, usage, std::nullopt);
  ASSERT_EQ(rows.size(), 1u);
  // Uses add up to 1 + 2 = 3, but w1 is in both rows and counts once, so there are 2 workflows.
  // The name is New, which sorts before Old, and not Now from the inventory.
  EXPECT_EQ(rows_outline(rows), "t/c1/New=3,2 ");
  // The merged w1 entry holds the nodes of both rows, n1 from Old and n2 from New.
  EXPECT_EQ(compact_json(rows[0].to_json()["workflows"]),
            R"([{"workflow_id":"w1","workflow_name":"A","nodes":["n1","n2"]},)"
            R"({"workflow_id":"w2","workflow_name":"B","nodes":["n3"]}])");
  // Not in the inventory: still one row.
  EXPECT_EQ(rows_outline(build_credential_rows({}, usage, std::nullopt)), "t/c1/New=3,2 ");
}

// resolved_source and coverage are not set here, so the public_api and full_instance expected
// below rest on the defaults of CredentialListing. The note is the one for the public source to
// agree with them.
CredentialListing listing_of(std::vector<CredentialReferenceRow> rows, std::optional<std::string> reason) {
  CredentialListing l;
  l.rows = std::move(rows);
  l.note = std::string(inventory_source_note(CredentialInventorySource::PublicApi));
  l.fallback_reason = std::move(reason);
  l.requested_source = "auto";
  return l;
}

TEST(CredentialListingOutput, TextTable) {
  // The name of 30 characters is longer than its column, and the three workflows cover the label
  // forms: name with nodes, id alone, and neither of them.
  CredentialReferenceRow used{"httpHeaderAuth", "c1", std::string(30, 'n'), 3, 2,
                              {{"w1", "Sync", {"HTTP Request", "Slack"}}, {"w2", std::nullopt, {}}, {}}};
  CredentialReferenceRow unused{"slackApi", std::nullopt, std::nullopt, 0, 0, {}};
  const std::string note = std::string(inventory_source_note(CredentialInventorySource::PublicApi));
  // The long name is cut to 25 characters plus "...", which keeps USES aligned. Workflow labels
  // are joined with "; ". The unused row ends in the padding of the USES column, so the trailing
  // spaces are part of the expected text.
  EXPECT_EQ(credential_listing_text("prod", listing_of({used, unused}, "why"), false),
            "Credentials (prod):\n"
            "  requested source: auto\n"
            "  resolved source: public_api\n"
            "  coverage: full_instance\n"
            "  fallback: why\n"
            "TYPE                     ID                 NAME                         USES     WORKFLOWS\n"
            "httpHeaderAuth           c1                 nnnnnnnnnnnnnnnnnnnnnnnnn... 3        "
            "Sync [HTTP Request, Slack]; w2; <unknown>\n"
            "slackApi                 -                  -                            0        \n" +
                note + "\n");
  // Without rows there is no table header, and the note is indented by two spaces, whereas under a
  // table it starts at the margin. Without a reason the fallback line is left out.
  EXPECT_EQ(credential_listing_text("prod", listing_of({}, std::nullopt), false),
            "Credentials (prod):\n  requested source: auto\n  resolved source: public_api\n  coverage: full_instance\n"
            "  none found\n  " + note + "\n");
}

TEST(CredentialListingOutput, JsonData) {
  CredentialListArgs args;
  args.credential_type = "slackApi";
  Json data = credential_listing_json("prod", args, listing_of({}, std::nullopt));
  // The list fixes the order of the keys as well as their names. Unlike in a row, unset values
  // such as the workflow filter keep their key and are written as null.
  EXPECT_EQ(fixture::keys(data),
            (std::vector<std::string>{"instance", "workflow_filter", "credential_type_filter", "requested_source",
                                      "resolved_source", "count", "coverage", "fallback_reason", "note",
                                      "credentials"}));
  EXPECT_TRUE(data["workflow_filter"].is_null());
  EXPECT_EQ(data["credential_type_filter"], "slackApi");
  EXPECT_EQ(data["count"], 0);
  EXPECT_TRUE(data["fallback_reason"].is_null());
  EXPECT_EQ(compact_json(data["credentials"]), "[]");
}

// The instance: one used and one unused credential, one workflow that refers to the first.
struct InventoryWorld : InstanceRepo {
  // `used` keeps the server's reply because it carries the id that the workflow must refer to. The
  // slackApi credential is in no workflow, so a listing from references alone cannot show it.
  InventoryWorld() {
    store_token();
    used = n8n.add_credential({{"name", "Header"}, {"type", "httpHeaderAuth"}, {"data", Json::object()}});
    n8n.add_credential({{"name", "Unused"}, {"type", "slackApi"}, {"data", Json::object()}});
    n8n.add_workflow(workflow_with("", "Sync", {node_with("HTTP Request", "httpHeaderAuth",
                                                          {{"id", used["id"]}, {"name", "Header"}})}));
  }
  // Runs one discovery for the instance `local` with a client of its own. An omitted `workflow`
  // means no filter.
  Result<CredentialListing> discover(CredentialSourceChoice source, std::optional<std::string> workflow = {}) {
    CredentialListArgs args;
    args.source = source;
    args.workflow = std::move(workflow);
    auto client = ApiClient::create("credential", n8n.base_url(), "v1", n8n.api_key());
    // ASSERT_TRUE cannot be used here, since it returns without a value and this function has to
    // return one.
    EXPECT_TRUE(client.ok());
    return discover_credentials(sources(), *client, "local", n8n.base_url(), args);
  }
  // Public credential list and internal REST list answer with these statuses (0: normally).
  void answer(int public_status, int rest_status = 0) {
    // The statuses are captured by value because the handler runs after answer has returned.
    // Returning nullopt leaves a request to the fake server's normal handling, so workflow
    // requests still work when both lists are refused. A 404 has no message in its body; other
    // statuses carry one that the tests find again in the error or the fallback reason.
    n8n.set_interceptor([=](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.path == "/api/v1/credentials" && public_status)
        return public_status == 404 ? FakeReply::json(404, Json::object())
                                    : FakeReply::json(public_status, {{"message", "public says no"}});
      if (r.path == "/rest/credentials" && rest_status)
        return rest_status == 404 ? FakeReply::json(404, Json::object())
                                  : FakeReply::json(rest_status, {{"message", "rest says no"}});
      return std::nullopt;
    });
  }
  // The credential that the workflow uses, with the id given by the server.
  Json used;
};

TEST(CredentialDiscovery, EachSourceListsWhatItSees) {
  struct Case {
    CredentialSourceChoice source;
    std::string requested, resolved, coverage;
    std::size_t rows;
  };
  // Workflow references give 1 row instead of 2, as the unused credential appears in no workflow.
  // That is why their coverage differs from the other sources.
  const Case cases[] = {
      {CredentialSourceChoice::Public, "public", "public_api", "full_instance", 2},
      {CredentialSourceChoice::RestSession, "rest_session", "rest_session", "full_instance", 2},
      {CredentialSourceChoice::WorkflowRefs, "workflow_refs", "workflow_references", "workflow_references_only", 1},
      {CredentialSourceChoice::Auto, "auto", "public_api", "full_instance", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    InventoryWorld world;
    // The internal list needs the session. It is stored in the other cases too, and Auto still
    // settles on the public list.
    world.store_session();
    auto listing = world.discover(c.source);
    ASSERT_TRUE(listing.ok()) << listing.error().message;
    EXPECT_EQ(listing->requested_source, c.requested);
    EXPECT_EQ(inventory_source_text(listing->resolved_source), c.resolved);
    EXPECT_EQ(coverage_text(listing->coverage), c.coverage);
    EXPECT_FALSE(listing->fallback_reason);
    ASSERT_EQ(listing->rows.size(), c.rows);
    // httpHeaderAuth sorts before slackApi, so the used credential comes first whichever source
    // was asked.
    EXPECT_EQ(listing->rows[0].credential_id, world.used["id"].get<std::string>());
    // The inventory sources also report usage, so their items are joined with the workflow
    // references.
    EXPECT_EQ(format_usage_labels(listing->rows[0].workflows), std::vector<std::string>{"Sync [HTTP Request]"});
  }
}

// Session secrets are read only on the way to the internal REST list: a broken store does not
// stop the public list or the workflow references.
TEST(CredentialDiscovery, SessionSecretsAreReadOnlyWhenTheSessionSourceIsReached) {
  InventoryWorld world;
  auto client = ApiClient::create("credential", world.n8n.base_url(), "v1", world.n8n.api_key());
  // From here on reading a secret fails with this text, which comes back in the last message
  // below.
  world.store->fail_with = "no D-Bus session bus is reachable (test)";
  for (auto source : {CredentialSourceChoice::Public, CredentialSourceChoice::WorkflowRefs, CredentialSourceChoice::Auto}) {
    CredentialListArgs args;
    args.source = source;
    auto listing = discover_credentials(world.sources(), *client, "local", world.n8n.base_url(), args);
    EXPECT_TRUE(listing.ok()) << credential_source_choice_label(source) << ": " << listing.error().message;
  }
  // With the public list gone, Auto turns to the internal list and needs the session cookie for
  // it.
  world.answer(404);
  auto reached = world.discover(CredentialSourceChoice::Auto);
  // A store that cannot be read ends the command. A cookie that is merely absent lets Auto go on
  // to the workflow references, as AutoFallbackChain shows.
  ASSERT_FALSE(reached.ok());
  EXPECT_EQ(reached.error().message, "Failed to read session cookie for `local`: no D-Bus session bus is reachable (test)");
}

TEST(CredentialDiscovery, AutoFallbackChain) {
  // The same hint ends both reasons that concern a missing cookie or browser id, so it is built
  // once with plain command text.
  const std::string hint = session_auth_hint([](CommandLine l) { return l.text(); }, "local");
  struct Case {
    const char* name;
    int public_status, rest_status;
    bool cookie, browser_id;
    std::string resolved;  // empty: the command fails
    std::string reason_or_error;
  };
  // A 401, 403 or 404 from the public list lets Auto go on; a 500 ends the command even with a
  // full session stored. Without both cookie and browser id the internal list is skipped in favour
  // of the references. A 404 from the internal list also leads there, but its 401 is an error that
  // asks for a new session.
  const Case cases[] = {
      {"404, no session", 404, 0, false, false, "workflow_references",
       "Public credential inventory was unavailable: The public credential inventory endpoint is not available.. No "
       "internal REST session auth is configured. " + hint},
      {"401, cookie only", 401, 0, true, false, "workflow_references",
       "Public credential inventory was unavailable: public says no. A session cookie is configured, but the matching "
       "browser ID is missing so the internal REST fallback cannot authenticate. " + hint},
      {"403, internal list", 403, 0, true, true, "rest_session",
       "Public credential inventory was unavailable: public says no"},
      {"401, internal 404", 401, 404, true, true, "workflow_references",
       "Public credential inventory was unavailable (public says no). Internal REST fallback was also unavailable (The "
       "internal REST credential inventory endpoint is not available.)."},
      {"401, internal 401", 401, 401, true, true, "",
       "Session credentials expired or invalid. Re-run `wflo auth session add` to update."},
      {"500", 500, 0, true, true, "", "public says no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InventoryWorld world;
    world.store_session(c.cookie, c.browser_id);
    world.answer(c.public_status, c.rest_status);
    auto listing = world.discover(CredentialSourceChoice::Auto);
    if (c.resolved.empty()) {
      ASSERT_FALSE(listing.ok());
      EXPECT_EQ(listing.error().message, c.reason_or_error);
      continue;
    }
    ASSERT_TRUE(listing.ok()) << listing.error().message;
    EXPECT_EQ(inventory_source_text(listing->resolved_source), c.resolved);
    // The reason is optional, and an absent one would not equal the text, so this also checks that
    // a reason is given.
    EXPECT_EQ(listing->fallback_reason, c.reason_or_error);
    EXPECT_EQ(listing->note, inventory_source_note(listing->resolved_source));
  }
}

TEST(CredentialDiscovery, ExplicitSourcesFailInsteadOfFallingBack) {
  struct Case {
    const char* name;
    CredentialSourceChoice source;
    bool cookie, browser_id;
    int public_status, rest_status;
    std::optional<std::string> workflow;
    std::string code, message;
  };
  // The answers that Auto recovers from are errors here. A missing endpoint and missing session
  // secrets have different codes. In the last case the server answers normally, so the usage error
  // comes from the arguments alone.
  const Case cases[] = {
      {"public 404", CredentialSourceChoice::Public, true, true, 404, 0, {}, "credential.inventory_unavailable",
       "The public credential inventory path is not available for `local`: The public credential inventory endpoint "
       "is not available."},
      {"rest 404", CredentialSourceChoice::RestSession, true, true, 0, 404, {}, "credential.inventory_unavailable",
       "The internal REST credential inventory path is not available for `local`: The internal REST credential "
       "inventory endpoint is not available."},
      {"rest, no cookie", CredentialSourceChoice::RestSession, false, false, 0, 0, {}, "auth",
       "No session cookie is configured for `local`."},
      {"rest, no browser id", CredentialSourceChoice::RestSession, true, false, 0, 0, {}, "auth",
       "No browser ID is configured for `local`."},
      {"workflow with public", CredentialSourceChoice::Public, true, true, 0, 0, "Sync", "usage",
       "The `--workflow` filter only works with `--source workflow-refs` or `--source auto`."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InventoryWorld world;
    world.store_session(c.cookie, c.browser_id);
    world.answer(c.public_status, c.rest_status);
    auto listing = world.discover(c.source, c.workflow);
    ASSERT_FALSE(listing.ok());
    EXPECT_EQ(listing.error().code, c.code);
    EXPECT_EQ(listing.error().message, c.message);
  }
  // Only a browser id stored: the cookie is what is missing.
  InventoryWorld world;
  world.store_session(false, true);
  auto listing = world.discover(CredentialSourceChoice::RestSession);
  ASSERT_FALSE(listing.ok());
  EXPECT_EQ(listing.error().message, "No session cookie is configured for `local`.");
  // The hint is a field of its own in the error, while Auto puts it at the end of the fallback
  // reason.
  EXPECT_EQ(listing.error().hint, session_auth_hint([](CommandLine l) { return l.text(); }, "local"));
}

TEST(CredentialDiscovery, WorkflowFilterGoesStraightToTheReferences) {
  InventoryWorld world;
  // The reference has an id that is not in the inventory and no name, so its row can only come
  // from the workflow.
  world.n8n.add_workflow(workflow_with("", "Other", {node_with("N", "slackApi", {{"id", "zz"}})}));
  world.n8n.clear_requests();
  auto listing = world.discover(CredentialSourceChoice::Auto, std::string("Other"));
  ASSERT_TRUE(listing.ok()) << listing.error().message;
  EXPECT_EQ(inventory_source_text(listing->resolved_source), "workflow_references");
  // The references were the first choice here and no source failed before them, so there is no
  // reason to report.
  EXPECT_FALSE(listing->fallback_reason);
  EXPECT_EQ(rows_outline(listing->rows), "slackApi/zz/-=1,1 ");
  // Neither the public nor the internal list may be asked, and both have "credentials" in their
  // path.
  for (const auto& r : world.n8n.requests()) EXPECT_EQ(r.path.find("credentials"), std::string::npos) << r.target;

  // A filter that matches no workflow is an error, not an empty listing.
  auto missing = world.discover(CredentialSourceChoice::WorkflowRefs, std::string("Nope"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No workflow matched `Nope`.");
}

}  // namespace

}  // namespace credential_inventory_test
