// The choice among the vector paths: each is the walk compiled for one x86
// target (hwy_walk-inl.h, one translation unit per target); which of them the
// CPU runs is Highway's detection, which one runs is isa.cpp's choice among
// those.
#define KERNELS_HWY_TARGET 0
#include "simd/hwy_targets.h"

#if HWY_ONCE
namespace kernels::simd {

namespace {
// Highway's target of each vector path.
std::int64_t targetOf(Isa isa) {
  switch (isa) {
    case Isa::Sse4:
      return HWY_SSE4;
    case Isa::Avx2:
      return HWY_AVX2;
    case Isa::Avx512:
      return HWY_AVX3;
    case Isa::Scalar:
      break;
  }
  return 0;
}
}  // namespace

bool cpuRuns(Isa isa) {
  if (isa == Isa::Scalar) return true;
  const std::int64_t target = targetOf(isa);
  return (HWY_TARGETS & target) != 0 && (hwy::SupportedTargets() & target) != 0;
}

const Table* tableOf(Isa isa) {
  switch (isa) {
#if HWY_TARGETS & HWY_SSE4
    case Isa::Sse4:
      return hwy_path::N_SSE4::table();
#endif
#if HWY_TARGETS & HWY_AVX2
    case Isa::Avx2:
      return hwy_path::N_AVX2::table();
#endif
#if HWY_TARGETS & HWY_AVX3
    case Isa::Avx512:
      return hwy_path::N_AVX3::table();
#endif
    default:
      break;
  }
  return nullptr;
}

}  // namespace kernels::simd
#endif
