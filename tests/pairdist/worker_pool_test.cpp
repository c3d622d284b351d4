// The library's kept helper threads: every index of a run exactly once, across
// repeated, concurrent and nested runs and in a forked child.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "worker_pool.h"

namespace {

using pairdist::detail::runOnThreads;

// Runs `threads` indices and returns how often each ran.
std::vector<int> countRuns(unsigned threads) {
  std::vector<std::atomic<int>> seen(threads);
  auto body = [&](unsigned t) { seen[t].fetch_add(1, std::memory_order_relaxed); };
  runOnThreads(threads, body);
  std::vector<int> counts;
  for (auto& s : seen) counts.push_back(s.load());
  return counts;
}

TEST(WorkerPool, EveryIndexRunsOnceWhateverTheCount) {
  // 300 is past what the pool keeps: those runs take fresh threads.
  for (int round = 0; round < 3; ++round)
    for (unsigned threads : {1u, 2u, 15u, 4u, 64u, 300u}) {
      const std::vector<int> counts = countRuns(threads);
      EXPECT_EQ(counts, std::vector<int>(threads, 1)) << threads << " threads, round " << round;
    }
}

TEST(WorkerPool, IndexZeroRunsOnTheCaller) {
  std::thread::id zero;
  auto body = [&](unsigned t) {
    if (t == 0) zero = std::this_thread::get_id();
  };
  runOnThreads(8, body);
  EXPECT_EQ(zero, std::this_thread::get_id());
}

TEST(WorkerPool, ConcurrentAndNestedRunsEachRunEveryIndexOnce) {
  std::atomic<int> wrong{0};
  auto caller = [&] {
    for (int r = 0; r < 20; ++r) {
      std::vector<std::atomic<int>> seen(6);
      std::atomic<int> nestedWrong{0};
      auto body = [&](unsigned t) {
        seen[t].fetch_add(1);
        if (t == 1) {  // a run started from inside a task: the pool is busy then
          const std::vector<int> inner = countRuns(5);
          if (inner != std::vector<int>(5, 1)) nestedWrong.fetch_add(1);
        }
      };
      runOnThreads(6, body);
      for (auto& s : seen) wrong += s.load() != 1;
      wrong += nestedWrong.load();
    }
  };
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c) callers.emplace_back(caller);
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
}

#if defined(__SANITIZE_THREAD__)
#define PAIRDIST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PAIRDIST_TSAN 1
#endif
#endif

TEST(WorkerPool, AForkedChildRunsWithoutTheParentsHelpers) {
#ifdef PAIRDIST_TSAN
  GTEST_SKIP() << "ThreadSanitizer does not support fork with running threads";
#endif
  EXPECT_EQ(countRuns(6), std::vector<int>(6, 1));  // the parent's pool exists
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) _exit(countRuns(6) == std::vector<int>(6, 1) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
