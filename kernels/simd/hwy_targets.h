// The start of every translation unit of the vector paths: which targets
// Highway compiles, and foreach_target.h's passes over hwy_walk-inl.h. Each
// unit defines KERNELS_HWY_TARGET first (0 for none: the dispatch in
// hwy_path.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>  // the walk's, included here outside the targets' attributes
#include <type_traits>
#include <utility>

#include "simd/simd_kernels.h"

// The walk uses neither AES, CLMUL nor F16C: left out of the targets'
// attributes, they need not be checked for (isa.h's feature lists).
#ifndef HWY_DISABLE_PCLMUL_AES
#define HWY_DISABLE_PCLMUL_AES
#endif
#ifndef HWY_DISABLE_F16C
#define HWY_DISABLE_F16C
#endif
// SSSE3 would only add a target no CPU of interest needs to the build time.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS HWY_SSSE3
#endif

namespace kernels::simd {
/// The Table of the path compiled for Highway target `hwyTarget`, defined by
/// that target's translation unit (hwy_walk-inl.h).
template <std::int64_t hwyTarget>
const Table* tableOfTarget();
}  // namespace kernels::simd

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/hwy_walk-inl.h"
#include <hwy/foreach_target.h>  // includes hwy_walk-inl.h for every target but the static one

#include "simd/hwy_walk-inl.h"  // and for the static one (the build's own flags)
