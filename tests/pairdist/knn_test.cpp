// knn and radius: results equal a plain selection from the full pdist/cdist
// output (ties by index, NaN last), for every metric, both precisions and
// thread counts, on data with ties, duplicate rows and NaN; refusals,
// progress and cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pairdist/pairdist.h"

namespace {

using pairdist::ErrorCode;
using pairdist::Metric;
using pairdist::Options;

// The selection tests run each of these through all their cases; a metric left out here is not
// compared with the full matrix there.
const Metric kAllMetrics[] = {Metric::Euclidean,   Metric::SEuclidean, Metric::Cityblock,
                              Metric::Minkowski,   Metric::Chebychev,  Metric::Cosine,
                              Metric::Correlation, Metric::Spearman,   Metric::Hamming,
                              Metric::Jaccard,     Metric::Mahalanobis};

// Small integers, so that distances tie and rows repeat; a share of NaN and
// infinities, except for the estimating metrics, where one would make every
// distance NaN (that case has a test of its own).
template <class T>
std::vector<T> tiedData(std::size_t count, std::uint32_t seed, double specialShare) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(-2, 2);
  // Draws from [0, 1), so a share of 0 never picks a special value, and a share of 0.03 replaces
  // about 3 values in 100. The fixed seed makes each data set repeatable.
  std::uniform_real_distribution<double> pick(0.0, 1.0);
  const T specials[] = {std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity(),
                        -std::numeric_limits<T>::infinity()};
  std::vector<T> v(count);
  for (T& e : v) e = pick(rng) < specialShare ? specials[rng() % 3] : static_cast<T>(value(rng));
  return v;
}

// Zero for the two metrics that estimate scale or covariance from the data, 3 percent for the
// others.
double specialsFor(Metric m) {
  return m == Metric::SEuclidean || m == Metric::Mahalanobis ? 0.0 : 0.03;
}

// A distance as pdist/cdist give it; a NaN may carry another payload.
template <class T>
bool same(T a, T b) {
  // Anything but a pair of NaN must agree bit for bit, so a search that computes a distance by
  // another route and rounds differently is caught.
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The reference: row i's candidates from the full matrix, fully sorted.
template <class T>
struct Candidate {
  T d;
  std::int64_t j;
};

// Gives a total order, so the expected ranking is unique and does not hang on std::sort being
// unstable. Distances NaN at index 0 and 2 at indices 3 and 1 rank as 1, 3, 0.
template <class T>
void referenceSort(std::vector<Candidate<T>>& c) {
  std::sort(c.begin(), c.end(), [](const Candidate<T>& x, const Candidate<T>& y) {
    const bool xn = std::isnan(x.d), yn = std::isnan(y.d);
    // With one NaN the other candidate goes first; with two the lower index does. A bare < would
    // treat NaN as equal to everything, which is not a valid ordering for std::sort.
    if (xn || yn) return xn == yn ? x.j < y.j : yn;
    return x.d < y.d || (x.d == y.d && x.j < y.j);
  });
}

// Each row's candidates, ranked: the reference selection from the full
// matrix, full(i, j), the diagonal of one set skipped. Built once per data set.
template <class T, class Full>
std::vector<std::vector<Candidate<T>>> ranked(std::size_t nA, std::size_t nB, bool oneSet,
                                              Full&& full) {
  std::vector<std::vector<Candidate<T>>> rows(nA);
  // Every row is ranked in full, nB - 1 candidates for one set and nB for two, so the answer for
  // any k is simply the first k entries.
  for (std::size_t i = 0; i < nA; ++i) {
    for (std::size_t j = 0; j < nB; ++j)
      if (!oneSet || j != i) rows[i].push_back({full(i, j), static_cast<std::int64_t>(j)});
    referenceSort(rows[i]);
  }
  return rows;
}

// Compares the flat result, where row i holds entries i * k to i * k + k - 1, with the start of
// each ranked row. Each want[i] needs at least k candidates. The shape is asserted first because
// the loops index by it.
template <class T>
void expectNeighbours(const pairdist::Neighbours<T>& got,
                      const std::vector<std::vector<Candidate<T>>>& want, std::size_t k) {
  ASSERT_EQ(got.rows, want.size());
  ASSERT_EQ(got.k, k);
  ASSERT_EQ(got.distances.size(), want.size() * k);
  ASSERT_EQ(got.indices.size(), want.size() * k);
  for (std::size_t i = 0; i < want.size(); ++i)
    for (std::size_t r = 0; r < k; ++r) {
      const Candidate<T>& c = want[i][r];
      // The index is checked exactly and before the distance: among tied candidates the distances
      // agree, so only the index shows a wrong tie break.
      ASSERT_EQ(got.indices[i * k + r], c.j) << "row " << i << " rank " << r;
      ASSERT_TRUE(same(got.distances[i * k + r], c.d))
          << "row " << i << " rank " << r << ": " << got.distances[i * k + r] << " vs " << c.d;
    }
}

// The pairs within r in (i, j) order, i < j for one set.
template <class T, class Full>
pairdist::RadiusPairs<T> within(std::size_t nA, std::size_t nB, bool oneSet, double r,
                                Full&& full) {
  pairdist::RadiusPairs<T> p;
  // One set starts at i + 1, so each pair appears once and the diagonal never; two sets take every
  // column.
  for (std::size_t i = 0; i < nA; ++i)
    for (std::size_t j = oneSet ? i + 1 : 0; j < nB; ++j) {
      const T d = full(i, j);
      // The negated test drops NaN, which fails every comparison. The bound is inclusive and
      // tested in double, so a float distance is widened instead of the radius being rounded to
      // float.
      if (!(static_cast<double>(d) <= r)) continue;
      p.i.push_back(static_cast<std::int64_t>(i));
      p.j.push_back(static_cast<std::int64_t>(j));
      p.distances.push_back(d);
    }
  return p;
}

// Compares the index lists in order as well as in content, so a threaded run must still deliver
// its pairs sorted by (i, j).
template <class T>
void expectRadius(const pairdist::RadiusPairs<T>& got, const pairdist::RadiusPairs<T>& want) {
  ASSERT_EQ(got.i, want.i);
  ASSERT_EQ(got.j, want.j);
  ASSERT_EQ(got.distances.size(), want.distances.size());
  for (std::size_t n = 0; n < want.distances.size(); ++n)
    ASSERT_TRUE(same(got.distances[n], want.distances[n]))
        << "pair (" << want.i[n] << ", " << want.j[n] << ")";
}

// Radius 0 keeps only pairs at distance 0, such as repeated rows; 2.5 cuts through the middle;
// infinity keeps infinite distances too and drops NaN alone.
const double kRadii[] = {0.0, 2.5, std::numeric_limits<double>::infinity()};

// Sizes cross the row blocks and column tiles of a run (several of each at
// 1200); nvars 3 repeats rows often, nvars 0 makes every distance tie.
struct OneSetCase {
  std::size_t nobs, nvars;
  std::vector<std::size_t> ks;
};

template <class T>
void expectOneSetSelections() {
  // The ks include both ends of the valid range: 0, and nobs - 1 for 70 and 2 observations. A
  // single observation has no neighbour, so only k = 0 is allowed there.
  const OneSetCase cases[] = {
      {1200, 3, {1, 10}}, {70, 5, {0, 3, 69}}, {2, 4, {1}}, {1, 3, {0}}, {9, 0, {4}}};
  for (Metric m : kAllMetrics)
    for (const OneSetCase& c : cases) {
      // The seed depends on the case and not on the metric, so metrics with the same share of
      // specials see the same data.
      const auto x = tiedData<T>(c.nobs * c.nvars, static_cast<std::uint32_t>(c.nobs + c.nvars),
                                 specialsFor(m));
      Options o;
      o.exponent = 1.5;
      // The reference matrix is built on one thread; the searches below then run on 1, 2 and 7
      // against it.
      o.threads = 1;
      // Supplies an identity matrix: entries v divisible by nvars + 1 are the diagonal, so 0, 4, 8
      // for three variables. This applies to the cases 2 x 4 and 1 x 3. The options are new for
      // each case, so the matrix does not leak into the next.
      if (m == Metric::Mahalanobis && c.nobs <= c.nvars)  // too few rows to estimate
        for (std::size_t v = 0; v < c.nvars * c.nvars; ++v)
          o.covariance.push_back(v % (c.nvars + 1) == 0 ? 1.0 : 0.0);
      const auto d = pairdist::pdist(std::span<const T>(x), c.nobs, c.nvars, m, o);
      // The condensed form stores only i < j, so the indices are ordered first. It has no entry
      // for i == j; ranked skips the diagonal and within starts past it, so none is requested.
      auto full = [&](std::size_t i, std::size_t j) {
        return d[pairdist::condensedIndex(c.nobs, std::min(i, j), std::max(i, j))];
      };
      const auto want = ranked<T>(c.nobs, c.nobs, true, full);
      // Filled once per data set, outside the thread loop, since the expected pairs do not depend
      // on the thread count.
      std::vector<pairdist::RadiusPairs<T>> wantWithin;
      for (double r : kRadii) wantWithin.push_back(within<T>(c.nobs, c.nobs, true, r, full));
      for (unsigned threads : {1u, 2u, 7u}) {
        SCOPED_TRACE(std::string(pairdist::metricName(m)) + " nobs " + std::to_string(c.nobs) +
                     " nvars " + std::to_string(c.nvars) + " threads " + std::to_string(threads));
        o.threads = threads;
        for (std::size_t k : c.ks)
          expectNeighbours(pairdist::knn(std::span<const T>(x), c.nobs, c.nvars, k, m, o), want, k);
        for (std::size_t r = 0; r < std::size(kRadii); ++r)
          expectRadius(pairdist::radius(std::span<const T>(x), c.nobs, c.nvars, kRadii[r], m, o),
                       wantWithin[r]);
      }
    }
}

TEST(Knn, OneSetSelectsFromPdistDouble) { expectOneSetSelections<double>(); }
TEST(Knn, OneSetSelectsFromPdistSingle) { expectOneSetSelections<float>(); }

struct TwoSetCase {
  std::size_t nA, nB, nvars;
  std::vector<std::size_t> ks;
};

template <class T>
void expectTwoSetSelections() {
  // Covers one row against many, a k equal to the whole second set (1300 and 9), k = 0, and an
  // empty first set, which must give an empty result even for k = 2.
  const TwoSetCase cases[] = {
      {1, 1300, 4, {1, 1300}}, {300, 1100, 3, {5}}, {150, 9, 5, {0, 9}}, {0, 5, 2, {2}}};
  for (Metric m : kAllMetrics)
    for (const TwoSetCase& c : cases) {
      // The offsets 1 and 2 in the seeds keep the two sets of a case from being the same random
      // sequence.
      const auto a =
          tiedData<T>(c.nA * c.nvars, static_cast<std::uint32_t>(c.nA + 1), specialsFor(m));
      const auto b =
          tiedData<T>(c.nB * c.nvars, static_cast<std::uint32_t>(c.nB + 2), specialsFor(m));
      Options o;
      // An exponent below 1, unlike the 1.5 of the one-set test, so Minkowski is also tried where
      // the triangle inequality does not hold.
      o.exponent = 0.5;
      o.threads = 1;
      const auto d =
          pairdist::cdist(std::span<const T>(a), c.nA, std::span<const T>(b), c.nB, c.nvars, m, o);
      // The two-set matrix is full and stored by rows, nB entries each, so the indices need no
      // ordering.
      auto full = [&](std::size_t i, std::size_t j) { return d[i * c.nB + j]; };
      const auto want = ranked<T>(c.nA, c.nB, false, full);
      std::vector<pairdist::RadiusPairs<T>> wantWithin;
      for (double r : kRadii) wantWithin.push_back(within<T>(c.nA, c.nB, false, r, full));
      for (unsigned threads : {1u, 2u, 7u}) {
        SCOPED_TRACE(std::string(pairdist::metricName(m)) + " nA " + std::to_string(c.nA) + " nB " +
                     std::to_string(c.nB) + " threads " + std::to_string(threads));
        o.threads = threads;
        for (std::size_t k : c.ks)
          expectNeighbours(pairdist::knn(std::span<const T>(a), c.nA, std::span<const T>(b), c.nB,
                                         c.nvars, k, m, o),
                           want, k);
        for (std::size_t r = 0; r < std::size(kRadii); ++r)
          expectRadius(pairdist::radius(std::span<const T>(a), c.nA, std::span<const T>(b), c.nB,
                                        c.nvars, kRadii[r], m, o),
                       wantWithin[r]);
      }
    }
}

TEST(Knn, TwoSetsSelectFromCdistDouble) { expectTwoSetSelections<double>(); }
TEST(Knn, TwoSetsSelectFromCdistSingle) { expectTwoSetSelections<float>(); }

// One NaN in an estimated scale makes every distance NaN: the neighbours are
// then the lowest indices, none is within any radius.
TEST(Knn, AllNaNDistancesRankByIndex) {
  std::vector<double> x = tiedData<double>(40 * 3, 5, 0.0);
  // Element 7 is row 2, variable 1, since 7 = 2 * 3 + 1. Rows without any NaN of their own are
  // affected only through the estimated scale.
  x[7] = std::numeric_limits<double>::quiet_NaN();
  const auto got = pairdist::knn(std::span<const double>(x), 40, 3, 3, Metric::SEuclidean);
  for (std::size_t i = 0; i < 40; ++i) {
    std::vector<std::int64_t> want;
    // Collects the three lowest indices other than i: row 0 expects 1, 2, 3, row 1 expects 0, 2,
    // 3, and from row 3 on it is 0, 1, 2.
    for (std::int64_t j = 0; want.size() < 3; ++j)
      if (j != static_cast<std::int64_t>(i)) want.push_back(j);
    EXPECT_EQ(
        std::vector<std::int64_t>(got.indices.begin() + 3 * i, got.indices.begin() + 3 * (i + 1)),
        want)
        << "row " << i;
    for (std::size_t r = 0; r < 3; ++r) EXPECT_TRUE(std::isnan(got.distances[3 * i + r]));
  }
  // The widest possible radius, yet empty: NaN <= infinity is false.
  EXPECT_TRUE(pairdist::radius(std::span<const double>(x), 40, 3,
                               std::numeric_limits<double>::infinity(), Metric::SEuclidean)
                  .i.empty());
}

// ---- refusals ------------------------------------------------------------------

TEST(KnnRefusals, BadInputsThrowTheirCode) {
  // Twelve values fit 4 observations of 3 variables, so rows that claim 5 fail on shape, while the
  // rest of the 4 x 3 rows fail on the argument they name.
  const std::vector<double> x(12, 1.0);
  const std::span<const double> s(x);
  // Passed only to the Minkowski rows; an exponent of 0 lies just outside the accepted range.
  Options bad;
  bad.exponent = 0;
  struct Case {
    const char* what;
    // A std::function instead of a function pointer, because these lambdas capture the span, the
    // bad options and the NaN by reference.
    std::function<void()> call;
    ErrorCode code;
    const char* message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The limit on k differs by form: within one set an observation is not its own neighbour, so 4
  // observations allow 3, while two sets allow all nB. Messages for two sets must say which set is
  // at fault.
  const Case cases[] = {
      {"k above nobs - 1", [&] { pairdist::knn(s, 4, 3, 4, Metric::Euclidean); },
       ErrorCode::BadParameter, "only 3 other observations"},
      {"k above nB", [&] { pairdist::knn(s, 3, s, 3, 4, 4, Metric::Euclidean); },
       ErrorCode::BadParameter, "only 3 observations of the second set"},
      {"k on no observations",
       [&] { pairdist::knn(std::span<const double>(), 0, 3, 1, Metric::Euclidean); },
       ErrorCode::BadParameter, "only 0"},
      {"shape", [&] { pairdist::knn(s, 5, 3, 1, Metric::Euclidean); }, ErrorCode::BadShape, ""},
      {"second set shape", [&] { pairdist::knn(s, 4, s, 5, 3, 1, Metric::Euclidean); },
       ErrorCode::BadShape, "the second set"},
      {"NaN radius", [&] { pairdist::radius(s, 4, 3, nan, Metric::Euclidean); },
       ErrorCode::BadParameter, "radius is NaN"},
      {"NaN radius, two sets", [&] { pairdist::radius(s, 4, s, 4, 3, nan, Metric::Euclidean); },
       ErrorCode::BadParameter, "radius is NaN"},
      {"bad exponent", [&] { pairdist::knn(s, 4, 3, 1, Metric::Minkowski, bad); },
       ErrorCode::BadParameter, "must be positive"},
      {"bad exponent, radius",
       [&] { pairdist::radius(s, 4, s, 4, 3, 1.0, Metric::Minkowski, bad); },
       ErrorCode::BadParameter, "must be positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "accepted";
    } catch (const pairdist::Error& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// ---- progress and cancellation ---------------------------------------------------

TEST(Knn, ProgressCountsEveryCandidateToTheTotal) {
  // For 900 observations the neighbour search reports 900 * 899 = 809100 candidates and the radius
  // search half of that, 404550.
  const std::size_t n = 900, nvars = 3;
  const auto x = tiedData<double>(n * nvars, 8, 0.0);
  for (unsigned threads : {1u, 7u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    for (bool knn : {true, false}) {
      std::vector<std::size_t> done;
      std::size_t total = 0;
      Options o;
      o.threads = threads;
      // Appends to a plain vector without a lock, so the test relies on the library not
      // overlapping its progress calls, even with 7 threads.
      o.progress = [&](std::size_t d, std::size_t t) {
        if (!done.empty()) {
          // Strictly greater: a count may neither fall back nor be reported twice, whichever
          // thread finishes first.
          EXPECT_GT(d, done.back());
        }
        done.push_back(d);
        total = t;
      };
      if (knn)
        pairdist::knn(std::span<const double>(x), n, nvars, 5, Metric::Cityblock, o);
      else
        pairdist::radius(std::span<const double>(x), n, nvars, 1.0, Metric::Cityblock, o);
      // The neighbour search counts each pair once from either end; the radius search, which lists
      // i < j only, counts it once.
      const std::size_t want = knn ? n * (n - 1) : n * (n - 1) / 2;
      EXPECT_EQ(total, want);
      ASSERT_FALSE(done.empty());
      EXPECT_EQ(done.back(), want);
      // At least one report must come before the final one, otherwise a caller would see no
      // progress during the run.
      EXPECT_GT(done.size(), 1u);
    }
  }
}

TEST(Knn, CancellationStopsTheRunWithItsCode) {
  const std::size_t n = 3000, nvars = 4;
  const auto x = tiedData<double>(n * nvars, 10, 0.0);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    // Atomic because worker threads may read it while the callback sets it. Options holds only its
    // address, so it must outlive the run, and it is made anew for each thread count since it
    // stays set afterwards.
    std::atomic<bool> cancel{false};
    std::size_t last = 0;
    Options o;
    o.threads = threads;
    o.cancel = &cancel;
    // Cancels at the first report, keeping the last count seen so that the work done after the
    // request can be bounded.
    o.progress = [&](std::size_t d, std::size_t) {
      last = d;
      cancel = true;
    };
    try {
      pairdist::knn(std::span<const double>(x), n, nvars, 3, Metric::Euclidean, o);
      ADD_FAILURE() << "not cancelled";
    } catch (const pairdist::Error& e) {
      EXPECT_EQ(e.code(), ErrorCode::Cancelled) << e.what();
    }
    // The full count would be 3000 * 2999 = 8997000, so the run has to stop before reporting half
    // of it, 4498500.
    EXPECT_LT(last, n * (n - 1) / 2);
  }
}

}  // namespace

namespace {

// With weights, every neighbour's distance is the weighted pdist's of its pair
// (weighted chebychev keeps only the variables of positive weight, so the
// search must read the kept variables, not the caller's rows).
TEST(KnnWeights, NeighbourDistancesAreTheWeightedPairs) {
  // The set is small enough to ask for every neighbour of every row.
  const std::size_t nobs = 17, nvars = 5;
  const auto x = tiedData<double>(nobs * nvars, 5, 0.0);
  Options o;
  // Variables 1 and 4 have weight zero, so weighted chebychev works on 0, 2 and 3. The gap in the
  // middle matters: reading the first three columns of the original rows would give wrong
  // distances.
  o.weights = {1, 0, 2, 0.5, 0};
  for (Metric m : {Metric::Chebychev, Metric::Cityblock, Metric::Cosine, Metric::Minkowski}) {
    SCOPED_TRACE(pairdist::metricName(m));
    Options om = o;
    // An infinite exponent turns Minkowski into the largest difference, the chebychev case reached
    // through another metric name. The other metrics do not use the exponent.
    om.exponent = m == Metric::Minkowski ? std::numeric_limits<double>::infinity() : 2.0;
    const auto d = pairdist::pdist(std::span<const double>(x), nobs, nvars, m, om);
    // With k = nobs - 1 each row returns all 16 others, so the loops check 17 * 16 = 272
    // distances, each pair from both ends.
    const auto k = pairdist::knn(std::span<const double>(x), nobs, nvars, nobs - 1, m, om);
    for (std::size_t i = 0; i < nobs; ++i)
      for (std::size_t r = 0; r < nobs - 1; ++r) {
        const auto j = static_cast<std::size_t>(k.indices[i * (nobs - 1) + r]);
        // The neighbour may lie before or after i, so the pair is ordered for the condensed
        // lookup; j never equals i, as a row is not its own neighbour.
        const double want = d[pairdist::condensedIndex(nobs, std::min(i, j), std::max(i, j))];
        EXPECT_TRUE(same(k.distances[i * (nobs - 1) + r], want)) << i << " " << j;
      }
  }
}

}  // namespace
