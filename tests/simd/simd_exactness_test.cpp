// Every instruction-set path the CPU runs, forced in turn, through the
// dispatching range kernels against the plain reference loops (the checks of
// exactness_checks.h), and the choice of path itself.
#include <algorithm>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "exactness_checks.h"
#include "isa.h"
#include "kernels.h"
#include "reference.h"

namespace {

using exactness::Metric;
using exactness::Problem;
using kernels::Isa;
using kernels::RowRange;

// The range kernel of the metric, on whatever path is active.
template <class T>
void runRows(Metric m, const Problem<T>& pr, RowRange rows, T* out) {
  const T* x = pr.x.data();
  const std::size_t nobs = pr.nobs;
  const std::size_t nvars = pr.nvars;
  std::vector<T> scratch = exactness::scratchFor<T>(m, nvars);
  switch (m) {
    case Metric::Euclidean:
      return kernels::distEuclideanRows(x, nobs, nvars, rows, out);
    case Metric::SEuclidean:
      return kernels::distSEuclideanRows(x, nobs, nvars, pr.weights.data(), rows, out);
    case Metric::Cityblock:
      return kernels::distCityblockRows(x, nobs, nvars, rows, out);
    case Metric::Minkowski:
      return kernels::distMinkowskiRows(x, nobs, nvars, pr.exponent, rows, out);
    case Metric::OneMinusDot:
      return kernels::distOneMinusDotRows(x, nobs, nvars, rows, out);
    case Metric::Hamming:
      return kernels::distHammingRows(x, nobs, nvars, pr.markers.data(), rows, out);
    case Metric::Jaccard:
      return kernels::distJaccardRows(x, nobs, nvars, pr.markers.data(), rows, out);
    case Metric::Chebychev:
      return kernels::distChebychevRows(x, nobs, nvars, pr.markers.data(), rows, out);
    case Metric::Mahalanobis:
      return kernels::distMahalanobisRows(x, nobs, nvars, pr.factor.data(), rows, out,
                                          scratch.data());
  }
}

// The cross kernel of the metric, on whatever path is active: the first nA
// observations of the problem against the rest.
template <class T>
void runCross(Metric m, const Problem<T>& pr, std::size_t nA, RowRange rows, T* out,
              std::size_t stride) {
  const kernels::CrossSets<T> sets{
      pr.x.data(), nA, pr.x.data() + nA * pr.nvars, pr.nobs - nA, pr.nvars, out, stride};
  const kernels::CrossMarkers<T> markers{pr.markers.data(), pr.markers.data() + nA};
  std::vector<T> scratch = exactness::scratchFor<T>(m, pr.nvars);
  switch (m) {
    case Metric::Euclidean:
      return kernels::distEuclideanCross(sets, rows);
    case Metric::SEuclidean:
      return kernels::distSEuclideanCross(sets, pr.weights.data(), rows);
    case Metric::Cityblock:
      return kernels::distCityblockCross(sets, rows);
    case Metric::Minkowski:
      return kernels::distMinkowskiCross(sets, pr.exponent, rows);
    case Metric::OneMinusDot:
      return kernels::distOneMinusDotCross(sets, rows);
    case Metric::Hamming:
      return kernels::distHammingCross(sets, markers, rows);
    case Metric::Jaccard:
      return kernels::distJaccardCross(sets, markers, rows);
    case Metric::Chebychev:
      return kernels::distChebychevCross(sets, markers, rows);
    case Metric::Mahalanobis:
      return kernels::distMahalanobisCross(sets, pr.factor.data(), rows, scratch.data());
  }
}

// The dispatching kernels: every metric, on the active path.
struct ActivePath {
  bool covers(Metric) const { return true; }
  template <class T>
  void run(Metric m, const Problem<T>& pr, RowRange rows, T* out) const {
    runRows(m, pr, rows, out);
  }
  template <class T>
  void cross(Metric m, const Problem<T>& pr, std::size_t nA, RowRange rows, T* out,
             std::size_t stride) const {
    runCross(m, pr, nA, rows, out, stride);
  }
};

// Runs its body once per supported path, forced, and restores the best one.
class EveryPath : public ::testing::Test {
 protected:
  void TearDown() override { kernels::forceIsa(kernels::supportedIsas().back()); }

  template <class Body>
  void forEachIsa(Body body) {
    for (Isa isa : kernels::supportedIsas()) {
      ASSERT_TRUE(kernels::forceIsa(isa));
      ASSERT_EQ(kernels::activeIsa(), isa);
      SCOPED_TRACE(kernels::isaName(isa));
      body();
    }
  }
};

TEST_F(EveryPath, EveryMetricMatchesTheReferenceInDouble) {
  forEachIsa([] { exactness::checkEveryMetric<double>(ActivePath{}); });
}

TEST_F(EveryPath, EveryMetricMatchesTheReferenceInSingle) {
  forEachIsa([] { exactness::checkEveryMetric<float>(ActivePath{}); });
}

TEST_F(EveryPath, LongObservationsMatchTheReference) {
  forEachIsa([] {
    exactness::checkLongObservations<double>(ActivePath{});
    exactness::checkLongObservations<float>(ActivePath{});
  });
}

TEST_F(EveryPath, RangeSplitsGiveTheWholeWalkAndWriteOnlyTheirPairs) {
  forEachIsa([] {
    exactness::checkSplits<double>(ActivePath{});
    exactness::checkSplits<float>(ActivePath{});
  });
}

TEST_F(EveryPath, ShortRangesMatchTheReference) {
  forEachIsa([] {
    exactness::checkShortRanges<double>(ActivePath{});
    exactness::checkShortRanges<float>(ActivePath{});
  });
}

// Minkowski exponents that are no special case anywhere: 1 and 2 go through
// pow like 0.5 and 3.
TEST_F(EveryPath, MinkowskiExponentsMatchTheReference) {
  using exactness::expected;
  using exactness::firstDifference;
  using exactness::makeProblem;
  forEachIsa([] {
    for (double p : {0.5, 1.0, 2.0, 3.0, 7.25}) {
      Problem<double> pd = makeProblem<double>(19, 9, 0, 3);
      pd.exponent = p;
      std::vector<double> gd(kernels::pairCount(19));
      runRows(Metric::Minkowski, pd, RowRange{0, 19}, gd.data());
      EXPECT_EQ(firstDifference(Metric::Minkowski, gd, expected(Metric::Minkowski, pd)), "none")
          << p;
      Problem<float> pf = makeProblem<float>(19, 9, 0, 3);
      pf.exponent = static_cast<float>(p);
      std::vector<float> gf(kernels::pairCount(19));
      runRows(Metric::Minkowski, pf, RowRange{0, 19}, gf.data());
      EXPECT_EQ(firstDifference(Metric::Minkowski, gf, expected(Metric::Minkowski, pf)), "none")
          << p;
    }
  });
}

TEST_F(EveryPath, SingleRootsMatchOnManyValues) {
  forEachIsa([] { exactness::checkSingleRoots(ActivePath{}); });
}

TEST_F(EveryPath, SingleEuclideanRoundsLikeTheConversionOnCleanData) {
  forEachIsa([] { exactness::checkSingleEuclideanOnCleanData(ActivePath{}); });
}

TEST_F(EveryPath, CrossFormsMatchTheReference) {
  forEachIsa([] {
    exactness::checkCrossAllSizes<double>(ActivePath{});
    exactness::checkCrossAllSizes<float>(ActivePath{});
  });
}

TEST_F(EveryPath, CrossRangesMatchTheReferenceAndWriteOnlyTheirRows) {
  forEachIsa([] {
    exactness::checkCrossRanges<double>(ActivePath{});
    exactness::checkCrossRanges<float>(ActivePath{});
  });
}

TEST_F(EveryPath, CrossFormsAgreeWithTheRangeFormsOnStackedSets) {
  forEachIsa([] {
    exactness::checkCrossAgreesWithStacked<double>(ActivePath{});
    exactness::checkCrossAgreesWithStacked<float>(ActivePath{});
  });
}

TEST(IsaSelection, ScalarAlwaysRunsAndUnsupportedPathsAreRefused) {
  const std::vector<Isa> isas = kernels::supportedIsas();
  ASSERT_FALSE(isas.empty());
  EXPECT_EQ(isas.front(), Isa::Scalar);
  EXPECT_EQ(kernels::activeIsa(), isas.back()) << "the best path is the default";
  for (Isa isa : {Isa::Scalar, Isa::Avx2, Isa::Avx512}) {
    const bool supported = std::find(isas.begin(), isas.end(), isa) != isas.end();
    const Isa before = kernels::activeIsa();
    EXPECT_EQ(kernels::forceIsa(isa), supported) << kernels::isaName(isa);
    EXPECT_EQ(kernels::activeIsa(), supported ? isa : before);
  }
  kernels::forceIsa(isas.back());
}

}  // namespace
