// Routes a range kernel to the vector path of the active instruction set; the
// scalar code after the macro is the Scalar path. Included by kernels/*.cpp only.
#pragma once

#include "isa.h"
#include "simd/simd_kernels.h"

// Returns from the calling function when a vector path ran. Builds without the
// x86 paths (other targets, other compilers) have only the scalar one.
#if defined(PAIRDIST_X86_PATHS)
#define KERNELS_DISPATCH(fn, ...)              \
  switch (::kernels::activeIsa()) {            \
    case ::kernels::Isa::Avx512:               \
      ::kernels::avx512::fn(__VA_ARGS__);      \
      return;                                  \
    case ::kernels::Isa::Avx2:                 \
      ::kernels::avx2::fn(__VA_ARGS__);        \
      return;                                  \
    case ::kernels::Isa::Scalar:               \
      break;                                   \
  }
#else
#define KERNELS_DISPATCH(fn, ...) \
  do {                            \
  } while (false)
#endif
