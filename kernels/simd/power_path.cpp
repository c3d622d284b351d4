// The choice among the power tables (simd/power_walk.h), one per vector path,
// by the same targets and CPU checks as the walk's (hwy_path.cpp).
#define KERNELS_HWY_TARGET 0
#include "simd/hwy_targets.h"

#if HWY_ONCE
#include "simd/power_kernels.h"

namespace kernels::hwy_path {
#if HWY_TARGETS & HWY_SSE4
namespace N_SSE4 {
const simd::PowerTable* powerTable();
}
#endif
#if HWY_TARGETS & HWY_AVX2
namespace N_AVX2 {
const simd::PowerTable* powerTable();
}
#endif
#if HWY_TARGETS & HWY_AVX3
namespace N_AVX3 {
const simd::PowerTable* powerTable();
}
#endif
}  // namespace kernels::hwy_path

namespace kernels::simd {

const PowerTable* powerTableOf(Isa isa) {
  if (tableOf(isa) == nullptr) return nullptr;
  switch (isa) {
#if HWY_TARGETS & HWY_SSE4
    case Isa::Sse4:
      return hwy_path::N_SSE4::powerTable();
#endif
#if HWY_TARGETS & HWY_AVX2
    case Isa::Avx2:
      return hwy_path::N_AVX2::powerTable();
#endif
#if HWY_TARGETS & HWY_AVX3
    case Isa::Avx512:
      return hwy_path::N_AVX3::powerTable();
#endif
    default:
      break;
  }
  return nullptr;
}

}  // namespace kernels::simd
#endif
