// Threads and progress: the output's bits do not depend on the thread count,
// progress increases to the total at a modest rate, a callback's exception
// stops the run, and the core count follows the affinity mask.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "metric_facts.h"
#include "pairdist/pairdist.h"
#include "reference.h"

namespace {

using pairdist::Metric;

const std::vector<Metric> kAllMetrics = metric_facts::allMetrics();

using metric_facts::isBoolean;
using metric_facts::takesWeights;

// Runs each metric once on one thread and holds every other thread count to those bits, so the
// one-thread result is the baseline and its correctness is not tested here.
template <class T>
void expectSameBitsForEveryThreadCount(std::size_t nobs, std::size_t nvars) {
  // Specials only where the metric defines the NaN it gives; elsewhere a NaN's
  // payload is arithmetic's, and the comparison would test the compiler.
  for (Metric m : kAllMetrics)
    for (bool weighted : {false, true}) {
      if (weighted && !takesWeights(m)) continue;
      SCOPED_TRACE(std::string(pairdist::metricName(m)) + " nobs " + std::to_string(nobs) +
                   (weighted ? " weighted" : ""));
      const bool guarded = metric_facts::nanGuarded(m);
      // The boolean test comes first, so a metric that is both boolean and NaN-guarded gets 0.4,
      // not 0.1.
      const auto x = reference::randomData<T>(nobs * nvars, static_cast<std::uint32_t>(nobs),
                                              isBoolean(m) ? 0.4
                                              : guarded    ? 0.1
                                                           : 0.0);
      pairdist::Options o;
      if (weighted) {
        // With 7 variables the weights are 0, 1.5, 2.5, 0, 4.5, 5.5, 0, so zero weights occur at
        // both ends and in the middle.
        for (std::size_t v = 0; v < nvars; ++v)
          o.weights.push_back(v % 3 == 0 ? 0.0 : 0.5 + static_cast<double>(v));
      }
      // Set for every metric, used or not: Options accepts an exponent here that
      // MetricSpec::withExponent would refuse for a metric such as cosine.
      o.exponent = 1.5;
      if (m == Metric::Mahalanobis) {  // 2 I + J: nobs may be below nvars here
        // Ones everywhere and 3 on the diagonal give eigenvalues 2 and 2 + nvars, so the matrix is
        // positive definite for any nvars. A covariance estimated from 2 observations of 7
        // variables would be singular.
        o.covariance.assign(nvars * nvars, 1.0);
        for (std::size_t v = 0; v < nvars; ++v) o.covariance[v * nvars + v] = 3;
      }
      o.threads = 1;
      const auto one = pairdist::pdist(std::span<const T>(x), nobs, nvars, m, o);
      // Without this check, runs that all returned nothing would agree with each other and pass.
      ASSERT_EQ(one.size(), pairdist::pairCount(nobs));
      // For nobs 2 there is a single pair, so each count above 1 asks for more threads than there
      // are pairs.
      for (unsigned threads : {2u, 3u, 7u, 0u, 64u}) {
        o.threads = threads;
        EXPECT_TRUE(
            reference::sameBits(pairdist::pdist(std::span<const T>(x), nobs, nvars, m, o), one))
            << threads << " threads";
      }
    }
}

TEST(Threads, EveryThreadCountGivesTheSameBitsDouble) {
  // The sizes make 1, 3, 15, 4656 and 179700 pairs, from fewer pairs than threads to enough for
  // many pieces.
  for (std::size_t nobs : {2u, 3u, 6u, 97u, 600u}) expectSameBitsForEveryThreadCount<double>(nobs, 7);
}
TEST(Threads, EveryThreadCountGivesTheSameBitsSingle) {
  for (std::size_t nobs : {2u, 3u, 6u, 97u, 600u}) expectSameBitsForEveryThreadCount<float>(nobs, 7);
}

// Large enough that the observations are prepared on several threads.
TEST(Threads, PreparationOnThreadsGivesTheSameBits) {
  const std::size_t nobs = 3000, nvars = 50;
  const auto x = reference::randomData<double>(nobs * nvars, 11, 0.05);
  for (Metric m : {Metric::Cosine, Metric::Correlation, Metric::Spearman}) {
    SCOPED_TRACE(pairdist::metricName(m));
    pairdist::Options o;
    o.threads = 1;
    // Compares the prepared observations themselves rather than distances, so a difference shows
    // even where rounding in the distance would hide it.
    const auto one = pairdist::prepare(std::span<const double>(x), nobs, nvars, m, o);
    for (unsigned threads : {2u, 7u, 0u}) {
      o.threads = threads;
      EXPECT_TRUE(reference::sameBits(
          pairdist::prepare(std::span<const double>(x), nobs, nvars, m, o).data, one.data))
          << threads << " threads";
    }
  }
}

TEST(Threads, ThreadedOutputEqualsTheReferenceLoop) {
  // A split that skipped or repeated rows would still agree with itself.
  const std::size_t nobs = 1500, nvars = 3;
  const auto x = reference::randomData<double>(nobs * nvars, 5);
  pairdist::Options o;
  o.threads = 7;
  const auto got = pairdist::pdist(std::span<const double>(x), nobs, nvars, Metric::Euclidean, o);
  // The 3 in the lambda is nvars written out; the two have to change together.
  const auto expected = reference::condensed(
      x, nobs, nvars, [](const double* a, const double* b) { return reference::euclidean(a, b, 3); });
  EXPECT_TRUE(reference::sameBits(got, expected));
}

struct Report {
  std::size_t done, total;
};

// Runs one pdist and returns its progress calls in the order they came. The vector of reports has
// no lock, because the calls are required not to overlap, and the counter in the callback checks
// just that.
std::vector<Report> progressOf(std::size_t nobs, unsigned threads) {
  const auto x = reference::randomData<double>(nobs * 2, 11);
  std::vector<Report> reports;
  std::atomic<int> inside{0};
  bool overlapped = false;
  pairdist::Options o;
  o.threads = threads;
  o.progress = [&](std::size_t done, std::size_t total) {
    // fetch_add returns the count before the addition: 0 for a call that is alone, 1 or more if
    // another has entered and not yet left.
    if (inside.fetch_add(1) != 0) overlapped = true;
    reports.push_back({done, total});
    std::this_thread::yield();  // widen the window for an overlapping call
    // Leaving is the last step, so the push and the yield both lie within the watched span.
    inside.fetch_sub(1);
  };
  pairdist::pdist(std::span<const double>(x), nobs, 2, Metric::Cityblock, o);
  EXPECT_FALSE(overlapped) << "the callback ran concurrently";
  return reports;
}

TEST(Progress, IncreasesToTheTotalWithoutOverlappingCalls) {
  for (unsigned threads : {1u, 2u, 7u}) {
    for (std::size_t nobs : {2u, 5u, 3000u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, nobs " + std::to_string(nobs));
      const std::size_t total = pairdist::pairCount(nobs);
      const auto reports = progressOf(nobs, threads);
      // An ASSERT, since back() on an empty vector is undefined.
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(reports.back().done, total);
      for (std::size_t k = 0; k < reports.size(); ++k) {
        EXPECT_EQ(reports[k].total, total);
        // The first report has no predecessor. After it the count must rise strictly, so a
        // repeated value fails as well as a falling one.
        if (k) {
          EXPECT_GT(reports[k].done, reports[k - 1].done);
        }
      }
      // Reported by pieces of rows, not by pair.
      if (nobs == 3000) {
        // 3000 observations make 4498500 pairs, so fewer than 44985 reports are allowed, and more
        // than 10 are wanted for progress to be of use.
        EXPECT_LT(reports.size() * 100, total);
        EXPECT_GT(reports.size(), 10u);
      }
    }
  }
}

TEST(Progress, NotCalledWithoutPairs) {
  // One observation and none both make zero pairs, so there is nothing to report, not even a final
  // 0 of 0.
  EXPECT_TRUE(progressOf(1, 3).empty());
  EXPECT_TRUE(progressOf(0, 3).empty());
}

TEST(Progress, AnExceptionFromTheCallbackStopsTheRunAndPropagates) {
  const std::size_t nobs = 4000;
  const auto x = reference::randomData<double>(nobs * 2, 3);
  for (unsigned threads : {1u, 4u}) {
    std::size_t calls = 0;
    pairdist::Options o;
    o.threads = threads;
    o.progress = [&](std::size_t, std::size_t) {
      // The 7998000 pairs must be cut into at least three reported pieces for this throw to be
      // reached.
      if (++calls == 3) throw std::runtime_error("cancelled");
    };
    // The exception has to surface from pdist in the caller with its type kept, on one thread and
    // on four.
    EXPECT_THROW(pairdist::pdist(std::span<const double>(x), nobs, 2, Metric::Euclidean, o),
                 std::runtime_error);
    EXPECT_EQ(calls, 3u) << threads << " threads";  // none is called after the throw
  }
}

TEST(Cancel, AFlagSetBeforeOrDuringTheRunStopsItWithItsCode) {
  const std::size_t nobs = 4000;
  const auto x = reference::randomData<double>(nobs * 2, 5);
  for (unsigned threads : {1u, 4u}) {
    for (bool during : {false, true}) {
      // Starts set for the case before the run, and clear for the case during it, where the second
      // progress call sets it.
      std::atomic<bool> cancel{!during};
      std::size_t calls = 0;
      pairdist::Options o;
      o.threads = threads;
      o.cancel = &cancel;
      o.progress = [&](std::size_t, std::size_t) {
        // The check below then allows 4 further calls, as many as the larger thread count, for
        // pieces already under way when the flag goes up.
        if (++calls == 2) cancel = true;
      };
      try {
        pairdist::pdist(std::span<const double>(x), nobs, 2, Metric::Euclidean, o);
        ADD_FAILURE() << "not cancelled, " << threads << " threads";
      } catch (const pairdist::Error& e) {
        EXPECT_EQ(e.code(), pairdist::ErrorCode::Cancelled);
      }
      // Before the run: no piece is computed. During it: the run stops
      // between pieces, long before the total is reached.
      EXPECT_LE(calls, during ? 2u + 4u : 0u) << threads << " threads";
    }
  }
}

TEST(Cancel, AnUnsetFlagChangesNothing) {
  const auto x = reference::randomData<double>(300 * 3, 6);
  std::atomic<bool> cancel{false};
  pairdist::Options o;
  o.cancel = &cancel;
  // The second call passes no Options, so its run has no flag to look at.
  EXPECT_TRUE(reference::sameBits(
      pairdist::pdist(std::span<const double>(x), 300, 3, Metric::Cityblock, o),
      pairdist::pdist(std::span<const double>(x), 300, 3, Metric::Cityblock)));
}

TEST(Cores, FollowTheAffinityMask) {
  EXPECT_GE(pairdist::availableCores(), 1u);
  cpu_set_t saved;
  // Pid 0 means the calling thread. Its mask is kept to be put back at the end.
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(pairdist::availableCores(), static_cast<unsigned>(CPU_COUNT(&saved)));
  // The mask just read has at least one CPU in it, so the search ends. CPU 0 can't be assumed,
  // since the test may itself run under a restricted mask.
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  // cpu_set_t starts uninitialised, so it is cleared before the one bit is set.
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // The count must follow the mask as it is now, so a value cached from the first call would fail.
  // An EXPECT rather than an ASSERT lets the restore below run even then.
  EXPECT_EQ(pairdist::availableCores(), 1u);
  // Puts the mask back so that later tests in this process are not held to one core.
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

}  // namespace
