// Against the real n8n on 127.0.0.1 (started by tests/e2e/run.sh; skipped without it), through a
// forwarder in front of it: a PUT whose answer is lost after another client saved is not sent
// again, and a pull of a new workflow while its create is answered (or its answer lost), or a
// create killed on its way to the server, makes no second one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "support/real_peer.h"
#include "support/sent_once.h"

namespace sent_once_real_n8n {

namespace {

TEST(RealN8nSentOnce, ALostPutRevertsNothingAndTheRerunCompares) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  expect_a_lost_put_reverts_nothing({p->base_url, p->api_key});
}

TEST(RealN8nSentOnce, APullOfTheNewIdDuringTheCreateMakesNoSecondWorkflow) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  expect_a_pull_during_the_create_makes_one_workflow({p->base_url, p->api_key});
}

TEST(RealN8nSentOnce, ALostAnswerWhileTheNewIdIsTrackedMakesNoSecondWorkflow) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  expect_a_lost_answer_while_the_new_id_is_tracked_makes_one_workflow({p->base_url, p->api_key});
}

// The re-run's wait is printed: how long the real server takes to show a create it was sent late.
TEST(RealN8nSentOnce, ACreateKilledWhilePostingMakesNoSecondWorkflow) {
  auto p = peer();
  if (!p) PEER_ABSENT("no real n8n (run tests/e2e/run.sh)");
  std::chrono::milliseconds longest{0};
  expect_a_create_killed_while_posting_makes_one_workflow({p->base_url, p->api_key}, longest);
  std::printf("longest re-run after a kill: %lld ms\n", static_cast<long long>(longest.count()));
}

}  // namespace

}  // namespace sent_once_real_n8n
