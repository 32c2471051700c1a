// What another client of the same server does meanwhile, over the public API (the in-process
// fake or the real n8n on 127.0.0.1).
#pragma once
#include <string>

// DELETE /api/v1/credentials/{id}; the reply's status (0 when none came).
long delete_credential_on(const std::string& base_url, const std::string& api_key, const std::string& id);
// Makes the tag `name` (POST /api/v1/tags) and gives the workflow that tag alone (PUT
// /api/v1/workflows/{id}/tags); the status of the last reply (0 when none came).
long tag_workflow_on(const std::string& base_url, const std::string& api_key, const std::string& workflow_id,
                     const std::string& name);
