// One vector path: the walk of block_walk.h on the Highway kit (hwy_kit.h), in
// kernels::hwy_path::N_<TARGET> with that target's instruction set and internal
// linkage for all but its entry points. foreach_target.h re-includes this file
// once per target (no include guard for that reason); every pass declares the
// target's table, and only the pass of KERNELS_HWY_TARGET, the target its
// translation unit builds, compiles the walk. One translation unit per target
// (hwy_sse4.cpp, hwy_avx2.cpp, hwy_avx3.cpp) lets them build in parallel.

#include <hwy/highway.h>  // again for each target: its operations

HWY_BEFORE_NAMESPACE();

#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
// (One lane, or emulated ones, has no walk: the scalar kernels serve such CPUs.)
namespace kernels::hwy_path::HWY_NAMESPACE {
const simd::Table* table();
}  // namespace kernels::hwy_path::HWY_NAMESPACE

#if HWY_TARGET == KERNELS_HWY_TARGET
namespace kernels::hwy_path::HWY_NAMESPACE {
KERNELS_SIMD_DECLARE(double)
KERNELS_SIMD_DECLARE(float)
KERNELS_SIMD_DECLARE_FAMILY(double)
KERNELS_SIMD_DECLARE_FAMILY(float)
#include "simd/hwy_kit.h"
}  // namespace kernels::hwy_path::HWY_NAMESPACE

#define KERNELS_SIMD_NS hwy_path::HWY_NAMESPACE
#include "simd/block_walk.h"
#include "simd/power_walk.h"  // Minkowski and Jensen-Shannon: pow and log in lanes
#undef KERNELS_SIMD_NS

namespace kernels::hwy_path::HWY_NAMESPACE {

template <class T>
simd::Entries<T> entries() {
  return KERNELS_SIMD_ENTRIES;
}

const simd::Table* table() {
  static const simd::Table t{entries<double>(), entries<float>(), &rowGroupRows};
  return &t;
}

}  // namespace kernels::hwy_path::HWY_NAMESPACE
#endif
#endif

HWY_AFTER_NAMESPACE();
