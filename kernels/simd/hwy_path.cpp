// The choice among the vector paths: each is the walk compiled for one
// Highway target of x86-64 or 64-bit ARM (hwy_walk-inl.h, one translation
// unit per target, listed in isa.h's KERNELS_VECTOR_ISAS); which of them the
// CPU runs is the detection here, which one runs is isa.cpp's choice among
// those.
#define KERNELS_HWY_TARGET 0
#include "simd/hwy_targets.h"

#if HWY_ONCE
#include <span>
#include <string_view>
#if HWY_ARCH_ARM_A64
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace kernels::simd {

namespace {

// The table of a target this build compiles; none for the others, whose
// translation units define nothing.
template <std::int64_t target>
const Table* builtTable() {
  if constexpr ((HWY_TARGETS & target) != 0)
    return tableOfTarget<target>();
  else
    return nullptr;
}

struct Feature {
  std::string_view name;
  bool present;
};

// Every feature a path of this architecture may ask for, as the CPU reports
// it; another architecture's features are unknown here, so its paths never
// run. On x86-64 the compiler's checks include the operating system's saving
// of the AVX and AVX-512 registers. Asked here rather than of Highway's
// run-time library, so that nothing of it is linked: the command starts
// without loading it and, through it, the shared C++ runtime.
std::span<const Feature> detected() {
#if HWY_ARCH_X86
  static const std::array<Feature, 13> features = [] {
    __builtin_cpu_init();
    return std::array<Feature, 13>{{
        {"sse2", __builtin_cpu_supports("sse2") != 0},
        {"ssse3", __builtin_cpu_supports("ssse3") != 0},
        {"sse4.1", __builtin_cpu_supports("sse4.1") != 0},
        {"sse4.2", __builtin_cpu_supports("sse4.2") != 0},
        {"avx", __builtin_cpu_supports("avx") != 0},
        {"avx2", __builtin_cpu_supports("avx2") != 0},
        {"bmi", __builtin_cpu_supports("bmi") != 0},
        {"bmi2", __builtin_cpu_supports("bmi2") != 0},
        {"fma", __builtin_cpu_supports("fma") != 0},
        {"avx512f", __builtin_cpu_supports("avx512f") != 0},
        {"avx512vl", __builtin_cpu_supports("avx512vl") != 0},
        {"avx512dq", __builtin_cpu_supports("avx512dq") != 0},
        {"avx512bw", __builtin_cpu_supports("avx512bw") != 0},
    }};
  }();
  return features;
#elif HWY_ARCH_ARM_A64
  // The kernel's hardware capabilities: Advanced SIMD, with double lanes on
  // AArch64; SVE (AT_HWCAP) and SVE2 (AT_HWCAP2), whose vector length the
  // kernel saves with the registers whatever it is.
  static const std::array<Feature, 3> features{
      {{"asimd", (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0},
       {"sve", (getauxval(AT_HWCAP) & HWCAP_SVE) != 0},
       {"sve2", (getauxval(AT_HWCAP2) & HWCAP2_SVE2) != 0}}};
  return features;
#else
  return {};
#endif
}

const Feature* findFeature(std::string_view name) {
  for (const Feature& f : detected())
    if (f.name == name) return &f;
  return nullptr;
}

// Whether the CPU has every feature of a comma-separated list; a feature the
// detection does not know counts as missing.
bool cpuHasAll(std::string_view list) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const Feature* f = findFeature(list.substr(0, comma));
    if (f == nullptr || !f->present) return false;
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return true;
}

}  // namespace

bool detectionKnows(std::string_view name) { return findFeature(name) != nullptr; }

bool cpuRuns(Isa isa) {
  if (isa == Isa::Scalar) return true;
  return tableOf(isa) != nullptr && cpuHasAll(isaFeatures(isa));
}

const Table* tableOf(Isa isa) {
  switch (isa) {
#define KERNELS_ISA_TABLE(Id, name, target, features) \
  case Isa::Id:                                       \
    return builtTable<HWY_##target>();
    KERNELS_VECTOR_ISAS(KERNELS_ISA_TABLE)
#undef KERNELS_ISA_TABLE
    case Isa::Scalar:
      break;
  }
  return nullptr;
}

}  // namespace kernels::simd
#endif
