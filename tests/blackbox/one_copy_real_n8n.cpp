// Against the real n8n on 127.0.0.1 (started by tests/e2e/run.sh; skipped without it, failed under CI), through
// forwarders in front of it that stand for three instances: an interrupted create or extract is
// finished on its own instance only, a copy of a tracked file or one moved away from its sidecar
// is not created or extracted again, and a draft renamed during its create, or after its lost
// answer, makes one workflow.
#include <gtest/gtest.h>

#include "support/known_by_id.h"
#include "support/one_copy.h"
#include "support/real_peer.h"

namespace one_copy_real_n8n {

namespace {

TEST(RealN8nOneCopy, AnInterruptedRunIsFinishedOnItsOwnInstance) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  expect_an_interrupted_run_is_finished_on_its_own_instance({p->base_url, p->api_key});
}

TEST(RealN8nOneCopy, ACopyOfATrackedFileIsNotCreatedAgain) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  expect_a_copy_of_a_tracked_file_is_not_created_again({p->base_url, p->api_key});
}

TEST(RealN8nOneCopy, ADraftRenamedDuringItsCreateMakesOneWorkflow) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  expect_a_draft_renamed_during_its_create_makes_one_workflow({p->base_url, p->api_key});
}

TEST(RealN8nOneCopy, ARecordGoesOnlyOnceWhatItMadeIsNamed) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  expect_a_record_goes_only_once_what_it_made_is_named({p->base_url, p->api_key});
}

TEST(RealN8nOneCopy, AMovedOrCopiedTrackedFileIsNotSentAgain) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  expect_a_moved_or_copied_tracked_file_is_not_sent_again({p->base_url, p->api_key});
}

TEST(RealN8nOneCopy, ADraftRenamedAfterALostAnswerMakesOneWorkflow) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  expect_a_draft_renamed_after_a_lost_answer_makes_one_workflow({p->base_url, p->api_key});
}

TEST(RealN8nOneCopy, TheFilesHoldingADraftsIdGoWithItsCreate) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  expect_the_files_holding_a_drafts_id_go_with_its_create({p->base_url, p->api_key});
}

TEST(RealN8nOneCopy, AnExportedDraftRenamedDuringItsCreateMakesOneWorkflow) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  expect_an_exported_draft_renamed_during_its_create_makes_one_workflow({p->base_url, p->api_key});
}

TEST(RealN8nOneCopy, ADraftMovedAndRenamedAfterALostAnswerMakesOneWorkflow) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  expect_a_draft_moved_and_renamed_after_a_lost_answer_makes_one_workflow({p->base_url, p->api_key});
}

TEST(RealN8nOneCopy, AnExtractOfARenamedNodeAfterALostAnswerMakesOneCredential) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  expect_an_extract_of_a_renamed_node_after_a_lost_answer_makes_one_credential({p->base_url, p->api_key});
}

TEST(RealN8nOneCopy, ACopyWithANullIdIsCreatedAsANewWorkflow) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  expect_a_copy_with_a_null_id_is_created_as_a_new_workflow({p->base_url, p->api_key});
}

}  // namespace

}  // namespace one_copy_real_n8n
