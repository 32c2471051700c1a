// The routes of the fake n8n; called with the server's lock held.
#pragma once
#include "support/fake_n8n.h"

// Static handlers grouped in a struct without data: whatever has to outlast one request belongs in
// the FakeN8n that each function takes by mutable reference. A handler gives its answer back as a
// FakeReply. The store_new functions take their document by value, so the caller's own object
// stays as it was and the returned Json is the one to read afterwards. The extra arguments, such
// as an id, an action or the test flag, are passed in beside the request.
struct FakeRoutes {
  static FakeReply route(FakeN8n& n8n, const FakeRequest& request);
  static Json store_new_workflow(FakeN8n& n8n, Json workflow);
  static Json store_new_execution(FakeN8n& n8n, Json execution);
  static Json store_new_credential(FakeN8n& n8n, Json credential);

  static FakeReply public_api(FakeN8n& n8n, const FakeRequest& request, const std::vector<std::string>& s);
  static FakeReply public_workflows(FakeN8n& n8n, const FakeRequest& request, const std::vector<std::string>& s);
  static FakeReply public_executions(FakeN8n& n8n, const FakeRequest& request, const std::vector<std::string>& s);
  static FakeReply public_credentials(FakeN8n& n8n, const FakeRequest& request, const std::vector<std::string>& s);
  static FakeReply list_workflows(FakeN8n& n8n, const FakeRequest& request);
  static FakeReply list_executions(FakeN8n& n8n, const FakeRequest& request);
  static FakeReply put_workflow(FakeN8n& n8n, const FakeRequest& request, const std::string& id);
  static FakeReply rest_api(FakeN8n& n8n, const FakeRequest& request, const std::vector<std::string>& s);
  static FakeReply rest_workflow_action(FakeN8n& n8n, const FakeRequest& request, const std::string& id,
                                        const std::string& action);
  static FakeReply rest_run(FakeN8n& n8n, const FakeRequest& request, const std::string& id);
  static FakeReply webhook(FakeN8n& n8n, const FakeRequest& request, const std::vector<std::string>& s, bool test);
};
