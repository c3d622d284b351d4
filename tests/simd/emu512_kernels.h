// Entry points of the emulated 512-bit path (emu512_kit.cpp, tests only): the
// walk of block_walk.h on a portable kit shaped like the AVX-512 one, so its
// handling of 8 double and 16 float lanes runs on any CPU. Same arguments and
// bits as the kernels::avx512 entry points of simd/simd_kernels.h.
#pragma once

#include <cstddef>

#include "kernels.h"

namespace kernels::emu512 {

#define EMU512_DECLARE(T)                                                                     \
  void euclideanRows(const T* x, std::size_t nobs, std::size_t nvars, RowRange rows, T* out); \
  void seuclideanRows(const T* x, std::size_t nobs, std::size_t nvars, const T* w,            \
                      RowRange rows, T* out);                                                 \
  void cityblockRows(const T* x, std::size_t nobs, std::size_t nvars, RowRange rows, T* out); \
  void oneMinusDotRows(const T* x, std::size_t nobs, std::size_t nvars, RowRange rows,        \
                       T* out);                                                               \
  void hammingRows(const T* x, std::size_t nobs, std::size_t nvars, const T* markers,         \
                   RowRange rows, T* out);                                                    \
  void jaccardRows(const T* x, std::size_t nobs, std::size_t nvars, const T* markers,         \
                   RowRange rows, T* out);                                                    \
  void chebychevRows(const T* x, std::size_t nobs, std::size_t nvars, const T* markers,       \
                     RowRange rows, T* out);                                                  \
  void mahalanobisRows(const T* x, std::size_t nobs, std::size_t nvars, const T* factor,      \
                       RowRange rows, T* out, T* scratch);

EMU512_DECLARE(double)
EMU512_DECLARE(float)

#undef EMU512_DECLARE

}  // namespace kernels::emu512
