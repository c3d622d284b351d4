// Entry points of the emulated 512-bit path (emu512_kit.cpp, tests only): the
// walk of block_walk.h on a portable kit shaped like the AVX-512 path's, so its
// handling of 8 double and 16 float lanes runs on any CPU. Same arguments and
// bits as the entry points of every vector path (simd/simd_kernels.h).
#pragma once

#include <cstddef>

#include "kernels.h"
#include "simd/power_kernels.h"
#include "simd/simd_kernels.h"

namespace kernels::emu512 {

KERNELS_SIMD_DECLARE(double)
KERNELS_SIMD_DECLARE(float)
KERNELS_SIMD_DECLARE_FAMILY(double)
KERNELS_SIMD_DECLARE_FAMILY(float)
KERNELS_SIMD_DECLARE_POWER(double)
KERNELS_SIMD_DECLARE_POWER(float)

}  // namespace kernels::emu512
