// The SVE vector path of 64-bit ARM, at the CPU's vector length (hwy_walk-inl.h).
#define KERNELS_HWY_TARGET HWY_SVE
#include "simd/hwy_targets.h"
