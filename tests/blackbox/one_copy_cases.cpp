// On the in-process fake behind forwarders that stand for three instances: an interrupted create
// or extract is finished on its own instance only, a copy of a tracked file or one moved away from
// its sidecar is not created or extracted again, and a draft renamed during its create, or after
// its lost answer, makes one workflow. The same checks run against the real n8n in
// one_copy_real_n8n.cpp.
#include <gtest/gtest.h>

#include "support/fake_n8n.h"
#include "support/known_by_id.h"
#include "support/one_copy.h"

namespace one_copy_cases {

namespace {

TEST(OneCopy, AnInterruptedRunIsFinishedOnItsOwnInstance) {
  FakeN8n server;
  expect_an_interrupted_run_is_finished_on_its_own_instance({server.base_url(), server.api_key()});
}

TEST(OneCopy, ACopyOfATrackedFileIsNotCreatedAgain) {
  FakeN8n server;
  expect_a_copy_of_a_tracked_file_is_not_created_again({server.base_url(), server.api_key()});
}

TEST(OneCopy, ADraftRenamedDuringItsCreateMakesOneWorkflow) {
  FakeN8n server;
  expect_a_draft_renamed_during_its_create_makes_one_workflow({server.base_url(), server.api_key()});
}

TEST(OneCopy, ARecordGoesOnlyOnceWhatItMadeIsNamed) {
  FakeN8n server;
  expect_a_record_goes_only_once_what_it_made_is_named({server.base_url(), server.api_key()});
}

TEST(OneCopy, AMovedOrCopiedTrackedFileIsNotSentAgain) {
  FakeN8n server;
  expect_a_moved_or_copied_tracked_file_is_not_sent_again({server.base_url(), server.api_key()});
}

TEST(OneCopy, ADraftRenamedAfterALostAnswerMakesOneWorkflow) {
  FakeN8n server;
  expect_a_draft_renamed_after_a_lost_answer_makes_one_workflow({server.base_url(), server.api_key()});
}

TEST(OneCopy, TheFilesHoldingADraftsIdGoWithItsCreate) {
  FakeN8n server;
  expect_the_files_holding_a_drafts_id_go_with_its_create({server.base_url(), server.api_key()});
}

TEST(OneCopy, AnExportedDraftRenamedDuringItsCreateMakesOneWorkflow) {
  FakeN8n server;
  expect_an_exported_draft_renamed_during_its_create_makes_one_workflow({server.base_url(), server.api_key()});
}

TEST(OneCopy, ADraftMovedAndRenamedAfterALostAnswerMakesOneWorkflow) {
  FakeN8n server;
  expect_a_draft_moved_and_renamed_after_a_lost_answer_makes_one_workflow({server.base_url(), server.api_key()});
}

TEST(OneCopy, AnExtractOfARenamedNodeAfterALostAnswerMakesOneCredential) {
  FakeN8n server;
  expect_an_extract_of_a_renamed_node_after_a_lost_answer_makes_one_credential({server.base_url(), server.api_key()});
}

TEST(OneCopy, ACopyWithANullIdIsCreatedAsANewWorkflow) {
  FakeN8n server;
  expect_a_copy_with_a_null_id_is_created_as_a_new_workflow({server.base_url(), server.api_key()});
}

}  // namespace

}  // namespace one_copy_cases
