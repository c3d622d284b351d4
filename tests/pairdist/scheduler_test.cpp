// The scheduler: pieces cut by cost give the bits of the whole run, long rows
// cut into runs of their columns included; small jobs stay on one thread and
// costly ones are cut into short pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "internal.h"

namespace {

using pairdist::Metric;
using pairdist::Options;

template <class T>
std::vector<T> dataWithZerosAndNaN(std::size_t nobs, std::size_t nvars) {
  std::mt19937 rng(11);
  std::normal_distribution<double> g;
  std::vector<T> x(nobs * nvars);
  for (T& v : x) v = static_cast<T>(g(rng));
  for (std::size_t k = 0; k < nvars; ++k) x[3 * nvars + k] = x[7 * nvars + k] = 0;  // empty rows
  x[5 * nvars + 1] = std::numeric_limits<T>::quiet_NaN();
  for (std::size_t i = 20; i < 30; ++i) x[i * nvars + 2] = 0;  // ties for the boolean metrics
  return x;
}

template <class T>
void expectCutRowsGiveTheWholeRunsBits() {
  const std::size_t nobs = 61, nvars = 6;
  const auto x = dataWithZerosAndNaN<T>(nobs, nvars);
  for (Metric m : pairdist::allMetrics()) {
    for (bool weighted : {false, true}) {
      if (weighted && !pairdist::takesKeyword(m, pairdist::Keyword::W)) continue;
      SCOPED_TRACE(std::string(pairdist::metricName(m)) + (weighted ? " weighted" : ""));
      Options o;
      if (m == Metric::Minkowski) o.exponent = 3;
      if (weighted) o.weights = {1, 0, 2, 0.5, 1, 3};
      pairdist::Prepared<T> p;
      pairdist::detail::prepareInto(std::span<const T>(x), nobs, nvars, m, o, true, p);
      const auto in = pairdist::detail::inputsOf(p, x.data());
      std::vector<T> whole(pairdist::pairCount(nobs)), cut(whole.size(), T{-7});
      pairdist::detail::run(in, whole.data(), 1, {});
      // Every row longer than 2 * 3 pairs becomes runs of 3 or 4 columns.
      pairdist::detail::runCut(in, cut.data(), 4, {}, nullptr, 3);
      for (std::size_t k = 0; k < whole.size(); ++k) {
        const bool bothNaN = std::isnan(whole[k]) && std::isnan(cut[k]);
        ASSERT_TRUE(bothNaN || std::memcmp(&whole[k], &cut[k], sizeof(T)) == 0)
            << "pair " << k << ": " << whole[k] << " vs " << cut[k];
      }
    }
  }
}

TEST(Scheduler, RowsCutIntoColumnRunsGiveTheWholeRunsBitsDouble) {
  expectCutRowsGiveTheWholeRunsBits<double>();
}
TEST(Scheduler, RowsCutIntoColumnRunsGiveTheWholeRunsBitsSingle) {
  expectCutRowsGiveTheWholeRunsBits<float>();
}

TEST(Scheduler, SmallJobsStayOnOneThreadAndCostlyOnesAreCutShort) {
  using namespace pairdist::detail;
  // pdist of (10, 3): 45 pairs, far below a thread's grain.
  EXPECT_EQ(threadsForWork(45 * pairSeconds(Metric::Euclidean, 3), 64), 1u);
  EXPECT_EQ(threadsForWork(1.0, 8), 8u);
  // The p-norm's powers cost tens of times euclidean's updates, so its pieces
  // hold far fewer pairs.
  const double euclid = pairSeconds(Metric::Euclidean, 64);
  const double mink = pairSeconds(Metric::Minkowski, 64);
  EXPECT_GT(mink, 30 * euclid);
  EXPECT_LT(pairsPerPiece(mink) * 30, pairsPerPiece(euclid));
  // Mahalanobis pays for the factor: nvars^2 per pair.
  EXPECT_GT(pairSeconds(Metric::Mahalanobis, 512), 100 * pairSeconds(Metric::Mahalanobis, 32));
  EXPECT_GE(piecesForWork(100 * pairSeconds(Metric::Minkowski, 512) * 20000), 1u);
}

}  // namespace
