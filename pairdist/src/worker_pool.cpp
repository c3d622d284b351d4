// The pool behind runOnThreads: one run at a time; each helper sleeps on its
// own ticket, so a run wakes only the helpers it uses, and the task is
// written only while no helper runs one.
#include "worker_pool.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace pairdist::detail {
namespace {

// More helpers than this in one run are fresh threads, not kept ones.
constexpr unsigned kMaxPooled = 256;

// Indices first ... threads - 1 on threads started for them and joined at the
// end, index 0 on the caller meanwhile; indices whose thread cannot be
// started run on the caller afterwards. For what the pool cannot take.
void runFresh(unsigned first, unsigned threads, ThreadTask task) {
  std::vector<std::jthread> helpers;
  unsigned t = first;
  try {
    helpers.reserve(threads - first);
    for (; t < threads; ++t) helpers.emplace_back([task, t] { task.call(task.context, t); });
  } catch (const std::exception&) {
    // std::system_error or std::bad_alloc: the caller runs the rest itself.
  }
  task.call(task.context, 0);
  for (; t < threads; ++t) task.call(task.context, t);
}  // joins the helpers

class Pool {
 public:
  // Runs indices 1 ... threads - 1 (when the pool takes the run; false when it
  // is busy or belongs to the parent of a forked process) and index 0 here.
  bool run(unsigned threads, ThreadTask task) {
    if (getpid() != owner_ || threads - 1 > kMaxPooled) return false;
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true, std::memory_order_acquire)) return false;
    const unsigned pooled = grow(threads - 1);
    task_ = task;
    remaining_.store(pooled, std::memory_order_relaxed);
    for (unsigned w = 0; w < pooled; ++w) {
      Helper& h = *helpers_[w];
      h.ticket.fetch_add(1, std::memory_order_release);
      h.ticket.notify_one();
    }
    // Indices no helper could be kept for get fresh threads, if any start.
    runFresh(pooled + 1, threads, task);
    for (unsigned left; (left = remaining_.load(std::memory_order_acquire)) != 0;)
      remaining_.wait(left, std::memory_order_acquire);
    busy_.store(false, std::memory_order_release);
    return true;
  }

 private:
  struct Helper {
    std::atomic<std::uint32_t> ticket{0};
    std::thread thread;
  };

  // Helpers up to `wanted`; fewer when no more threads can be started.
  unsigned grow(unsigned wanted) {
    // Room first: once a helper's thread runs, no push_back may throw and
    // free the Helper it serves.
    try {
      helpers_.reserve(wanted);
    } catch (const std::exception&) {
      return std::min<unsigned>(wanted, static_cast<unsigned>(helpers_.size()));
    }
    while (helpers_.size() < wanted) {
      try {
        auto h = std::make_unique<Helper>();
        const unsigned index = static_cast<unsigned>(helpers_.size()) + 1;
        Helper* self = h.get();
        h->thread = std::thread([this, self, index] { serve(*self, index); });
        h->thread.detach();  // kept for the life of the process
        helpers_.push_back(std::move(h));
      } catch (const std::exception&) {
        break;  // std::system_error (no more threads) or std::bad_alloc
      }
    }
    return std::min<unsigned>(wanted, static_cast<unsigned>(helpers_.size()));
  }

  void serve(Helper& h, unsigned index) {
    std::uint32_t seen = 0;
    for (;;) {
      h.ticket.wait(seen, std::memory_order_acquire);
      seen = h.ticket.load(std::memory_order_acquire);
      task_.call(task_.context, index);
      if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) remaining_.notify_one();
    }
  }

  const pid_t owner_ = getpid();
  std::atomic<bool> busy_{false};
  std::vector<std::unique_ptr<Helper>> helpers_;  // only the running caller touches it
  ThreadTask task_{};
  std::atomic<unsigned> remaining_{0};
};

Pool& pool() {
  // Never destroyed: its helpers sleep until the process ends, and no exit
  // path has to wake and join them.
  static Pool* const p = new Pool;
  return *p;
}

}  // namespace

void runOnThreads(unsigned threads, ThreadTask task) {
  if (threads <= 1) {
    task.call(task.context, 0);
    return;
  }
  if (!pool().run(threads, task)) runFresh(1, threads, task);
}

}  // namespace pairdist::detail
