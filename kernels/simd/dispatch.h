// Routes a range kernel to the vector path of the active instruction set; the
// scalar code after the macro is the Scalar path. Included by kernels/*.cpp only.
#pragma once

#include "isa.h"
#include "simd/simd_kernels.h"

namespace kernels::simd {
// The element type of a kernel's first argument (the data or the two sets).
double elementOf(const double*);
float elementOf(const float*);
double elementOf(const CrossSets<double>&);
float elementOf(const CrossSets<float>&);
}  // namespace kernels::simd

// Returns from the calling function when a vector path ran. Builds without the
// Highway paths (other targets, other compilers) have only the scalar one.
#if defined(PAIRDIST_HWY_PATHS)
#define KERNELS_DISPATCH(fn, first, ...)                                               \
  do {                                                                                 \
    if (const auto* path_ = ::kernels::simd::tableOf(::kernels::activeIsa())) {        \
      path_->of<decltype(::kernels::simd::elementOf(first))>().fn(first, __VA_ARGS__); \
      return;                                                                          \
    }                                                                                  \
  } while (false)
#else
#define KERNELS_DISPATCH(fn, ...) \
  do {                            \
  } while (false)
#endif
