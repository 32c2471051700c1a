// Checks that a draft and a node are known by their own ids, not by the names a user edits, run
// through forwarders on 127.0.0.1 in front of one server (the in-process fake, or the real n8n
// that tests/e2e/run.sh started), as one_copy.h's checks are.
#pragma once
#include "support/sent_once.h"

// A draft that kept an exported workflow's id, renamed while its POST is on its way and then
// saved there as editors save (a new file renamed over the name, so the file is another), or a
// copy of it beside: one workflow, no file left whose create would make a second; the editor's
// buffer saved again afterwards is a copy of the tracked file, refused as one.
void expect_an_exported_draft_renamed_during_its_create_makes_one_workflow(const Backend& server);

// A create whose answer was lost, then the draft moved to another name and given a new `name`
// (a `draft-…` id and an exported one): the create of the moved file finds the workflow the
// first run made, posts nothing, and the new name is the tracked file's local change.
void expect_a_draft_moved_and_renamed_after_a_lost_answer_makes_one_workflow(const Backend& server);

// An extract whose answer was lost, then its node renamed: the extract of the node under its new
// name finds the credential the first run made and posts nothing.
void expect_an_extract_of_a_renamed_node_after_a_lost_answer_makes_one_credential(const Backend& server);

// A refused create's hint says what works: a copy of a tracked file, a copy of a draft created
// since, and a copy moved out of the workflow folder as a walk's "tracked by 2 files" says, each
// with its `id` set to null as the hint says, is created as a new workflow.
void expect_a_copy_with_a_null_id_is_created_as_a_new_workflow(const Backend& server);
