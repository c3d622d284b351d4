// The 512-bit walk (8 double, 16 float lanes, bitmask compares) on the
// portable emulated kit, called directly, against the plain reference loops:
// the same checks the paths the CPU runs get, so the walk's handling of the
// wider lanes is proved on a CPU without AVX-512.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "emu512_kernels.h"
#include "exactness_checks.h"
#include "kernels.h"
#include "metric_table.h"

namespace kernels::emu512 {
namespace {

// The emulated path's forms by metric, from the list's vector column.
KERNELS_PATH_KERNELS

}  // namespace
}  // namespace kernels::emu512

namespace {

using exactness::Metric;
using exactness::Problem;
using kernels::RowRange;

template <class T>
const kernels::simd::PathKernels<T>& emulated(Metric m) {
  static constexpr auto forms = kernels::emu512::pathKernels<T>();
  return forms[static_cast<std::size_t>(m)];
}

// The emulated form of the call's column: the weighted one where the metric's
// row would take it (the call has a parameter and the row a weighted column).
template <class T, class Call>
bool runForm(Metric m, const Call& c) {
  const kernels::MetricKernels<T>& columns = kernels::formsOf<T>(kernels::metricRow(m));
  const kernels::simd::PathKernels<T>& f = emulated<T>(m);
  if constexpr (std::is_same_v<Call, kernels::RowsCall<T>>) {
    const bool weighted = c.param != nullptr && columns.weightedRows != nullptr;
    const auto form = weighted ? f.weightedRows : f.rows;
    return form != nullptr && form(c);
  } else {
    const bool weighted = c.param != nullptr && columns.weightedCross != nullptr;
    const auto form = weighted ? f.weightedCross : f.cross;
    return form != nullptr && form(c);
  }
}

// Every metric with a vector path, emulated, but Minkowski and jensenshannon,
// whose lanes are Highway's alone (the emulated kit declines them, and
// power_lanes_test.cpp proves them); a form that declines (the boolean walk
// without popcounts in the emulated lanes) is a failure.
struct Emu512Path {
  bool covers(Metric m) const {
    return emulated<double>(m).rows != nullptr && m != Metric::Minkowski &&
           m != Metric::JensenShannon;
  }
  template <class T>
  void run(Metric m, const Problem<T>& pr, RowRange rows, T* out) const {
    std::vector<T> scratch = exactness::scratchFor<T>(m, pr.nvars);
    ASSERT_TRUE(runForm<T>(m, exactness::rowsCall(m, pr, rows, out, scratch.data())))
        << "no emulated form for " << exactness::metricName(m);
  }
  template <class T>
  void cross(Metric m, const Problem<T>& pr, std::size_t nA, RowRange rows, T* out,
             std::size_t stride) const {
    std::vector<T> scratch = exactness::scratchFor<T>(m, pr.nvars);
    ASSERT_TRUE(runForm<T>(m, exactness::crossCall(m, pr, nA, rows, out, stride, scratch.data())))
        << "no emulated form for " << exactness::metricName(m);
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

TEST(Emulated512, SingleSumsMatchOnCleanData) {
  for (auto m :
       {exactness::Metric::Euclidean, exactness::Metric::SEuclidean, exactness::Metric::Cosine})
    exactness::checkSingleOnCleanData(Emu512Path{}, m);
}

}  // namespace
