// Entry points of the emulated scalable path (emu_scalable_kit.cpp, tests
// only): the walk of block_walk.h on a portable kit whose lane count is set at
// run time, as SVE's is the CPU's, so the scalable forms of the walk run on
// any CPU. Same arguments and bits as the entry points of every vector path
// (simd/simd_kernels.h).
#pragma once

#include <cstddef>

#include "kernels.h"
#include "simd/power_kernels.h"
#include "simd/simd_kernels.h"

namespace kernels::emuscalable {

/// The lanes of the emulated vectors from now on: doubles (2, 4 or 8), and
/// twice as many floats.
void setEmulatedLanes(std::size_t doubles);

KERNELS_SIMD_DECLARE(double)
KERNELS_SIMD_DECLARE(float)
KERNELS_SIMD_DECLARE_FAMILY(double)
KERNELS_SIMD_DECLARE_FAMILY(float)
KERNELS_SIMD_DECLARE_POWER(double)
KERNELS_SIMD_DECLARE_POWER(float)

}  // namespace kernels::emuscalable
