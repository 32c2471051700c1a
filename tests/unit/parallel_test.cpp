/*
 * Runs `for_each_index` with worker counts from zero to more than the number of items, and checks
 * that no index is lost, repeated or skipped after an exception.
 */
#include "parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace parallel_test {

namespace {

TEST(Parallel, EveryIndexRunsOnceWhateverTheWorkerCount) {
  for (std::size_t workers : {0u, 1u, 3u, 64u}) {
    for (std::size_t count : {0u, 1u, 5u, 1000u}) {
      // Calls may overlap on several threads, so the counters are atomic.
      std::vector<std::atomic<int>> calls(count);
      for_each_index(count, workers, [&](std::size_t i) { ++calls[i]; });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i], 1) << workers << " workers, index " << i;
    }
  }
}

TEST(Parallel, AThrowingCallIsThrownAgainAfterTheRestHaveRun) {
  std::atomic<int> done{0};
  EXPECT_THROW(for_each_index(100, 4,
                              [&](std::size_t i) {
                                if (i == 17) throw std::runtime_error("boom");
                                ++done;
                              }),
               std::runtime_error);
  // Index 17 throws before its increment, so 100 calls leave 99.
  EXPECT_EQ(done, 99);
}

}  // namespace

}  // namespace parallel_test
