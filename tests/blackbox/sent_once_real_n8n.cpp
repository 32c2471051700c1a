// Against the real n8n on 127.0.0.1 (started by tests/e2e/run.sh; skipped without it), through a
// forwarder in front of it: a PUT whose answer is lost after another client saved is not sent
// again, and a pull of a new workflow while its create is answered makes no second one.
#include <gtest/gtest.h>

#include "support/real_peer.h"
#include "support/sent_once.h"

namespace {

TEST(RealN8nSentOnce, ALostPutRevertsNothingAndTheRerunCompares) {
  auto p = peer();
  if (!p) GTEST_SKIP() << "no real n8n (run tests/e2e/run.sh)";
  expect_a_lost_put_reverts_nothing({p->base_url, p->api_key});
}

TEST(RealN8nSentOnce, APullOfTheNewIdDuringTheCreateMakesNoSecondWorkflow) {
  auto p = peer();
  if (!p) GTEST_SKIP() << "no real n8n (run tests/e2e/run.sh)";
  expect_a_pull_during_the_create_makes_one_workflow({p->base_url, p->api_key});
}

}  // namespace
