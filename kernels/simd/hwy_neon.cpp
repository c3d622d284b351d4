// The NEON vector path of 64-bit ARM (hwy_walk-inl.h).
#define KERNELS_HWY_TARGET HWY_NEON
#include "simd/hwy_targets.h"
