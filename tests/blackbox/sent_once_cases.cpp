// On the in-process fake behind a forwarder: a PUT whose answer is lost is not sent again over
// another client's edit, and a pull of a new workflow while its create is answered (or its answer
// lost), or a create killed on its way to the server, makes no second one. The same checks run
// against the real n8n in sent_once_real_n8n.cpp.
#include <gtest/gtest.h>

#include "support/fake_n8n.h"
#include "support/sent_once.h"

namespace sent_once_cases {

namespace {

TEST(SentOnce, ALostPutRevertsNothingAndTheRerunCompares) {
  FakeN8n server;
  expect_a_lost_put_reverts_nothing({server.base_url(), server.api_key()});
}

TEST(SentOnce, APullOfTheNewIdDuringTheCreateMakesNoSecondWorkflow) {
  FakeN8n server;
  expect_a_pull_during_the_create_makes_one_workflow({server.base_url(), server.api_key()});
}

TEST(SentOnce, ALostAnswerWhileTheNewIdIsTrackedMakesNoSecondWorkflow) {
  FakeN8n server;
  expect_a_lost_answer_while_the_new_id_is_tracked_makes_one_workflow({server.base_url(), server.api_key()});
}

TEST(SentOnce, ACreateKilledWhilePostingMakesNoSecondWorkflow) {
  FakeN8n server;
  std::chrono::milliseconds longest{0};
  expect_a_create_killed_while_posting_makes_one_workflow({server.base_url(), server.api_key()}, longest);
}

}  // namespace

}  // namespace sent_once_cases
