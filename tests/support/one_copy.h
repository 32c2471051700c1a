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

// A draft renamed while its POST is on its way (and edited under its new name, or saved there as
// editors save, by a new file renamed over it): it goes as the draft, the edit becomes the new
// workflow's local change, and no name is left whose create would make a second workflow; the
// draft's buffer saved again afterwards is a copy of the tracked file, refused as one.
void expect_a_draft_renamed_during_its_create_makes_one_workflow(const Backend& server);

// An extract or create whose gateway answered 502 after the server made it; by hand, the header
// is removed, the node renamed, the header's value changed, or (create) a node renamed. The hint's
// command, while the server cannot list, keeps the record and says so; once it lists, it names
// what the interrupted run made before the record goes.
void expect_a_record_goes_only_once_what_it_made_is_named(const Backend& server);

// A tracked file moved to a name of the user's (its sidecar left) or copied: `status` names it,
// and `workflow create` or `secret extract` (or `push` of the moved file) of it is refused before
// any request, every file as it was; renamed back as the hint says, the moved file is tracked
// again.
void expect_a_moved_or_copied_tracked_file_is_not_sent_again(const Backend& server);

// A create whose answer was lost, then a new `name` saved in the draft: the create run again as
// its hint says finds the workflow the first run posted, and the new name is the tracked file's
// local change, which a push sends.
void expect_a_draft_renamed_after_a_lost_answer_makes_one_workflow(const Backend& server);

// Files beside the draft that hold its own id: a copy holding what is posted goes with the draft;
// one with an edit of its own stays, named, and its create or extract is refused afterwards as a
// copy of the tracked file.
void expect_the_files_holding_a_drafts_id_go_with_its_create(const Backend& server);
