// cdist: every pair has the bits pdist gives it on the two sets stacked, for
// every metric, precision and thread count; row strides leave the gaps alone;
// refusals leave the caller's buffer untouched; empty sets, progress and
// cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "isa.h"
#include "metric_facts.h"
#include "pairdist/pairdist.h"
#include "reference.h"

namespace {

using pairdist::ErrorCode;
using pairdist::Metric;
using pairdist::Options;

const std::vector<Metric> kAllMetrics = metric_facts::allMetrics();

using metric_facts::isBoolean;
using metric_facts::takesWeights;
// Decides how strictly same() compares NaNs for a metric.
bool guarded(Metric m) { return metric_facts::nanGuarded(m); }

// Bits equal; a NaN from arithmetic (not a marker sum) may carry any payload.
template <class T>
bool same(Metric m, T a, T b) {
  // Two NaNs match here whatever their payloads, but a NaN against a number still fails below.
  // Comparing bytes also tells -0.0 from 0.0, which == would not.
  if (!guarded(m) && std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Puts the rows of b behind those of a, so row j of b becomes observation nA + j of the result.
// Both sets must have the same number of variables.
template <class T>
std::vector<T> stack(const std::vector<T>& a, const std::vector<T>& b) {
  std::vector<T> s(a);
  s.insert(s.end(), b.begin(), b.end());
  return s;
}

// Estimated scales and covariance included: both come from the sets stacked,
// as pdist of the stack estimates them. Specials everywhere but in those two,
// where one NaN makes every distance NaN. On every instruction-set path.
template <class T>
void expectPdistBitsOnStackedSets(std::size_t nA, std::size_t nB, std::size_t nvars) {
  for (kernels::Isa isa : kernels::supportedIsas())
    for (Metric m : kAllMetrics)
      for (bool weighted : {false, true}) {
        // A metric that takes no weights runs once, unweighted.
        if (weighted && !takesWeights(m)) continue;
        ASSERT_TRUE(kernels::forceIsa(isa));
        SCOPED_TRACE(kernels::isaName(isa));
        const bool estimates = m == Metric::SEuclidean || m == Metric::Mahalanobis;
        const double specials = estimates ? 0.0 : 0.1;
        auto a = reference::randomData<T>(nA * nvars, static_cast<std::uint32_t>(nA + 7 * nvars),
                                          specials);
        auto b =
            reference::randomData<T>(nB * nvars, static_cast<std::uint32_t>(nB + 99), specials);
        if (isBoolean(m)) {  // zeros in about a third of the coordinates
          // The zeros start at 0 in a and at 1 in b, so they fall on different variables: with 7
          // variables, row 0 of a gets them at 0, 3 and 6, and row 0 of b at 1 and 4. Pairs then
          // mix zero with nonzero coordinates.
          for (std::size_t k = 0; k < a.size(); k += 3) a[k] = 0;
          for (std::size_t k = 1; k < b.size(); k += 3) b[k] = 0;
        }
        const auto x = stack(a, b);
        Options o;
        // For 7 variables the weights are 0, 0, 0.5, 0.75, 1, 0, 1.5, so some variables drop out
        // at the start and in the middle. With no variables the list stays empty.
        if (weighted)
          for (std::size_t v = 0; v < nvars; ++v)
            o.weights.push_back(v % 4 == 1 ? 0.0 : 0.25 * static_cast<double>(v));
        o.exponent = 1.5;
        o.threads = 1;
        // One single-threaded pdist run serves as the yardstick for all three thread counts, so
        // cdist must agree with it and thereby with itself.
        const auto stacked = pairdist::pdist(std::span<const T>(x), nA + nB, nvars, m, o);
        for (unsigned threads : {1u, 2u, 7u}) {
          SCOPED_TRACE(std::string(pairdist::metricName(m)) + (weighted ? " weighted" : "") +
                       " nA " + std::to_string(nA) + " nB " + std::to_string(nB) + " nvars " +
                       std::to_string(nvars) + " threads " + std::to_string(threads));
          o.threads = threads;
          const auto got =
              pairdist::cdist(std::span<const T>(a), nA, std::span<const T>(b), nB, nvars, m, o);
          ASSERT_EQ(got.size(), nA * nB);
          for (std::size_t i = 0; i < nA; ++i)
            for (std::size_t j = 0; j < nB; ++j) {
              // Only pairs across the two sets are looked up; those inside a or inside b are
              // passed over. Since i < nA <= nA + j, the smaller index always comes first. For nA
              // 37 and nB 70, pair (0, 0) is observations 0 and 37 of 107.
              const T want = stacked[pairdist::condensedIndex(nA + nB, i, nA + j)];
              ASSERT_TRUE(same(m, got[i * nB + j], want))
                  << "pair (" << i << ", " << j << "): " << got[i * nB + j] << " vs " << want;
            }
        }
      }
  kernels::forceIsa(kernels::supportedIsas().back());
}

TEST(Cdist, EveryPairHasThePdistBitsOfTheStackedSetsDouble) {
  // A single row on either side, then a wide and a tall shape. The first element spells out its
  // type so that the bare braces after it can become pairs.
  for (auto [nA, nB] : {std::pair<std::size_t, std::size_t>{1, 40}, {40, 1}, {37, 70}, {150, 9}})
    expectPdistBitsOnStackedSets<double>(nA, nB, 7);
  // Without variables there are still 33 * 20 = 660 pairs to fill.
  expectPdistBitsOnStackedSets<double>(33, 20, 0);
  // The first set has 20 observations for 40 variables, too few for a covariance of its own that
  // can be inverted; the 65 stacked ones are enough. An estimate from one set alone would show
  // here.
  expectPdistBitsOnStackedSets<double>(20, 45, 40);
}

// Repeats the shapes of the double test for float, so a shape added there belongs here too.
TEST(Cdist, EveryPairHasThePdistBitsOfTheStackedSetsSingle) {
  for (auto [nA, nB] : {std::pair<std::size_t, std::size_t>{1, 40}, {40, 1}, {37, 70}, {150, 9}})
    expectPdistBitsOnStackedSets<float>(nA, nB, 7);
  expectPdistBitsOnStackedSets<float>(33, 20, 0);
  expectPdistBitsOnStackedSets<float>(20, 45, 40);
}

// Into a caller's buffer with a row stride: each row's pairs are the
// reference loop's, the elements between rows and after the last keep their
// bits. A short first set makes the run split the second one across threads.
TEST(Cdist, StridedBufferGetsTheReferenceBitsAndNothingElse) {
  // Distances are never negative, so no result can pass for an element that was left alone.
  const double sentinel = -1234.5;
  struct Case {
    std::size_t nA, nB, stride;
  };
  // The strides leave one spare element per row, three, and none.
  for (const Case c : {Case{2, 3000, 3001}, Case{300, 17, 20}, Case{65, 65, 65}}) {
    const std::size_t nvars = 5;
    const auto a = reference::randomData<double>(c.nA * nvars, 1, 0.05);
    const auto b = reference::randomData<double>(c.nB * nvars, 2, 0.05);
    for (Metric m : {Metric::Euclidean, Metric::Hamming}) {
      for (unsigned threads : {1u, 2u, 7u}) {
        SCOPED_TRACE(std::string(pairdist::metricName(m)) + " nA " + std::to_string(c.nA) +
                     " threads " + std::to_string(threads));
        Options o;
        o.threads = threads;
        // The last row needs only nB elements, not a full stride, and three more follow it. For
        // 300 rows of 17 at stride 20 that is 299 * 20 + 17 + 3 = 6000.
        std::vector<double> out((c.nA - 1) * c.stride + c.nB + 3, sentinel);
        pairdist::cdist(std::span<const double>(a), c.nA, std::span<const double>(b), c.nB, nvars,
                        m, o, std::span<double>(out), c.stride);
        for (std::size_t e = 0; e < out.size(); ++e) {
          const std::size_t i = e / c.stride;
          const std::size_t j = e % c.stride;
          // Both conditions are needed. At stride 20, columns 17 to 19 are gaps caught by j; at
          // stride 65 there are no gaps, and the three elements after the end come out as row 65,
          // columns 0 to 2, caught only by i.
          if (i < c.nA && j < c.nB) {
            const double* ai = a.data() + i * nvars;
            const double* bj = b.data() + j * nvars;
            const double want = m == Metric::Euclidean ? reference::euclidean(ai, bj, nvars)
                                                       : reference::hamming(ai, bj, nvars);
            ASSERT_TRUE(same(m, out[e], want)) << "pair (" << i << ", " << j << ")";
          } else {
            ASSERT_EQ(out[e], sentinel) << "element " << e << " is no pair";
          }
        }
      }
    }
  }
}

// ---- refusals ------------------------------------------------------------------

struct Refusal {
  const char* what;
  Metric metric;
  std::size_t nA, nB, nvars;
  // The element counts really passed, kept apart from nA, nB and nvars so that a case can make
  // them disagree, such as 5 elements for a set of 3 by 2.
  std::size_t aSize, bSize;
  std::size_t stride, outSize;
  Options options;
  ErrorCode code;
  const char* message;  // a part of the message
};

// Most cases start from 3 by 4 observations of 2 variables, which fit with 6 and 8 elements,
// stride 4 and a buffer of 12, and spoil one thing. At stride 5 the buffer needs 2 * 5 + 4 = 14
// elements, so 13 is one short.
std::vector<Refusal> refusals() {
  auto withExponent = [](double p) {
    Options o;
    o.exponent = p;
    return o;
  };
  auto withScale = [](std::vector<double> s) {
    Options o;
    o.scale = std::move(s);
    return o;
  };
  // The matrix 1, 2, 2, 1 used below is symmetric, but its determinant is 1 - 4 = -3, so it cannot
  // be positive definite.
  auto withCov = [](std::vector<double> c) {
    Options o;
    o.covariance = std::move(c);
    return o;
  };
  // Twice this value is the maximum less one, so adding nB = 4 wraps round to 2. An unchecked size
  // would then seem to fit the buffer of 12.
  const auto big = std::numeric_limits<std::size_t>::max() / 2;
  return {
      {"first set size",
       Metric::Euclidean,
       3,
       4,
       2,
       5,
       8,
       4,
       12,
       {},
       ErrorCode::BadShape,
       "the first set"},
      {"second set size",
       Metric::Euclidean,
       3,
       4,
       2,
       6,
       9,
       4,
       12,
       {},
       ErrorCode::BadShape,
       "the second set"},
      {"stride below nB",
       Metric::Euclidean,
       3,
       4,
       2,
       6,
       8,
       3,
       12,
       {},
       ErrorCode::BadShape,
       "row stride 3"},
      {"buffer one short",
       Metric::Euclidean,
       3,
       4,
       2,
       6,
       8,
       5,
       13,
       {},
       ErrorCode::BadShape,
       "need 14"},
      {"stride overflow",
       Metric::Euclidean,
       3,
       4,
       2,
       6,
       8,
       big,
       12,
       {},
       ErrorCode::OutOfMemory,
       "larger than memory"},
      {"exponent 0", Metric::Minkowski, 3, 4, 2, 6, 8, 4, 12, withExponent(0),
       ErrorCode::BadParameter, "must be positive"},
      {"scale length", Metric::SEuclidean, 3, 4, 2, 6, 8, 4, 12, withScale({1, 2, 3}),
       ErrorCode::BadShape, "3 scales given for 2"},
      {"cov indefinite", Metric::Mahalanobis, 3, 4, 2, 6, 8, 4, 12, withCov({1, 2, 2, 1}),
       ErrorCode::BadParameter, "not positive definite"},
      // Three stacked observations of three variables: singular, though each
      // set alone would be refused for fewer observations still.
      {"stacked too few",
       Metric::Mahalanobis,
       1,
       2,
       3,
       3,
       6,
       2,
       2,
       {},
       ErrorCode::BadParameter,
       "3 observations of 3"},
      {"empty set, bad exponent", Metric::Minkowski, 0, 4, 2, 0, 8, 4, 0, withExponent(-1),
       ErrorCode::BadParameter, "must be positive"},
  };
}

// The case with an empty first set has no pair to compute, yet its exponent of -1 must still be
// refused: parameters are checked before the empty case returns.
TEST(CdistRefusals, BadInputsThrowTheirCodeAndLeaveTheBufferUntouched) {
  for (const Refusal& r : refusals()) {
    SCOPED_TRACE(r.what);
    const auto a = reference::randomData<double>(r.aSize, 3);
    const auto b = reference::randomData<double>(r.bSize, 4);
    std::vector<double> out(r.outSize, -7.0);
    try {
      pairdist::cdist(std::span<const double>(a), r.nA, std::span<const double>(b), r.nB, r.nvars,
                      r.metric, r.options, std::span<double>(out), r.stride);
      ADD_FAILURE() << "accepted";
    } catch (const pairdist::Error& e) {
      EXPECT_EQ(e.code(), r.code) << e.what();
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
    }
    // Compares the whole buffer, so a refusal that came after some distances were written would
    // fail as well.
    EXPECT_EQ(out, std::vector<double>(r.outSize, -7.0));
  }
}

TEST(CdistRefusals, TheVectorFormChecksTheSetsToo) {
  // The first set is right with 3 * 2 = 6 elements; the second has 7 where 4 * 2 = 8 are needed,
  // so only its check can fire.
  const std::vector<float> a(6, 1.0f), b(7, 2.0f);
  try {
    pairdist::cdist(std::span<const float>(a), 3, std::span<const float>(b), 4, 2,
                    Metric::Cityblock);
    ADD_FAILURE() << "accepted";
  } catch (const pairdist::Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::BadShape);
    EXPECT_NE(std::string(e.what()).find("the second set"), std::string::npos) << e.what();
  }
}

// ---- empty sets, progress, cancellation -------------------------------------------

TEST(Cdist, EmptySetsGiveNoDistancesAndNoProgress) {
  const auto x = reference::randomData<double>(12, 5);
  // Shared by all metrics and both forms, and checked once at the end.
  std::size_t calls = 0;
  Options o;
  o.progress = [&](std::size_t, std::size_t) { ++calls; };
  // Metrics that estimate scales or a covariance are included: with one set empty they must return
  // nothing rather than refuse.
  for (Metric m : kAllMetrics) {
    SCOPED_TRACE(pairdist::metricName(m));
    EXPECT_TRUE(
        pairdist::cdist(std::span<const double>(), 0, std::span<const double>(x), 4, 3, m, o)
            .empty());
    EXPECT_TRUE(
        pairdist::cdist(std::span<const double>(x), 4, std::span<const double>(), 0, 3, m, o)
            .empty());
    std::vector<double> untouched(5, -3.0);
    // A stride of 0 is accepted here because it is not below nB, which is 0 as well.
    pairdist::cdist(std::span<const double>(x), 4, std::span<const double>(), 0, 3, m, o,
                    std::span<double>(untouched), 0);
    EXPECT_EQ(untouched, std::vector<double>(5, -3.0));
  }
  EXPECT_EQ(calls, 0u);
}

TEST(Cdist, ProgressIncreasesToTheTotal) {
  const std::size_t nvars = 2;
  // A short first set with a long second one, and the reverse, so that progress is checked for
  // both ways of dividing the work.
  for (auto [nA, nB] : {std::pair<std::size_t, std::size_t>{3, 5000}, {2000, 30}}) {
    const auto a = reference::randomData<double>(nA * nvars, 8);
    const auto b = reference::randomData<double>(nB * nvars, 9);
    for (unsigned threads : {1u, 7u}) {
      SCOPED_TRACE("nA " + std::to_string(nA) + " threads " + std::to_string(threads));
      std::vector<std::size_t> done;
      Options o;
      o.threads = threads;
      const std::size_t cells = nA * nB;  // clang 14 lambdas cannot capture bindings
      // The vector is filled without a lock, so the test relies on progress calls not overlapping,
      // also with seven threads.
      o.progress = [&](std::size_t d, std::size_t total) {
        EXPECT_EQ(total, cells);
        // The first report has no predecessor. After it each count must be strictly larger, so a
        // repeated value fails too.
        if (!done.empty()) {
          EXPECT_GT(d, done.back());
        }
        done.push_back(d);
      };
      pairdist::cdist(std::span<const double>(a), nA, std::span<const double>(b), nB, nvars,
                      Metric::Cityblock, o);
      // Fatal, because back() on an empty vector is undefined.
      ASSERT_FALSE(done.empty());
      EXPECT_EQ(done.back(), nA * nB);
      EXPECT_GT(done.size(), 10u) << "reported by pieces";
    }
  }
}

TEST(Cdist, CancellationStopsTheRunWithItsCode) {
  const std::size_t nA = 3000, nB = 500, nvars = 4;
  const auto a = reference::randomData<double>(nA * nvars, 10);
  const auto b = reference::randomData<double>(nB * nvars, 11);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    // Atomic because the callback sets it while worker threads may be reading it.
    std::atomic<bool> cancel{false};
    std::size_t calls = 0;
    std::size_t last = 0;
    Options o;
    o.threads = threads;
    o.cancel = &cancel;
    o.progress = [&](std::size_t d, std::size_t) {
      last = d;
      // Set in the second report, so the run is cancelled with work already done and most of it
      // still to come.
      if (++calls == 2) cancel = true;
    };
    try {
      pairdist::cdist(std::span<const double>(a), nA, std::span<const double>(b), nB, nvars,
                      Metric::Euclidean, o);
      ADD_FAILURE() << "not cancelled";
    } catch (const pairdist::Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::Cancelled) << e.what();
    }
    // Only the pieces already running finish after the flag is seen.
    EXPECT_LT(last, nA * nB / 2);
    // Two reports up to the flag, then at most one piece per thread: 3 calls with one thread, 6
    // with four.
    EXPECT_LE(calls, 2u + threads);
  }
  // Set before the call: nothing is computed.
  std::atomic<bool> set{true};
  Options o;
  o.cancel = &set;
  // Sized exactly for nA rows at stride nB, so the shape is valid and the flag is the only reason
  // to stop.
  std::vector<double> out(nA * nB, -1.0);
  try {
    pairdist::cdist(std::span<const double>(a), nA, std::span<const double>(b), nB, nvars,
                    Metric::Euclidean, o, std::span<double>(out), nB);
    ADD_FAILURE() << "not cancelled";
  } catch (const pairdist::Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::Cancelled);
  }
  // No element may have changed, which shows that the flag is looked at before the first piece and
  // not only between pieces.
  EXPECT_EQ(out, std::vector<double>(nA * nB, -1.0));
}

}  // namespace
