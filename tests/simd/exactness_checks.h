// The exactness checks of a vector path against the plain reference loops,
// shared by the paths the CPU runs (reached through the dispatch) and by
// emulated ones (called directly): every metric the path has, both precisions,
// bit for bit, over sizes around every lane width, block and coordinate chunk,
// on data with NaN, +-inf, +-0, subnormals and repeated values; the range form
// over random splits and short ranges, and no write outside a range's pairs.
//
// A path is any type with `bool covers(Metric) const` (whether it has that
// metric), `template <class T> void run(Metric, const Problem<T>&, RowRange,
// T* out) const` (one range of it into out) and `template <class T> void
// cross(Metric, const Problem<T>&, std::size_t nA, RowRange, T* out,
// std::size_t stride) const` (the cross form of the problem's first nA
// observations against the rest, for one range of the first set).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernels.h"
#include "metric_table.h"
#include "reference.h"

namespace exactness {

using kernels::RowRange;

using Metric = kernels::MetricId;

inline const std::vector<Metric> kMetrics = kernels::moduleKernelMetrics();

inline const char* metricName(Metric m) { return kernels::metricRow(m).names[0]; }

// One input set: observations, and every metric's parameter.
template <class T>
struct Problem {
  std::size_t nobs = 0;
  std::size_t nvars = 0;
  std::vector<T> x;
  std::vector<T> weights;
  std::vector<T> factor;  // upper triangle random, below it NaN (never read)
  std::vector<T> markers;
  T exponent = 3;
};

// A quiet NaN whose low fraction bits hold payload.
template <class T>
T nanWithPayload(unsigned payload) {
  if constexpr (sizeof(T) == 8)
    return std::bit_cast<T>(std::uint64_t{0x7FF8000000000000} | payload);
  else
    return std::bit_cast<T>(std::uint32_t{0x7FC00000} | payload);
}

template <class T>
std::vector<T> specialValues() {
  using L = std::numeric_limits<T>;
  // NaNs of both signs and different payloads, one signalling: which one a
  // pair of marked observations gets shows in its bits.
  return {L::quiet_NaN(),   -L::quiet_NaN(),  L::signaling_NaN(), -nanWithPayload<T>(5),
          L::infinity(),    -L::infinity(),   T{0},               -T{0},
          L::denorm_min(),  -L::denorm_min(), L::min(),           L::max(),
          T{1}};
}

// kind 0: continuous values with a few specials in about a third of the
// observations; kind 1: a handful of discrete values (so equal coordinates and
// zeros are common), the same specials.
template <class T>
Problem<T> makeProblem(std::size_t nobs, std::size_t nvars, int kind, std::size_t seedValue) {
  // Callers derive seeds from sizes; any 32 bits of them will do.
  const auto seed = static_cast<std::uint32_t>(seedValue);
  Problem<T> pr;
  pr.nobs = nobs;
  pr.nvars = nvars;
  std::mt19937 rng(seed);
  if (kind == 0) {
    pr.x = reference::randomData<T>(nobs * nvars, seed);
  } else {
    const T values[] = {T{0}, -T{0}, T{1}, T{2}, T{-1}, T{0.5}};
    pr.x.resize(nobs * nvars);
    for (T& v : pr.x) v = values[rng() % 6];
  }
  const std::vector<T> specials = specialValues<T>();
  for (std::size_t j = 0; j < nobs && nvars > 0; ++j) {
    if (rng() % 3 != 0) continue;
    const int count = 1 + static_cast<int>(rng() % 2);
    for (int c = 0; c < count; ++c)
      pr.x[j * nvars + rng() % nvars] = specials[rng() % specials.size()];
  }
  pr.weights = reference::randomData<T>(nvars, seed + 1);
  for (T& w : pr.weights) w = std::fabs(w);
  if (nvars > 2) pr.weights[1] = 0;
  pr.factor.assign(nvars * nvars, std::numeric_limits<T>::quiet_NaN());
  const std::vector<T> upper = reference::randomData<T>(nvars * nvars, seed + 2);
  for (std::size_t c = 0; c < nvars; ++c)
    for (std::size_t r = 0; r <= c; ++r) pr.factor[r + c * nvars] = upper[r + c * nvars];
  pr.markers.assign(nobs, T{0});
  kernels::fillNaNMarkers(pr.x.data(), nobs, nvars, pr.markers.data());
  return pr;
}

// The reference distance of observations a (first) and b under the problem's
// parameters.
template <class T>
T referencePair(Metric m, const Problem<T>& pr, const T* a, const T* b) {
  const std::size_t n = pr.nvars;
  switch (m) {
    case Metric::Euclidean:
      return reference::euclidean(a, b, n);
    case Metric::SEuclidean:
      return reference::seuclidean(a, b, n, pr.weights.data());
    case Metric::Cityblock:
      return reference::cityblock(a, b, n);
    case Metric::Minkowski:
      return reference::minkowski(a, b, n, pr.exponent);
    case Metric::Cosine:
      return reference::oneMinusDot(a, b, n);
    case Metric::Hamming:
      return reference::hamming(a, b, n);
    case Metric::Jaccard:
      return reference::jaccard(a, b, n);
    case Metric::Chebychev:
      return reference::chebychev(a, b, n);
    case Metric::Mahalanobis:
      return reference::mahalanobis(a, b, n, pr.factor.data());
    default:
      ADD_FAILURE() << "no reference for " << kernels::metricRow(m).names[0];
  }
  return T{0};
}

template <class T>
std::vector<T> expected(Metric m, const Problem<T>& pr) {
  return reference::condensed<T>(
      pr.x, pr.nobs, pr.nvars, [&](const T* a, const T* b) { return referencePair(m, pr, a, b); });
}

// Only the NaN-guarded metrics fix which NaN a pair gets (a marker sum or the
// Jaccard constant); elsewhere a NaN comes out of arithmetic on NaNs, whose
// sign and payload follow the operand order a compiler picked.
inline bool nanBitsDefined(Metric m) { return kernels::metricRow(m).nanGuarded(); }

template <class T>
bool sameResult(Metric m, T got, T want) {
  if (!nanBitsDefined(m) && std::isnan(got) && std::isnan(want)) return true;
  return std::memcmp(&got, &want, sizeof(T)) == 0;
}

// "none" when equal; otherwise where and how they first differ.
template <class T>
std::string firstDifference(Metric m, const std::vector<T>& got, const std::vector<T>& want,
                            std::size_t from = 0, std::size_t to = SIZE_MAX) {
  if (got.size() != want.size())
    return "size " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
  for (std::size_t e = from; e < got.size() && e < to; ++e) {
    if (!sameResult(m, got[e], want[e]))
      return "element " + std::to_string(e) + ": " + std::to_string(got[e]) + " vs " +
             std::to_string(want[e]);
  }
  return "none";
}

// The Mahalanobis scratch of one range call, NaN-filled: garbage in it must
// not matter. Empty for the other metrics.
template <class T>
std::vector<T> scratchFor(Metric m, std::size_t nvars) {
  return std::vector<T>(
      kernels::metricRow(m).needsScratch() ? kernels::mahalanobisScratchSize(nvars) : 0,
      std::numeric_limits<T>::quiet_NaN());
}

// The table's call of a range kernel on the problem: its parameter the
// problem's weights (seuclidean) or factor (mahalanobis).
template <class T>
const T* parameterOf(Metric m, const Problem<T>& pr) {
  const kernels::Param kind = kernels::metricRow(m).param;
  return kind == kernels::Param::Scales       ? pr.weights.data()
         : kind == kernels::Param::Covariance ? pr.factor.data()
                                              : nullptr;
}
template <class T>
kernels::RowsCall<T> rowsCall(Metric m, const Problem<T>& pr, RowRange rows, T* out, T* scratch) {
  return {
      pr.x.data(), pr.nobs, pr.nvars, parameterOf(m, pr), pr.exponent, pr.markers.data(), nullptr,
      scratch,     rows,    out};
}
// The cross call of the problem's first nA observations against the rest.
template <class T>
kernels::CrossCall<T> crossCall(Metric m, const Problem<T>& pr, std::size_t nA, RowRange rows,
                                T* out, std::size_t stride, T* scratch) {
  const kernels::CrossSets<T> sets{
      pr.x.data(), nA, pr.x.data() + nA * pr.nvars, pr.nobs - nA, pr.nvars, out, stride};
  const kernels::CrossMarkers<T> markers{pr.markers.data(), pr.markers.data() + nA};
  return {sets, parameterOf(m, pr), pr.exponent, markers, nullptr, nullptr, scratch, rows};
}

inline constexpr std::size_t kNvars[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 33, 67};
// Around every lane width (4, 8, 16) and row group (8 .. 64 rows): partial
// lane blocks, one to four blocks of a group, a full group and the next.
inline constexpr std::size_t kNobs[] = {0,  1,  2,  3,  4,  5,  7,  8,  9,
                                        15, 16, 17, 19, 33, 37, 41, 65, 70};

template <class T, class Path>
void checkAllSizes(const Path& path, Metric m) {
  std::uint32_t seed = 1000;
  for (int kind = 0; kind < 2; ++kind)
    for (std::size_t nvars : kNvars)
      for (std::size_t nobs : kNobs) {
        // Minkowski and Mahalanobis are costly in the reference; fewer sizes.
        if ((m == Metric::Minkowski || m == Metric::Mahalanobis) && nobs > 37 && nvars > 17)
          continue;
        const Problem<T> pr = makeProblem<T>(nobs, nvars, kind, ++seed);
        const std::vector<T> want = expected(m, pr);
        std::vector<T> got(want.size(), T{-7});
        path.run(m, pr, RowRange{0, nobs}, got.data());
        ASSERT_EQ(firstDifference(m, got, want), "none")
            << metricName(m) << " nobs " << nobs << " nvars " << nvars << " kind " << kind;
      }
}

// Every metric the path has, in T.
template <class T, class Path>
void checkEveryMetric(const Path& path) {
  for (Metric m : kMetrics)
    if (path.covers(m)) checkAllSizes<T>(path, m);
}

// Coordinates past one panel chunk (up to 512 per chunk on these paths) take
// the chunked walk; with 257 of them, 300 rows span more than one
// accumulator tile (256 second observations).
template <class T, class Path>
void checkLongObservations(const Path& path) {
  for (Metric m : kMetrics) {
    if (m == Metric::Mahalanobis || m == Metric::Minkowski || !path.covers(m)) continue;
    for (std::size_t nvars : {257u, 600u, 1100u}) {
      const std::size_t nobs = nvars == 257 ? 300 : 70;
      const Problem<T> pr = makeProblem<T>(nobs, nvars, static_cast<int>(nvars % 2), 77 + nvars);
      const std::vector<T> want = expected(m, pr);
      std::vector<T> got(want.size(), T{-7});
      path.run(m, pr, RowRange{0, pr.nobs}, got.data());
      ASSERT_EQ(firstDifference(m, got, want), "none") << metricName(m) << " nvars " << nvars;
      // A range that starts inside a tile.
      std::vector<T> part(want.size(), T{-7});
      path.run(m, pr, RowRange{5, 41}, part.data());
      const std::size_t from = kernels::condensedOffset(pr.nobs, 5);
      const std::size_t to = kernels::condensedOffset(pr.nobs, 41);
      ASSERT_EQ(firstDifference(m, part, want, from, to), "none")
          << metricName(m) << " nvars " << nvars << " rows [5, 41)";
    }
  }
  // Several full row groups on every path (up to 64 float lanes each), whole
  // and in ranges that start inside a group; nothing outside a range is
  // written.
  for (Metric m : kMetrics) {
    if (m == Metric::Mahalanobis || m == Metric::Minkowski || !path.covers(m)) continue;
    for (std::size_t nvars : {5u, 600u}) {
      const Problem<T> pr = makeProblem<T>(200, nvars, static_cast<int>(nvars % 2), 31 + nvars);
      const std::vector<T> want = expected(m, pr);
      for (const RowRange rows : {RowRange{0, 200}, RowRange{3, 131}, RowRange{40, 110}}) {
        std::vector<T> got(want.size(), T{-7});
        path.run(m, pr, rows, got.data());
        const std::size_t from = kernels::condensedOffset(pr.nobs, rows.begin);
        const std::size_t to = kernels::condensedOffset(pr.nobs, rows.end);
        ASSERT_EQ(firstDifference(m, got, want, from, to), "none")
            << metricName(m) << " nobs 200 nvars " << nvars << " rows [" << rows.begin << ", "
            << rows.end << ")";
        for (std::size_t e = 0; e < got.size(); ++e)
          if (e < from || e >= to) {
            ASSERT_EQ(got[e], T{-7}) << metricName(m) << " wrote " << e;
          }
      }
    }
  }
  // Mahalanobis and Minkowski once with many coordinates.
  for (Metric m : {Metric::Mahalanobis, Metric::Minkowski}) {
    if (!path.covers(m)) continue;
    const Problem<T> pr = makeProblem<T>(41, 130, 0, 5);
    const std::vector<T> want = expected(m, pr);
    std::vector<T> got(want.size(), T{-7});
    path.run(m, pr, RowRange{0, pr.nobs}, got.data());
    ASSERT_EQ(firstDifference(m, got, want), "none") << metricName(m);
  }
}

// A signalling NaN no kernel produces.
template <class T>
T sentinelValue() {
  if constexpr (sizeof(T) == 8)
    return std::bit_cast<T>(std::uint64_t{0x7ff4deadbeef0001});
  else
    return std::bit_cast<T>(std::uint32_t{0x7fa0dead});
}

// Random splits of the rows, each range run on its own into one output: the
// same bits as the whole walk, and a lone range writes exactly its own pairs.
template <class T, class Path>
void checkSplits(const Path& path) {
  std::mt19937 rng(99);
  for (Metric m : kMetrics) {
    for (std::size_t nobs : {2u, 9u, 37u, 70u}) {
      const Problem<T> pr = makeProblem<T>(nobs, 11, static_cast<int>(rng() % 2), rng());
      const std::vector<T> want = expected(m, pr);
      for (int trial = 0; trial < 4; ++trial) {
        std::vector<std::size_t> cuts = {0, nobs};
        const int extra = 1 + static_cast<int>(rng() % 5);
        for (int c = 0; c < extra; ++c) cuts.push_back(rng() % (nobs + 1));
        std::sort(cuts.begin(), cuts.end());
        // The random draws go on for a metric the path lacks, so that every
        // path sees the same cuts of the others.
        if (!path.covers(m)) continue;
        std::vector<T> got(want.size(), T{-7});
        for (std::size_t c = 0; c + 1 < cuts.size(); ++c)
          path.run(m, pr, RowRange{cuts[c], cuts[c + 1]}, got.data());
        ASSERT_EQ(firstDifference(m, got, want), "none") << metricName(m) << " nobs " << nobs;

        const std::size_t begin = cuts[1];
        const std::size_t end = std::max(begin, cuts[cuts.size() - 2]);
        const T sentinel = sentinelValue<T>();
        std::vector<T> lone(want.size(), sentinel);
        path.run(m, pr, RowRange{begin, end}, lone.data());
        const std::size_t from = kernels::condensedOffset(nobs, begin);
        const std::size_t to = kernels::condensedOffset(nobs, end);
        for (std::size_t e = 0; e < want.size(); ++e) {
          const bool inside = e >= from && e < to;
          ASSERT_TRUE(inside ? sameResult(m, lone[e], want[e])
                             : std::memcmp(&lone[e], &sentinel, sizeof(T)) == 0)
              << metricName(m) << " rows [" << begin << ", " << end << ") element " << e
              << (inside ? " inside" : " outside");
        }
      }
    }
  }
}

// Short ranges, the way a thread pool cuts the rows: every length up to a few
// lane groups, at several starts, so that full lane blocks, leftover rows and
// the last few second observations of a row all take their own paths. Outside
// its pairs a range must leave the sentinel.
template <class T, class Path>
void checkShortRanges(const Path& path) {
  for (Metric m : kMetrics) {
    if (m == Metric::Minkowski || !path.covers(m)) continue;  // no vector path
    for (std::size_t nvars : {3u, 8u, 13u, 40u}) {
      const Problem<T> pr = makeProblem<T>(100, nvars, static_cast<int>(nvars % 2), 31 + nvars);
      const std::vector<T> want = expected(m, pr);
      for (std::size_t begin : {0u, 1u, 7u, 30u, 60u, 85u}) {
        for (std::size_t length = 1; length <= 37 && begin + length <= 100; ++length) {
          const T sentinel = sentinelValue<T>();
          std::vector<T> got(want.size(), sentinel);
          path.run(m, pr, RowRange{begin, begin + length}, got.data());
          const std::size_t from = kernels::condensedOffset(100, begin);
          const std::size_t to = kernels::condensedOffset(100, begin + length);
          ASSERT_EQ(firstDifference(m, got, want, from, to), "none")
              << metricName(m) << " nvars " << nvars << " rows [" << begin << ", "
              << begin + length << ")";
          for (std::size_t e = 0; e < want.size(); ++e) {
            if (e >= from && e < to) continue;
            ASSERT_EQ(std::memcmp(&got[e], &sentinel, sizeof(T)), 0)
                << metricName(m) << " nvars " << nvars << " rows [" << begin << ", "
                << begin + length << ") wrote element " << e;
          }
        }
      }
    }
  }
}

// The float roots: the vector square root of the double S rounded to single
// against the scalar one, on single S values of every magnitude (one
// coordinate, so S = d*d rounded to single).
template <class Path>
void checkSingleRoots(const Path& path) {
  std::mt19937 rng(5);
  Problem<float> pr;
  pr.nobs = 2000;
  pr.nvars = 1;
  pr.x.resize(pr.nobs);
  for (float& v : pr.x) {
    std::uint32_t bits = rng() & 0x7fffffffu;
    if ((bits >> 23) == 0xff) bits &= 0x7f7fffffu;  // finite only
    v = std::bit_cast<float>(bits) * ((rng() & 1) ? 1.0f : -1.0f);
  }
  pr.markers.assign(pr.nobs, 0.0f);
  const std::vector<float> want = expected(Metric::Euclidean, pr);
  std::vector<float> got(want.size());
  path.run(Metric::Euclidean, pr, RowRange{0, pr.nobs}, got.data());
  EXPECT_TRUE(reference::sameBits(got, want)) << firstDifference(Metric::Euclidean, got, want);
}

// ---- Cross forms ----------------------------------------------------------

// The cross distances of the first nA observations of pr against the rest,
// rows `rows` only, at the given stride; every other element is the sentinel.
template <class T>
std::vector<T> expectedCross(Metric m, const Problem<T>& pr, std::size_t nA, RowRange rows,
                             std::size_t stride) {
  const std::size_t nB = pr.nobs - nA;
  std::vector<T> out(nA * stride, sentinelValue<T>());
  for (std::size_t i = rows.begin; i < rows.end; ++i)
    for (std::size_t j = 0; j < nB; ++j)
      out[i * stride + j] =
          referencePair(m, pr, pr.x.data() + i * pr.nvars, pr.x.data() + (nA + j) * pr.nvars);
  return out;
}

// Where got and want first differ, in "row i column j" terms (a sentinel must
// be the same bits).
template <class T>
std::string firstCrossDifference(Metric m, const std::vector<T>& got, const std::vector<T>& want,
                                 std::size_t stride) {
  if (got.size() != want.size())
    return "size " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
  const T sentinel = sentinelValue<T>();
  for (std::size_t e = 0; e < got.size(); ++e) {
    const bool gap = std::memcmp(&want[e], &sentinel, sizeof(T)) == 0;
    if (gap ? std::memcmp(&got[e], &sentinel, sizeof(T)) != 0 : !sameResult(m, got[e], want[e]))
      return "row " + std::to_string(e / stride) + " column " + std::to_string(e % stride) + ": " +
             std::to_string(got[e]) + " vs " + std::to_string(want[e]) +
             (gap ? " (not a pair)" : "");
  }
  return "none";
}

// Runs the cross form of (nA, nB) over `rows` at stride nB + pad and compares
// with the reference, elements outside the pairs included.
template <class T, class Path>
void checkCross(const Path& path, Metric m, const Problem<T>& pr, std::size_t nA, RowRange rows,
                std::size_t pad, const std::string& what) {
  const std::size_t stride = pr.nobs - nA + pad;
  const std::vector<T> want = expectedCross(m, pr, nA, rows, stride);
  std::vector<T> got(want.size(), sentinelValue<T>());
  path.cross(m, pr, nA, rows, got.data(), stride);
  ASSERT_EQ(firstCrossDifference(m, got, want, stride), "none")
      << metricName(m) << " " << what << " nA " << nA << " nB " << pr.nobs - nA << " nvars "
      << pr.nvars << " rows [" << rows.begin << ", " << rows.end << ") stride " << stride;
}

// Single-precision data whose running sums stay normal singles may take the
// walks that round those sums on their bits or by splitting, and widen floats
// on their bits (euclidean, seuclidean and cosine; the family's sqeuclidean
// in family_checks.h): integer coordinates whose sums pass 2^24 (every odd
// sum there is a tie), values of every magnitude those walks accept and
// their edges (kind 2), values just past the edges, infinities and NaNs
// (which send the data back to the conversions); weights of each kind:
// small integers, every magnitude accepted, and zeros. Range and cross forms,
// the whole set and a range of rows.
template <class Path>
void checkSingleOnCleanData(const Path& path, Metric m) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> integer(-4096, 4096);
  const bool weighted = m == Metric::SEuclidean;
  // The magnitudes the walks take: [2^-39, 2^49], weighted [2^-27, 2^37].
  const int low = weighted ? -27 : -39;
  const int high = weighted ? 37 : 49;
  std::uniform_int_distribution<int> exponent(low, high - 1);
  std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
  const float edges[] = {std::ldexp(1.0f, low), -std::ldexp(1.0f, low), std::ldexp(1.0f, high),
                         -std::ldexp(1.0f, high), 0.0f, -0.0f};
  const float past[] = {std::ldexp(1.0f, high + 1), -std::ldexp(0.75f, low)};
  for (int kind = 0; kind < 4; ++kind) {
    for (std::size_t nvars : {1u, 7u, 33u, 130u}) {
      Problem<float> pr;
      pr.nobs = 70;
      pr.nvars = nvars;
      pr.x.resize(pr.nobs * nvars);
      for (float& v : pr.x) {
        if (kind == 0) v = static_cast<float>(integer(rng));
        if (kind == 1 || kind == 3)
          v = std::ldexp(mantissa(rng), exponent(rng)) * ((rng() & 1) ? 1.0f : -1.0f);
        if (kind == 2) v = rng() % 2 ? edges[rng() % 6] : std::ldexp(mantissa(rng), exponent(rng));
      }
      if (kind == 3) {  // past the edges, infinities and NaNs
        pr.x[3] = past[rng() % 2];
        pr.x[nvars * 5] = -std::numeric_limits<float>::infinity();
        pr.x[nvars * 9 + nvars / 2] = std::numeric_limits<float>::quiet_NaN();
        pr.x[nvars * 40] = std::numeric_limits<float>::infinity();
      }
      pr.weights.resize(nvars);
      for (std::size_t k = 0; k < nvars; ++k) {
        const int w = static_cast<int>(rng() % 3);
        pr.weights[k] = k % 4 == 1 ? 0.0f
                        : kind == 0 || w == 0
                            ? static_cast<float>(1 + rng() % 3)
                            : std::ldexp(mantissa(rng), static_cast<int>(rng() % 48) - 24);
      }
      pr.markers.assign(pr.nobs, 0.0f);
      kernels::fillNaNMarkers(pr.x.data(), pr.nobs, pr.nvars, pr.markers.data());
      const std::string what = std::string(metricName(m)) + " kind " + std::to_string(kind) +
                               " nvars " + std::to_string(nvars);
      const std::vector<float> want = expected(m, pr);
      std::vector<float> got(want.size());
      path.run(m, pr, RowRange{0, pr.nobs}, got.data());
      ASSERT_EQ(firstDifference(m, got, want), "none") << what;
      std::vector<float> part(want.size());
      path.run(m, pr, RowRange{13, 29}, part.data());
      ASSERT_EQ(firstDifference(m, part, want, kernels::condensedOffset(70, 13),
                                kernels::condensedOffset(70, 29)),
                "none")
          << what << " rows [13, 29)";
      const std::size_t nA = 33;
      const std::vector<float> wantCross = expectedCross(m, pr, nA, RowRange{0, nA}, pr.nobs - nA);
      std::vector<float> gotCross(wantCross.size());
      path.cross(m, pr, nA, RowRange{0, nA}, gotCross.data(), pr.nobs - nA);
      ASSERT_EQ(firstCrossDifference(m, gotCross, wantCross, pr.nobs - nA), "none") << what;
    }
  }
}

// Set sizes around every lane width and row group, either set empty or a
// single observation, a short first set against a long second one and back;
// the last ones are long enough in both sets for the second set's rows to
// take the lanes, with a partial lane group at the end.
inline constexpr std::size_t kCrossSizes[][2] = {
    {0, 5},   {5, 0},   {1, 1},   {1, 70},  {70, 1},   {2, 16},
    {16, 2},  {3, 17},  {8, 8},   {9, 33},  {17, 9},   {33, 65},
    {65, 33}, {37, 37}, {41, 19}, {70, 70}, {70, 141}, {131, 139}};

// Every metric the path has, every size pair and nvars, whole first sets, the
// gaps between output rows left alone.
template <class T, class Path>
void checkCrossAllSizes(const Path& path) {
  std::uint32_t seed = 5000;
  for (int kind = 0; kind < 2; ++kind)
    for (std::size_t nvars : kNvars)
      for (const auto& size : kCrossSizes) {
        const std::size_t nA = size[0];
        const std::size_t nB = size[1];
        const Problem<T> pr = makeProblem<T>(nA + nB, nvars, kind, ++seed);
        for (Metric m : kMetrics) {
          if (!path.covers(m)) continue;
          if ((m == Metric::Minkowski || m == Metric::Mahalanobis) && nA * nB > 1200 && nvars > 17)
            continue;
          checkCross(path, m, pr, nA, RowRange{0, nA}, seed % 3, "kind " + std::to_string(kind));
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
}

// Row ranges of the first set the way a thread pool cuts them: lengths around
// the lane widths and row groups at several starts, and coordinates past one
// panel chunk with second sets longer than an accumulator tile.
template <class T, class Path>
void checkCrossRanges(const Path& path) {
  for (std::size_t nvars : {3u, 13u}) {
    const Problem<T> pr = makeProblem<T>(100 + 45, nvars, static_cast<int>(nvars % 2), 7 + nvars);
    for (Metric m : kMetrics) {
      if (!path.covers(m)) continue;
      for (std::size_t begin : {0u, 1u, 7u, 60u})
        for (std::size_t length : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 16u, 17u, 31u, 33u, 37u}) {
          checkCross(path, m, pr, 100, RowRange{begin, begin + length}, 2, "short range");
          if (::testing::Test::HasFatalFailure()) return;
        }
    }
  }
  // Ranges long enough for the second set's rows to take the lanes.
  for (std::size_t nvars : {5u, 600u}) {
    const Problem<T> pr = makeProblem<T>(100 + 150, nvars, static_cast<int>(nvars % 2), 3 + nvars);
    for (Metric m : kMetrics) {
      if (!path.covers(m) || (nvars > 17 && (m == Metric::Mahalanobis || m == Metric::Minkowski)))
        continue;
      for (const RowRange rows : {RowRange{0, 100}, RowRange{3, 67}, RowRange{32, 96}}) {
        checkCross(path, m, pr, 100, rows, 1, "wide");
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
  for (std::size_t nvars : {257u, 1100u}) {
    const std::size_t nB = nvars == 257 ? 300 : 70;  // past one tile of 256
    const Problem<T> pr = makeProblem<T>(40 + nB, nvars, static_cast<int>(nvars % 2), nvars);
    for (Metric m : kMetrics) {
      // No long references for these two: they cost nvars^2 or a pow per term.
      if (m == Metric::Mahalanobis || m == Metric::Minkowski || !path.covers(m)) continue;
      checkCross(path, m, pr, 40, RowRange{0, 40}, 0, "long");
      checkCross(path, m, pr, 40, RowRange{5, 29}, 1, "long");
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// The cross form and the range form on the two sets stacked give every shared
// pair (i, nA + j) the same bits, the NaN-guarded metrics' marker sums included.
template <class T, class Path>
void checkCrossAgreesWithStacked(const Path& path) {
  for (Metric m : kMetrics) {
    if (!path.covers(m)) continue;
    for (const auto& size : {std::array<std::size_t, 2>{13, 50}, {50, 13}, {33, 33}}) {
      const std::size_t nA = size[0];
      const std::size_t nB = size[1];
      const Problem<T> pr = makeProblem<T>(nA + nB, 19, static_cast<int>(nA % 2), 300 + nA);
      std::vector<T> stacked(kernels::pairCount(pr.nobs));
      path.run(m, pr, RowRange{0, pr.nobs}, stacked.data());
      std::vector<T> cross(nA * nB);
      path.cross(m, pr, nA, RowRange{0, nA}, cross.data(), nB);
      for (std::size_t i = 0; i < nA; ++i)
        for (std::size_t j = 0; j < nB; ++j) {
          const T s = stacked[kernels::condensedOffset(pr.nobs, i) + (nA + j) - i - 1];
          ASSERT_TRUE(sameResult(m, cross[i * nB + j], s))
              << metricName(m) << " pair (" << i << ", " << j << "): " << cross[i * nB + j]
              << " vs stacked " << s;
        }
    }
  }
}

}  // namespace exactness
