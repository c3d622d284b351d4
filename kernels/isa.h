// Which instruction set the kernels run on: detected once, at first use, from
// what the CPU (and the operating system's register saving) supports. The
// shipped code is built for the target's baseline; faster paths are chosen here.
#pragma once

#include <cstddef>
#include <vector>

namespace kernels {

// The vector paths, slowest first, one line each: X(Isa, name, Highway target,
// features). Each is the walk compiled for that Highway target in a
// translation unit of its own (simd/hwy_<target>.cpp); the features are what
// the CPU must have to run it, as __builtin_cpu_supports names them on x86-64
// and the kernel's HWCAP on 64-bit ARM, and must be the features its code is
// compiled for (HWY_TARGET_STR, with AES, CLMUL and F16C left out in
// simd/hwy_targets.h; NEON's "+crypto" is Advanced SIMD and SVE2's
// "+sve2-aes" is SVE2, each with cryptographic instructions the walk never
// uses, which tools/check_no_fma.sh refuses in the binaries), which the
// exactness tests check against what each
// translation unit reports. Within one architecture, slowest first; a CPU
// runs one architecture's paths only.
#define KERNELS_VECTOR_ISAS(X)                                            \
  X(Sse4, "sse4", SSE4, "sse2,ssse3,sse4.1,sse4.2")                       \
  X(Avx2, "avx2", AVX2, "sse2,ssse3,sse4.1,sse4.2,avx,avx2,bmi,bmi2,fma") \
  X(Avx512, "avx512", AVX3,                                               \
    "sse2,ssse3,sse4.1,sse4.2,avx,avx2,bmi,bmi2,fma,avx512f,avx512vl,avx512dq,avx512bw") \
  X(Neon, "neon", NEON, "asimd")                                          \
  X(Sve, "sve", SVE, "sve")                                               \
  X(Sve2, "sve2", SVE2, "sve2")

// Scalar, then the vector paths: x86-64's 128 bits with SSE4, 256 with AVX2,
// 512 with AVX-512 (F, VL, DQ, BW); 64-bit ARM's 128 bits with NEON and the
// CPU's own width (128 to 2048 bits) with SVE and SVE2.
enum class Isa {
  Scalar,
#define KERNELS_ISA_ID(Id, ...) Id,
  KERNELS_VECTOR_ISAS(KERNELS_ISA_ID)
#undef KERNELS_ISA_ID
};

/// Every path, Scalar first, in increasing speed, whether or not this CPU or
/// build has it.
inline constexpr Isa kAllIsas[] = {Isa::Scalar,
#define KERNELS_ISA_VALUE(Id, ...) Isa::Id,
                                   KERNELS_VECTOR_ISAS(KERNELS_ISA_VALUE)
#undef KERNELS_ISA_VALUE
};

/// The path every kernel takes now: the best supported one unless a test
/// forced another.
Isa activeIsa();
/// Every path this CPU can run, Scalar first, in increasing speed.
std::vector<Isa> supportedIsas();
/// Test hook: run every kernel on `isa` from now on. Returns false and changes
/// nothing when the CPU cannot run it.
bool forceIsa(Isa isa);
/// Rows the vector walk of the active path takes at a time for elements of
/// `elementSize` bytes (its lanes times its blocks in flight; 1 on the scalar
/// path). A range of rows that starts and ends on a multiple keeps every lane
/// block full; any other range gives the same bits, only more slowly.
std::size_t rowGroupRows(std::size_t elementSize);
/// "scalar", "sse4", "avx2", "avx512", "neon", "sve", "sve2".
const char* isaName(Isa isa);
/// The CPU features `isa`'s path needs (the list's, comma-separated); "" for Scalar.
const char* isaFeatures(Isa isa);

}  // namespace kernels
