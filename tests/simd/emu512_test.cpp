// The 512-bit walk (8 double, 16 float lanes, bitmask compares) on the
// portable emulated kit, called directly, against the plain reference loops:
// the same checks the paths the CPU runs get, so the walk's handling of the
// wider lanes is proved on a CPU without AVX-512.
#include <vector>

#include <gtest/gtest.h>

#include "emu512_kernels.h"
#include "exactness_checks.h"
#include "kernels.h"

namespace {

using exactness::Metric;
using exactness::Problem;
using kernels::RowRange;

// Every metric with a vector path (Minkowski has none), emulated.
struct Emu512Path {
  bool covers(Metric m) const { return m != Metric::Minkowski; }
  template <class T>
  void run(Metric m, const Problem<T>& pr, RowRange rows, T* out) const {
    namespace emu = kernels::emu512;
    const T* x = pr.x.data();
    const std::size_t nobs = pr.nobs;
    const std::size_t nvars = pr.nvars;
    std::vector<T> scratch = exactness::scratchFor<T>(m, nvars);
    switch (m) {
      case Metric::Euclidean:
        return emu::euclideanRows(x, nobs, nvars, rows, out);
      case Metric::SEuclidean:
        return emu::seuclideanRows(x, nobs, nvars, pr.weights.data(), rows, out);
      case Metric::Cityblock:
        return emu::cityblockRows(x, nobs, nvars, rows, out);
      case Metric::Minkowski:
        break;
      case Metric::OneMinusDot:
        return emu::oneMinusDotRows(x, nobs, nvars, rows, out);
      case Metric::Hamming:
        return emu::hammingRows(x, nobs, nvars, pr.markers.data(), rows, out);
      case Metric::Jaccard:
        return emu::jaccardRows(x, nobs, nvars, pr.markers.data(), rows, out);
      case Metric::Chebychev:
        return emu::chebychevRows(x, nobs, nvars, pr.markers.data(), rows, out);
      case Metric::Mahalanobis:
        return emu::mahalanobisRows(x, nobs, nvars, pr.factor.data(), rows, out, scratch.data());
    }
    FAIL() << "no emulated path for " << exactness::metricName(m);
  }
  template <class T>
  void cross(Metric m, const Problem<T>& pr, std::size_t nA, RowRange rows, T* out,
             std::size_t stride) const {
    namespace emu = kernels::emu512;
    const kernels::CrossSets<T> sets{
        pr.x.data(), nA, pr.x.data() + nA * pr.nvars, pr.nobs - nA, pr.nvars, out, stride};
    const kernels::CrossMarkers<T> markers{pr.markers.data(), pr.markers.data() + nA};
    std::vector<T> scratch = exactness::scratchFor<T>(m, pr.nvars);
    switch (m) {
      case Metric::Euclidean:
        return emu::euclideanCross(sets, rows);
      case Metric::SEuclidean:
        return emu::seuclideanCross(sets, pr.weights.data(), rows);
      case Metric::Cityblock:
        return emu::cityblockCross(sets, rows);
      case Metric::Minkowski:
        break;
      case Metric::OneMinusDot:
        return emu::oneMinusDotCross(sets, rows);
      case Metric::Hamming:
        return emu::hammingCross(sets, markers, rows);
      case Metric::Jaccard:
        return emu::jaccardCross(sets, markers, rows);
      case Metric::Chebychev:
        return emu::chebychevCross(sets, markers, rows);
      case Metric::Mahalanobis:
        return emu::mahalanobisCross(sets, pr.factor.data(), rows, scratch.data());
    }
    FAIL() << "no emulated path for " << exactness::metricName(m);
  }
};

TEST(Emulated512, EveryMetricMatchesTheReferenceInDouble) {
  exactness::checkEveryMetric<double>(Emu512Path{});
}

TEST(Emulated512, EveryMetricMatchesTheReferenceInSingle) {
  exactness::checkEveryMetric<float>(Emu512Path{});
}

TEST(Emulated512, LongObservationsMatchTheReference) {
  exactness::checkLongObservations<double>(Emu512Path{});
  exactness::checkLongObservations<float>(Emu512Path{});
}

TEST(Emulated512, RangeSplitsGiveTheWholeWalkAndWriteOnlyTheirPairs) {
  exactness::checkSplits<double>(Emu512Path{});
  exactness::checkSplits<float>(Emu512Path{});
}

TEST(Emulated512, ShortRangesMatchTheReference) {
  exactness::checkShortRanges<double>(Emu512Path{});
  exactness::checkShortRanges<float>(Emu512Path{});
}

TEST(Emulated512, CrossFormsMatchTheReference) {
  exactness::checkCrossAllSizes<double>(Emu512Path{});
  exactness::checkCrossAllSizes<float>(Emu512Path{});
}

TEST(Emulated512, CrossRangesMatchTheReferenceAndWriteOnlyTheirRows) {
  exactness::checkCrossRanges<double>(Emu512Path{});
  exactness::checkCrossRanges<float>(Emu512Path{});
}

TEST(Emulated512, CrossFormsAgreeWithTheRangeFormsOnStackedSets) {
  exactness::checkCrossAgreesWithStacked<double>(Emu512Path{});
  exactness::checkCrossAgreesWithStacked<float>(Emu512Path{});
}

TEST(Emulated512, SingleRootsMatchOnManyValues) { exactness::checkSingleRoots(Emu512Path{}); }

TEST(Emulated512, SingleEuclideanMatchesOnCleanData) {
  exactness::checkSingleEuclideanOnCleanData(Emu512Path{});
}

}  // namespace
