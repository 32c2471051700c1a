// Checks that a create or an extract never makes a second copy, run through forwarders on
// 127.0.0.1 in front of one server (the in-process fake, or the real n8n that tests/e2e/run.sh
// started): each forwarder stands for an instance of the repository (`local`, the default;
// `cut`; `peer`) and counts what reaches it.
#pragma once
#include "support/sent_once.h"

// A create and an extract whose answers were lost on `cut`, run again without --instance and
// with --instance peer (an extract also under another --name): refused before any request, the
// record and the file as they were; the refusal's hint, pasted, finishes on `cut` with one
// workflow or credential. An extract run again on `cut` under another --name is the same run,
// finished with the credential already made.
void expect_an_interrupted_run_is_finished_on_its_own_instance(const Backend& server);

// A pull moves a renamed workflow's file to its new name and an editor writes the old name back:
// `status` names that file a copy, `push` of it says so, and `workflow create` of it is refused
// before any request; the same copy taken to another instance is created there.
void expect_a_copy_of_a_tracked_file_is_not_created_again(const Backend& server);

// A draft renamed while its POST is on its way (and, in one case, edited under its new name):
// it goes as the draft, the edit becomes the new workflow's local change, and no name is left
// whose create would make a second workflow.
void expect_a_draft_renamed_during_its_create_makes_one_workflow(const Backend& server);

// An extract or create whose gateway answered 502 after the server made it; by hand, the header
// is removed, the node renamed, the header's value changed, or (create) a node renamed. The hint's
// command, while the server cannot list, keeps the record and says so; once it lists, it names
// what the interrupted run made before the record goes.
void expect_a_record_goes_only_once_what_it_made_is_named(const Backend& server);
