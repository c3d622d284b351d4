// The 512-bit walk (8 double, 16 float lanes, bitmask compares) on the
// portable emulated kit, called directly, against the plain reference loops:
// the same checks the paths the CPU runs get, so the walk's handling of the
// wider lanes is proved on a CPU without AVX-512.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <vector>

#include "emu512_kernels.h"
#include "exactness_checks.h"
#include "kernels.h"
#include "metric_table.h"

namespace kernels::emu512 {
namespace {

// The emulated path's kernels by metric; null where it has none (minkowski).
template <class T>
std::array<MetricKernels<T>, kMetricCount> emulatedForms() {
  std::array<MetricKernels<T>, kMetricCount> forms{};
#define EMU512_FORMS(Id, rows, cross) \
  forms[static_cast<std::size_t>(MetricId::Id)] = {rows, nullptr, cross, nullptr};
  KERNELS_SIMD_METRICS(EMU512_FORMS)
#undef EMU512_FORMS
  return forms;
}

}  // namespace
}  // namespace kernels::emu512

namespace {

using exactness::Metric;
using exactness::Problem;
using kernels::RowRange;

template <class T>
const kernels::MetricKernels<T>& emulated(Metric m) {
  static const auto forms = kernels::emu512::emulatedForms<T>();
  return forms[static_cast<std::size_t>(m)];
}

// Every metric with a vector path (Minkowski has none), emulated.
struct Emu512Path {
  bool covers(Metric m) const { return emulated<double>(m).rows != nullptr; }
  template <class T>
  void run(Metric m, const Problem<T>& pr, RowRange rows, T* out) const {
    ASSERT_NE(emulated<T>(m).rows, nullptr) << "no emulated path for " << exactness::metricName(m);
    std::vector<T> scratch = exactness::scratchFor<T>(m, pr.nvars);
    emulated<T>(m).rows(exactness::rowsCall(m, pr, rows, out, scratch.data()));
  }
  template <class T>
  void cross(Metric m, const Problem<T>& pr, std::size_t nA, RowRange rows, T* out,
             std::size_t stride) const {
    ASSERT_NE(emulated<T>(m).cross, nullptr) << "no emulated path for " << exactness::metricName(m);
    std::vector<T> scratch = exactness::scratchFor<T>(m, pr.nvars);
    emulated<T>(m).cross(exactness::crossCall(m, pr, nA, rows, out, stride, scratch.data()));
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
  for (auto m : {exactness::Metric::Euclidean, exactness::Metric::SEuclidean,
                 exactness::Metric::Cosine})
    exactness::checkSingleOnCleanData(Emu512Path{}, m);
}

}  // namespace
