// The choice among the vector paths: each is the walk compiled for one
// Highway target of x86-64 or 64-bit ARM (hwy_walk-inl.h, one translation
// unit per target); which of them the CPU runs is decided here, which one runs
// is isa.cpp's choice among those.
#define KERNELS_HWY_TARGET 0
#include "simd/hwy_targets.h"

#if HWY_ONCE
#if HWY_ARCH_ARM_A64
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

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
    case Isa::Neon:
      return HWY_NEON;
    case Isa::Scalar:
      break;
  }
  return 0;
}

// Whether the CPU has every feature the target's code is compiled for (the
// target attributes, with AES, CLMUL and F16C left out in hwy_targets.h);
// the compiler's checks include the operating system's saving of the AVX and
// AVX-512 registers. Asked here rather than of Highway's run-time library, so
// that nothing of it is linked: the command starts without loading it and,
// through it, the shared C++ runtime.
#if HWY_ARCH_X86
bool cpuHas(Isa isa) {
  __builtin_cpu_init();
  switch (isa) {
    case Isa::Scalar:
      return true;
    case Isa::Sse4:
      return __builtin_cpu_supports("sse2") && __builtin_cpu_supports("ssse3") &&
             __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("sse4.2");
    case Isa::Avx2:
      return cpuHas(Isa::Sse4) && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
             __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
             __builtin_cpu_supports("fma");
    case Isa::Avx512:
      return cpuHas(Isa::Avx2) && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512bw");
    case Isa::Neon:
      break;
  }
  return false;
}
#elif HWY_ARCH_ARM_A64
// The kernel's hardware capabilities: Advanced SIMD (with double lanes on
// AArch64). Highway's NEON target also names AES, which the walk never uses:
// tools/check_no_fma.sh finds no AES, SHA or PMULL instruction in the path.
bool cpuHas(Isa isa) {
  if (isa == Isa::Scalar) return true;
  if (isa == Isa::Neon) return (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0;
  return false;
}
#else
bool cpuHas(Isa isa) { return isa == Isa::Scalar; }
#endif
}  // namespace

bool cpuRuns(Isa isa) {
  if (isa == Isa::Scalar) return true;
  return (HWY_TARGETS & targetOf(isa)) != 0 && cpuHas(isa);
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
#if HWY_TARGETS & HWY_NEON
    case Isa::Neon:
      return hwy_path::N_NEON::table();
#endif
    default:
      break;
  }
  return nullptr;
}

}  // namespace kernels::simd
#endif
