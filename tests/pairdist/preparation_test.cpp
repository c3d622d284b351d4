// Preparation on large data: per-thread buffers reused from observation to
// observation leave nothing behind, Spearman's ranks agree with ranks found by
// counting, and NaN markers filled on threads give the reference loops' bits.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pairdist/pairdist.h"
#include "reference.h"

namespace {

using pairdist::Metric;

// Observations of mixed kinds in random order, so that a NaN, all-zero,
// constant or infinite observation often follows an ordinary one in the same
// block: ordinary values of varying scale, signed zeros, a constant, small
// integers full of ties, subnormals only, values near the largest finite one,
// a single nonzero, and (when allowed) one with a NaN.
template <class T>
std::vector<T> mixedObservations(std::size_t nobs, std::size_t nvars, std::uint64_t seed,
                                 bool withNaN) {
  using L = std::numeric_limits<T>;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<T> x(nobs * nvars);
  for (std::size_t i = 0; i < nobs; ++i) {
    T* row = x.data() + i * nvars;
    const int kind = static_cast<int>(rng() % (withNaN ? 9 : 8));
    const int scale = static_cast<int>(rng() % 61) - 30;
    for (std::size_t k = 0; k < nvars; ++k) {
      const double u = unit(rng);
      switch (kind) {
        case 1: row[k] = rng() % 2 ? T{0} : -T{0}; break;
        case 2: row[k] = T{3}; break;
        case 3: row[k] = static_cast<T>(static_cast<int>(rng() % 7) - 3) * (rng() % 2 ? 1 : -1); break;
        case 4: row[k] = static_cast<T>(static_cast<double>(rng() % 1000) * L::denorm_min()); break;
        case 5: row[k] = static_cast<T>(u * static_cast<double>(L::max())); break;
        case 6: row[k] = 0; break;
        default: row[k] = static_cast<T>(std::ldexp(u, scale)); break;
      }
    }
    if (kind == 6) row[rng() % nvars] = static_cast<T>(std::ldexp(unit(rng), scale));
    if (kind == 0 && rng() % 2) row[rng() % nvars] = rng() % 2 ? L::infinity() : -L::infinity();
    if (kind == 8) row[rng() % nvars] = L::quiet_NaN();
  }
  return x;
}

template <class T>
void expectEachObservationPreparedAsIfAlone(std::size_t nobs, std::size_t nvars) {
  const auto x = mixedObservations<T>(nobs, nvars, nobs * 131 + nvars, true);
  for (Metric m : {Metric::Cosine, Metric::Correlation, Metric::Spearman}) {
    SCOPED_TRACE(std::string(pairdist::metricName(m)) + " " + std::to_string(nobs) + " x " +
                 std::to_string(nvars));
    std::vector<T> alone;
    for (std::size_t i = 0; i < nobs; ++i) {
      const auto p = pairdist::prepare(std::span<const T>(x.data() + i * nvars, nvars), 1, nvars, m);
      alone.insert(alone.end(), p.data.begin(), p.data.end());
    }
    for (unsigned threads : {1u, 2u, 7u, 15u}) {
      pairdist::Options o;
      o.threads = threads;
      EXPECT_TRUE(reference::sameBits(
          pairdist::prepare(std::span<const T>(x), nobs, nvars, m, o).data, alone))
          << threads << " threads";
    }
  }
}

// Both shapes are large enough to be prepared on several threads (over four
// times 2^16 elements); Spearman sorts the longer observations by radix and the
// short ones by comparison.
TEST(PreparationBuffers, EachObservationIsPreparedAsIfAloneDouble) {
  expectEachObservationPreparedAsIfAlone<double>(3000, 96);
  expectEachObservationPreparedAsIfAlone<double>(40000, 7);
}
TEST(PreparationBuffers, EachObservationIsPreparedAsIfAloneSingle) {
  expectEachObservationPreparedAsIfAlone<float>(3000, 96);
  expectEachObservationPreparedAsIfAlone<float>(40000, 7);
}

// Spearman prepares the ranks exactly as correlation prepares data, so the bits
// must match correlation applied to ranks found independently.
template <class T>
void expectSpearmanIsCorrelationOfCountedRanks() {
  for (std::size_t nvars : {5u, 63u, 64u, 300u}) {
    SCOPED_TRACE(std::to_string(nvars) + " variables");
    const std::size_t nobs = 60;
    const auto x = mixedObservations<T>(nobs, nvars, nvars, false);
    std::vector<T> ranks;
    for (std::size_t i = 0; i < nobs; ++i) {
      const auto r = reference::ranksByCounting<T>(x.data() + i * nvars, nvars);
      ranks.insert(ranks.end(), r.begin(), r.end());
    }
    EXPECT_TRUE(reference::sameBits(
        pairdist::prepare(std::span<const T>(x), nobs, nvars, Metric::Spearman).data,
        pairdist::prepare(std::span<const T>(ranks), nobs, nvars, Metric::Correlation).data));
  }
}

TEST(PreparationRanks, SpearmanIsCorrelationOfCountedRanksDouble) {
  expectSpearmanIsCorrelationOfCountedRanks<double>();
}
TEST(PreparationRanks, SpearmanIsCorrelationOfCountedRanksSingle) {
  expectSpearmanIsCorrelationOfCountedRanks<float>();
}

// Large enough (over twice 2^18 elements) that the markers are filled on
// threads: a block that read the wrong observations would mark the wrong pairs.
template <class T>
void expectThreadedMarkersGiveTheReference() {
  const std::size_t nobs = 1100, nvars = 500;
  const auto x = reference::randomData<T>(nobs * nvars, 29, 0.02);
  for (Metric m : {Metric::Hamming, Metric::Jaccard, Metric::Chebychev}) {
    SCOPED_TRACE(pairdist::metricName(m));
    const auto expected = reference::condensed(x, nobs, nvars, [&](const T* a, const T* b) {
      return m == Metric::Hamming   ? reference::hamming(a, b, nvars)
             : m == Metric::Jaccard ? reference::jaccard(a, b, nvars)
                                    : reference::chebychev(a, b, nvars);
    });
    for (unsigned threads : {1u, 2u, 7u, 15u}) {
      pairdist::Options o;
      o.threads = threads;
      EXPECT_TRUE(reference::sameBits(pairdist::pdist(std::span<const T>(x), nobs, nvars, m, o),
                                      expected))
          << threads << " threads";
    }
  }
}

TEST(NaNMarkers, FilledOnThreadsTheyGiveTheReferenceBitsDouble) {
  expectThreadedMarkersGiveTheReference<double>();
}
TEST(NaNMarkers, FilledOnThreadsTheyGiveTheReferenceBitsSingle) {
  expectThreadedMarkersGiveTheReference<float>();
}

}  // namespace
