// Work spread over a few threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tavo::packer {

// Runs work on the caller's thread and on up to threads - 1 more, and
// returns once every run has. Where the system gives fewer threads, fewer
// run; work must not depend on how many.
template <typename Work>
void RunOnThreads(unsigned threads, Work work) {
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads do the same work, only later
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

// Calls work(i) once for each i in [0, count), on up to `threads` threads
// (the caller's among them), taking the items in order as threads come
// free. The first exception a call throws is rethrown once all have
// stopped; items not yet started are then left out.
template <typename Work>
void ForEachIndex(std::size_t count, unsigned threads, Work work) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failureMutex;
  auto run = [&] {
    for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;) {
      try {
        work(i);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure) failure = std::current_exception();
        failed = true;
      }
    }
  };
  RunOnThreads(static_cast<unsigned>(std::min<std::size_t>(threads, count)), run);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tavo::packer
