/*
 * Counts the CPUs open to this process and spreads indexed calls over threads that draw from one
 * shared counter.
 */
#include "parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

std::size_t usable_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void for_each_index(std::size_t count, std::size_t max_workers, const std::function<void(std::size_t)>& fn) {
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&] {
    // fetch_add hands each index to exactly one thread. A throwing call does not end the loop: the
    // remaining indexes still run and only the first recorded exception is kept.
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        fn(i);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  // With count 3 and max_workers 8 this gives 3; a max_workers or count of 0 gives 1, the calling
  // thread alone.
  const std::size_t workers = std::clamp<std::size_t>(max_workers, 1, std::max<std::size_t>(count, 1));
  std::vector<std::jthread> helpers;
  helpers.reserve(workers - 1);
  for (std::size_t k = 1; k < workers; ++k) helpers.emplace_back(work);
  work();
  // Joining first lets failure be read without the lock.
  helpers.clear();  // joins
  if (failure) std::rethrow_exception(failure);
}
