// Every instruction-set path, forced per test (skipped where the CPU lacks it),
// through the metric table's dispatching kernels against the plain reference
// loops (the checks of exactness_checks.h), one test per path and metric; each
// path's family policies (family_checks.h); and
// the choice of path itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "exactness_checks.h"
#include "family_checks.h"
#include "isa.h"
#include "kernels.h"
#include "metric_table.h"
#include "reference.h"
#include "simd/simd_kernels.h"

namespace {

using exactness::Metric;
using exactness::Problem;
using kernels::Isa;
using kernels::RowRange;

// The range kernel of the metric's table row, on whatever path is active.
template <class T>
void runRows(Metric m, const Problem<T>& pr, RowRange rows, T* out) {
  std::vector<T> scratch = exactness::scratchFor<T>(m, pr.nvars);
  kernels::formsOf<T>(kernels::metricRow(m))
      .rows(exactness::rowsCall(m, pr, rows, out, scratch.data()));
}

// The dispatching kernels of one metric, on the active path.
struct ActivePath {
  Metric metric;
  bool covers(Metric m) const { return m == metric; }
  template <class T>
  void run(Metric m, const Problem<T>& pr, RowRange rows, T* out) const {
    runRows(m, pr, rows, out);
  }
  template <class T>
  void cross(Metric m, const Problem<T>& pr, std::size_t nA, RowRange rows, T* out,
             std::size_t stride) const {
    std::vector<T> scratch = exactness::scratchFor<T>(m, pr.nvars);
    kernels::formsOf<T>(kernels::metricRow(m))
        .cross(exactness::crossCall(m, pr, nA, rows, out, stride, scratch.data()));
  }
};

// Forces the parameter's path for the test (skipped where the CPU lacks it),
// and restores the best one after.
void forcePath(Isa isa) {
  if (!kernels::forceIsa(isa)) GTEST_SKIP() << kernels::isaName(isa) << " not supported here";
  ASSERT_EQ(kernels::activeIsa(), isa);
}
using kernels::kAllIsas;

class EveryPath : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override { forcePath(GetParam()); }
  void TearDown() override { kernels::forceIsa(kernels::supportedIsas().back()); }
};

// Each metric of the table with a kernel of its own, on each path.
class EveryPathAndMetric : public ::testing::TestWithParam<std::tuple<Isa, Metric>> {
 protected:
  void SetUp() override { forcePath(std::get<0>(GetParam())); }
  void TearDown() override { kernels::forceIsa(kernels::supportedIsas().back()); }
  ActivePath path() const { return ActivePath{std::get<1>(GetParam())}; }
};

TEST_P(EveryPathAndMetric, MatchesTheReferenceInDouble) {
  exactness::checkEveryMetric<double>(path());
}

TEST_P(EveryPathAndMetric, MatchesTheReferenceInSingle) {
  exactness::checkEveryMetric<float>(path());
}

TEST_P(EveryPathAndMetric, LongObservationsMatchTheReference) {
  exactness::checkLongObservations<double>(path());
  exactness::checkLongObservations<float>(path());
}

TEST_P(EveryPathAndMetric, RangeSplitsGiveTheWholeWalkAndWriteOnlyTheirPairs) {
  exactness::checkSplits<double>(path());
  exactness::checkSplits<float>(path());
}

TEST_P(EveryPathAndMetric, ShortRangesMatchTheReference) {
  exactness::checkShortRanges<double>(path());
  exactness::checkShortRanges<float>(path());
}

TEST_P(EveryPathAndMetric, CrossFormsMatchTheReference) {
  exactness::checkCrossAllSizes<double>(path());
  exactness::checkCrossAllSizes<float>(path());
}

TEST_P(EveryPathAndMetric, CrossRangesMatchTheReferenceAndWriteOnlyTheirRows) {
  exactness::checkCrossRanges<double>(path());
  exactness::checkCrossRanges<float>(path());
}

TEST_P(EveryPathAndMetric, CrossFormsAgreeWithTheRangeFormsOnStackedSets) {
  exactness::checkCrossAgreesWithStacked<double>(path());
  exactness::checkCrossAgreesWithStacked<float>(path());
}

// Minkowski exponents that are no special case anywhere: 1 and 2 go through
// pow like 0.5 and 7.25; 1.5 and 3 take the exact products of the power lanes.
TEST_P(EveryPath, MinkowskiExponentsMatchTheReference) {
  using exactness::expected;
  using exactness::firstDifference;
  using exactness::makeProblem;
  for (double p : {0.5, 1.0, 1.5, 2.0, 3.0, 7.25}) {
    Problem<double> pd = makeProblem<double>(19, 9, 0, 3);
    pd.exponent = p;
    std::vector<double> gd(kernels::pairCount(19));
    runRows(Metric::Minkowski, pd, RowRange{0, 19}, gd.data());
    EXPECT_EQ(firstDifference(Metric::Minkowski, gd, expected(Metric::Minkowski, pd)), "none") << p;
    Problem<float> pf = makeProblem<float>(19, 9, 0, 3);
    pf.exponent = static_cast<float>(p);
    std::vector<float> gf(kernels::pairCount(19));
    runRows(Metric::Minkowski, pf, RowRange{0, 19}, gf.data());
    EXPECT_EQ(firstDifference(Metric::Minkowski, gf, expected(Metric::Minkowski, pf)), "none") << p;
  }
}

TEST_P(EveryPath, SingleRootsMatchOnManyValues) {
  exactness::checkSingleRoots(ActivePath{Metric::Euclidean});
}

TEST_P(EveryPath, SingleSumsOnCleanDataMatchTheReference) {
  for (Metric m : {Metric::Euclidean, Metric::SEuclidean, Metric::Cosine})
    exactness::checkSingleOnCleanData(ActivePath{m}, m);
}

// The single walks on the adders round a running double S to single by
// Veltkamp's split, t = S * (2^29 + 1), S' = t - (t - S); that this is the
// conversion's round to nearest even wherever S stays in the normal range of
// single, shown on every tie of a binade (and its two neighbours, both signs,
// across the range: scaling by a power of two commutes with both) and on
// random doubles of every normal single exponent.
TEST(SingleRounding, SplittingRoundsLikeTheConversion) {
  const auto split = [](double s) {
    volatile double c = 536870913.0;  // kept a product, as in the lanes
    const double t = s * c;
    return t - (t - s);
  };
  const auto convert = [](double s) { return static_cast<double>(static_cast<float>(s)); };
  std::size_t wrong = 0;
  for (std::uint64_t q = std::uint64_t{1} << 23; q < (std::uint64_t{1} << 24); ++q)
    for (std::uint64_t low :
         {(std::uint64_t{1} << 28) - 1, std::uint64_t{1} << 28, (std::uint64_t{1} << 28) + 1}) {
      const double s = std::ldexp(static_cast<double>((q << 29) + low), -52);
      for (int e : {-125, 0, 125}) {
        const double v = std::ldexp(s, e);
        wrong += split(v) != convert(v);
        wrong += split(-v) != convert(-v);
      }
    }
  std::mt19937_64 rng(3);
  for (int k = 0; k < 20000000; ++k) {
    const std::uint64_t exponent = 1023 - 126 + rng() % 253;  // 2^-126 .. 2^126
    const double v = std::bit_cast<double>((rng() & 0x800FFFFFFFFFFFFFull) | (exponent << 52));
    wrong += split(v) != convert(v);
  }
  EXPECT_EQ(wrong, 0u);
}

std::string isaParamName(const ::testing::TestParamInfo<Isa>& info) {
  return kernels::isaName(info.param);
}
std::string isaMetricParamName(const ::testing::TestParamInfo<std::tuple<Isa, Metric>>& info) {
  return std::string(kernels::isaName(std::get<0>(info.param))) + "_" +
         exactness::metricName(std::get<1>(info.param));
}

TEST_P(EveryPath, FamilyPoliciesMatchTheReferenceInBothPrecisions) {
  const kernels::simd::Table* table = kernels::simd::tableOf(GetParam());
  if (table == nullptr) GTEST_SKIP() << "the scalar path has the loops themselves";
  family_checks::checkPolicies(table->d, table->f);
}

std::set<std::string> featureSet(std::string_view list) {
  std::set<std::string> features;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    features.emplace(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return features;
}

// What detection asks the CPU for before a path runs is what that path's
// translation unit says its code was compiled for, and detection knows every
// one of those features (one it does not know would keep the path from ever
// running; one missing from the list would run it on a CPU without it).
TEST(IsaSelection, EachPathAsksTheCpuForTheFeaturesItsCodeIsCompiledFor) {
  std::size_t built = 0;
  for (Isa isa : kAllIsas) {
    SCOPED_TRACE(kernels::isaName(isa));
    const kernels::simd::Table* table = kernels::simd::tableOf(isa);
    if (isa == Isa::Scalar) {
      EXPECT_EQ(table, nullptr);
      EXPECT_STREQ(kernels::isaFeatures(isa), "");
      continue;
    }
    if (table == nullptr) continue;  // not in this build
    ++built;
    const std::set<std::string> asked = featureSet(kernels::isaFeatures(isa));
    EXPECT_FALSE(asked.empty());
    // 64-bit ARM's units are compiled for an extension each: NEON's for
    // "+crypto" (Advanced SIMD and cryptographic instructions), SVE2's for
    // "+sve2-aes" (SVE2 and its AES and PMULL forms); the walk uses none of
    // the cryptographic ones (tools/check_no_fma.sh refuses them in the
    // binaries), as x86-64's units leave out AES and CLMUL.
    const std::string_view compiled = table->compiledFor;
    const std::map<std::string_view, std::set<std::string>> arm{
        {"+crypto", {"asimd"}}, {"+sve", {"sve"}}, {"+sve2-aes", {"sve2"}}};
    const auto extension = arm.find(compiled);
    EXPECT_EQ(asked, extension != arm.end() ? extension->second : featureSet(compiled));
    for (const std::string& f : asked) EXPECT_TRUE(kernels::simd::detectionKnows(f)) << f;
  }
  // Every path the CPU runs has its table, so a build with vector paths on a
  // CPU that runs one checks at least that one.
  EXPECT_GE(built + 1, kernels::supportedIsas().size());
}

INSTANTIATE_TEST_SUITE_P(Isa, EveryPath, ::testing::ValuesIn(kAllIsas), isaParamName);
INSTANTIATE_TEST_SUITE_P(IsaMetric, EveryPathAndMetric,
                         ::testing::Combine(::testing::ValuesIn(kAllIsas),
                                            ::testing::ValuesIn(exactness::kMetrics)),
                         isaMetricParamName);

TEST(IsaSelection, ScalarAlwaysRunsAndUnsupportedPathsAreRefused) {
  const std::vector<Isa> isas = kernels::supportedIsas();
  ASSERT_FALSE(isas.empty());
  EXPECT_EQ(isas.front(), Isa::Scalar);
  EXPECT_EQ(kernels::activeIsa(), isas.back()) << "the best path is the default";
  for (Isa isa : kAllIsas) {
    const bool supported = std::find(isas.begin(), isas.end(), isa) != isas.end();
    const Isa before = kernels::activeIsa();
    EXPECT_EQ(kernels::forceIsa(isa), supported) << kernels::isaName(isa);
    EXPECT_EQ(kernels::activeIsa(), supported ? isa : before);
  }
  kernels::forceIsa(isas.back());
}

}  // namespace
