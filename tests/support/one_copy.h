// Checks that a create or an extract never makes a second copy, run through forwarders on
// 127.0.0.1 in front of one server (the in-process fake, or the real n8n that tests/e2e/run.sh
// started): each forwarder stands for an instance of the repository (`local`, the default;
// `cut`; `peer`) and counts what reaches it.
#pragma once
#include "support/sent_once.h"

// A create and an extract whose answers were lost on `cut`, run again without --instance and
// with --instance peer: refused before any request, the record and the file as they were; the
// refusal's hint, pasted, finishes on `cut` with one workflow or credential.
void expect_an_interrupted_run_is_finished_on_its_own_instance(const Backend& server);

// A pull moves a renamed workflow's file to its new name and an editor writes the old name back:
// `status` names that file a copy, `push` of it says so, and `workflow create` of it is refused
// before any request; the same copy taken to another instance is created there.
void expect_a_copy_of_a_tracked_file_is_not_created_again(const Backend& server);

// A draft renamed while its POST is on its way (and, in one case, edited under its new name):
// it goes as the draft, the edit becomes the new workflow's local change, and no name is left
// whose create would make a second workflow.
void expect_a_draft_renamed_during_its_create_makes_one_workflow(const Backend& server);
