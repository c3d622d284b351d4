// The AVX-512 vector path (hwy_walk-inl.h).
#define KERNELS_HWY_TARGET HWY_AVX3
#include "simd/hwy_targets.h"
