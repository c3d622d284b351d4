// The scalable walk (its state in named variables, the lane count the CPU's)
// on the portable emulated kit at 2, 4 and 8 double lanes, called directly,
// against the plain reference loops: the same checks the paths the CPU runs
// get, so the forms SVE takes are proved at several widths on any CPU.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "emu_scalable_kernels.h"
#include "exactness_checks.h"
#include "family_checks.h"
#include "kernels.h"
#include "metric_table.h"

namespace kernels::emuscalable {
namespace {

// The emulated path's forms by metric, from the list's vector column.
KERNELS_PATH_KERNELS

}  // namespace
}  // namespace kernels::emuscalable

namespace {

using exactness::Metric;
using exactness::Problem;
using kernels::RowRange;

template <class T>
const kernels::simd::PathKernels<T>& emulated(Metric m) {
  static constexpr auto forms = kernels::emuscalable::pathKernels<T>();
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
// whose lanes are Highway's alone (the emulated kit declines them); a form
// that declines (the boolean walk without popcounts in the emulated lanes) is
// a failure.
struct EmulatedPath {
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

// The emulated lane count in doubles: the 128-, 256- and 512-bit shapes.
class EmulatedScalable : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override { kernels::emuscalable::setEmulatedLanes(GetParam()); }
  void TearDown() override { kernels::emuscalable::setEmulatedLanes(8); }
};

TEST_P(EmulatedScalable, EveryMetricMatchesTheReference) {
  exactness::checkEveryMetric<double>(EmulatedPath{});
  exactness::checkEveryMetric<float>(EmulatedPath{});
}

TEST_P(EmulatedScalable, LongObservationsMatchTheReference) {
  exactness::checkLongObservations<double>(EmulatedPath{});
  exactness::checkLongObservations<float>(EmulatedPath{});
}

TEST_P(EmulatedScalable, RangesMatchTheReferenceAndWriteOnlyTheirPairs) {
  exactness::checkSplits<double>(EmulatedPath{});
  exactness::checkSplits<float>(EmulatedPath{});
  exactness::checkShortRanges<double>(EmulatedPath{});
  exactness::checkShortRanges<float>(EmulatedPath{});
}

TEST_P(EmulatedScalable, CrossFormsMatchTheReference) {
  exactness::checkCrossAllSizes<double>(EmulatedPath{});
  exactness::checkCrossAllSizes<float>(EmulatedPath{});
  exactness::checkCrossRanges<double>(EmulatedPath{});
  exactness::checkCrossRanges<float>(EmulatedPath{});
  exactness::checkCrossAgreesWithStacked<double>(EmulatedPath{});
  exactness::checkCrossAgreesWithStacked<float>(EmulatedPath{});
}

TEST_P(EmulatedScalable, FamilyPoliciesMatchTheReferenceInBothPrecisions) {
  family_checks::checkPolicies(kernels::emuscalable::pathKernels<double>(),
                               kernels::emuscalable::pathKernels<float>());
}

INSTANTIATE_TEST_SUITE_P(Lanes, EmulatedScalable, ::testing::Values(2, 4, 8),
                         [](const auto& lanes) { return std::to_string(lanes.param * 64) + "bits"; });

}  // namespace
