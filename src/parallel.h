// Work spread over a few threads, for passes over many independent files.
#pragma once
#include <cstddef>
#include <functional>

// The number of CPUs this process may run on (its affinity mask), at least 1.
std::size_t usable_cpu_count();

// Calls fn(i) for every i in [0, count) on up to `max_workers` threads, the calling thread among
// them, and returns when every call has returned. fn must be safe to call from several threads at
// once; an exception thrown by a call is thrown again here, after the others have finished.
void for_each_index(std::size_t count, std::size_t max_workers, const std::function<void(std::size_t)>& fn);
