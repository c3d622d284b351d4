// The AVX2 vector path (hwy_walk-inl.h).
#define KERNELS_HWY_TARGET HWY_AVX2
#include "simd/hwy_targets.h"
