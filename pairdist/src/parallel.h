// Independent work over 0 ... count - 1 spread over threads in contiguous
// blocks; each index is handled exactly once, by the same code whatever the
// thread count, so results do not depend on it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>

#include "worker_pool.h"

namespace pairdist::detail {

/// Threads worth starting for `work` units when each thread should get at
/// least `perThread` of them, since starting one costs tens of microseconds:
/// between 1 and `wanted`.
inline unsigned threadsFor(std::size_t work, std::size_t perThread, unsigned wanted) {
  const std::size_t useful = std::max<std::size_t>(1, work / std::max<std::size_t>(perThread, 1));
  return static_cast<unsigned>(std::min<std::size_t>(useful, std::max(wanted, 1u)));
}

/// Calls body(begin, end) over blocks covering [0, count) on up to `threads`
/// threads (the caller's among them); rethrows the first exception a block threw.
template <class Body>
void parallelFor(std::size_t count, unsigned threads, Body&& body) {
  const std::size_t blocks = std::min<std::size_t>(std::max(threads, 1u), count);
  if (blocks <= 1) {
    if (count > 0) body(std::size_t{0}, count);
    return;
  }
  std::mutex failureMutex;
  std::exception_ptr failure;
  auto block = [&](std::size_t b) {
    try {
      body(count * b / blocks, count * (b + 1) / blocks);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failureMutex);
      if (!failure) failure = std::current_exception();
    }
  };
  auto onThread = [&](unsigned t) { block(t); };
  runOnThreads(static_cast<unsigned>(blocks), onThread);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace pairdist::detail
