// The SVE2 vector path of 64-bit ARM, at the CPU's vector length (hwy_walk-inl.h).
#define KERNELS_HWY_TARGET HWY_SVE2
#include "simd/hwy_targets.h"
