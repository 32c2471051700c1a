// The workflows made from drafts. A draft carries an id of its own (a "draft-…" id, or the id an
// exported workflow kept from its source) until its create replaces it with the server's; a file
// that still holds that id once the create is done (an editor's save of the old buffer, a copy
// taken during the create) is a copy of the new workflow's file, and creating it again would
// make a second workflow. The record of each create lives under <root>/.n8n/created/, one file
// per draft id, the instances it was created on in it.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "fsutil.h"

// Notes that the draft `draft_id` became workflow `workflow_id` on `instance`. The error is the
// system's text; an empty id is no error and writes nothing.
TextStatus note_created_draft(const std::filesystem::path& root, std::string_view draft_id, std::string_view instance,
                              std::string_view workflow_id);

// The workflows made from the draft `draft_id`, by instance (none when it was never created).
std::map<std::string, std::string> workflows_created_from(const std::filesystem::path& root, std::string_view draft_id);
