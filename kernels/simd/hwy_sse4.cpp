// The SSE4 vector path (hwy_walk-inl.h).
#define KERNELS_HWY_TARGET HWY_SSE4
#include "simd/hwy_targets.h"
