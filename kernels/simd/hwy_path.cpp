// The vector walk of block_walk.h on the Highway kit (hwy_kit.h), compiled
// once per x86 target by foreach_target.h, each in kernels::hwy_path::N_<TARGET>
// with that target's instruction set and internal linkage for all but its
// entry points; Highway's dispatch picks the table of the best one.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "simd/hwy_path.h"
#include "simd/simd_kernels.h"

// SSSE3 would only add a target no CPU of interest needs to the build time.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/hwy_path.cpp"
#include <hwy/foreach_target.h>  // re-includes this file once per target
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();

#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
// One lane, or emulated ones: no walk; the scalar kernels serve such CPUs.
namespace kernels::hwy_path::HWY_NAMESPACE {
const Table* table() { return nullptr; }
}  // namespace kernels::hwy_path::HWY_NAMESPACE
#else

namespace kernels::hwy_path::HWY_NAMESPACE {
KERNELS_SIMD_DECLARE(double)
KERNELS_SIMD_DECLARE(float)
KERNELS_SIMD_DECLARE_FAMILY(double)
KERNELS_SIMD_DECLARE_FAMILY(float)
const Table* table();
#include "simd/hwy_kit.h"
}  // namespace kernels::hwy_path::HWY_NAMESPACE

#define KERNELS_SIMD_NS hwy_path::HWY_NAMESPACE
#include "simd/block_walk.h"
#undef KERNELS_SIMD_NS

namespace kernels::hwy_path::HWY_NAMESPACE {

template <class T>
Entries<T> entries() {
  return {&euclideanRows,    &seuclideanRows,   &cityblockRows,    &oneMinusDotRows,
          &hammingRows,      &jaccardRows,      &chebychevRows,    &mahalanobisRows,
          &sqeuclideanRows,  &brayCurtisRows,   &canberraRows,     &weightedCityblockRows,
          &euclideanCross,   &seuclideanCross,  &cityblockCross,   &oneMinusDotCross,
          &hammingCross,     &jaccardCross,     &chebychevCross,   &mahalanobisCross,
          &sqeuclideanCross, &brayCurtisCross,  &canberraCross,    &weightedCityblockCross};
}

const Table* table() {
  static const Table t{entries<double>(), entries<float>()};
  return &t;
}

}  // namespace kernels::hwy_path::HWY_NAMESPACE
#endif

HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kernels::hwy_path {

HWY_EXPORT(table);

const Table* best() {
  static const Table* const chosen = HWY_DYNAMIC_DISPATCH(table)();
  return chosen;
}

std::vector<Target> targets() {
  std::vector<Target> found;
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    if (const Table* t = HWY_DYNAMIC_DISPATCH(table)(); t != nullptr)
      found.push_back({hwy::TargetName(target), t});
  }
  hwy::SetSupportedTargetsForTest(0);  // back to what the CPU supports
  return found;
}

}  // namespace kernels::hwy_path
#endif
