// One vector path: the walk of block_walk.h on the Highway kit (hwy_kit.h), in
// kernels::hwy_path::N_<TARGET> with that target's instruction set and internal
// linkage for all but its entry points. foreach_target.h re-includes this file
// once per target (no include guard for that reason); only the pass of
// KERNELS_HWY_TARGET, the target its translation unit builds, compiles the walk
// and its Table, reached through simd::tableOfTarget. One translation unit per
// target (hwy_sse4.cpp, hwy_avx2.cpp, hwy_avx3.cpp; hwy_neon.cpp, hwy_sve.cpp,
// hwy_sve2.cpp) lets them build in parallel.

#include <hwy/highway.h>  // again for each target: its operations

#include "simd/power_kernels.h"

// (One lane, or emulated ones, has no walk: the scalar kernels serve such CPUs.)
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128 && HWY_TARGET == KERNELS_HWY_TARGET
HWY_BEFORE_NAMESPACE();

namespace kernels::hwy_path::HWY_NAMESPACE {
KERNELS_SIMD_DECLARE(double)
KERNELS_SIMD_DECLARE(float)
KERNELS_SIMD_DECLARE_FAMILY(double)
KERNELS_SIMD_DECLARE_FAMILY(float)
KERNELS_SIMD_DECLARE_POWER(double)
KERNELS_SIMD_DECLARE_POWER(float)
#include "simd/hwy_kit.h"
}  // namespace kernels::hwy_path::HWY_NAMESPACE

#define KERNELS_SIMD_NS hwy_path::HWY_NAMESPACE
#include "simd/block_walk.h"
#include "simd/power_walk.h"  // Minkowski and Jensen-Shannon: pow and log in lanes
#undef KERNELS_SIMD_NS

namespace kernels::hwy_path::HWY_NAMESPACE {
KERNELS_PATH_TABLE(HWY_TARGET_STR)
}  // namespace kernels::hwy_path::HWY_NAMESPACE

HWY_AFTER_NAMESPACE();

// Outside the target's attributes: the baseline code that asks for the table
// runs it whatever the CPU.
namespace kernels::simd {
template <>
const Table* tableOfTarget<HWY_TARGET>() {
  return &hwy_path::HWY_NAMESPACE::kTable;
}
}  // namespace kernels::simd
#endif
