// The vector paths of Minkowski, weighted Minkowski and Jensen-Shannon
// (simd/power_walk.h: pow and log in lanes with the C library's bits), one
// table per instruction set beside the walk's own. Same arguments and bits as
// the scalar range forms in kernels.h; the Minkowski forms return false,
// computing nothing, for an exponent the lanes do not serve.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isa.h"
#include "kernels.h"

namespace kernels::simd {

template <class T>
struct PowerEntries {
  using Cross = const CrossSets<T>&;
  bool (*minkowskiRows)(const T*, std::size_t, std::size_t, T, RowRange, T*);
  bool (*minkowskiCross)(Cross, T, RowRange);
  bool (*weightedMinkowskiRows)(const T*, std::size_t, std::size_t, T, const T*, RowRange, T*);
  bool (*weightedMinkowskiCross)(Cross, T, const T*, RowRange);
  void (*jensenShannonRows)(const T*, std::size_t, std::size_t, T, RowRange, T*);
  void (*jensenShannonCross)(Cross, T, RowRange);
};

struct PowerTable {
  PowerEntries<double> d;
  PowerEntries<float> f;
  /// out[i] = pow(d[i], p) (rounded to single and back with `single`) and
  /// log(x[i]) through the lanes, each returning the count of lanes the C
  /// library answered.
  std::uint64_t (*powArray)(const double* d, std::size_t n, double p, bool single, double* out);
  std::uint64_t (*logArray)(const double* x, std::size_t n, double* out);
  template <class T>
  const PowerEntries<T>& of() const {
    if constexpr (sizeof(T) == sizeof(double))
      return d;
    else
      return f;
  }
};

/// The table of `isa`'s path; null for Scalar and for a path this build does
/// not have.
const PowerTable* powerTableOf(Isa isa);

/// The lanes' forms of the three metrics.
enum class PowerMetric { Minkowski, WeightedMinkowski, JensenShannon };

/// Whether the metric list's vector column takes the lanes for `metric` at
/// exponent p (Jensen-Shannon: any) in T, or leaves the pairs to the scalar
/// kernels. Measured on AMD EPYC Zen 5 (BENCHMARKS.md): the exact products of
/// p = 3 and p = 3/2 (lane_pow_log.h) run several times faster than the scalar
/// pow and stay on. The general double-double pow without fused products is
/// latency-bound at about the C library's own scalar cost, and the lanes near a
/// rounding boundary that the library's error bound leaves to the library
/// itself (a tenth of pow's) bring it to 1.8 times the scalar path's time
/// (Jensen-Shannon's two logs, 1.9 to 3 times): those stay off. The tests and
/// bench/pow_log_proof.cpp reach every form through powerTableOf.
template <class T>
constexpr bool powerLanesRun(PowerMetric metric, T p) {
  if (metric == PowerMetric::JensenShannon) return false;
  return p == T(3) || p == T(1.5);
}

}  // namespace kernels::simd

// The entry points of the power lanes in a vector path's namespace, each
// returning false, computing nothing, where powerLanesRun leaves the pairs to
// the scalar kernels (or the lanes do not serve the exponent).
#define KERNELS_SIMD_DECLARE_POWER(T)                                                              \
  bool minkowskiRows(const T* x, std::size_t nobs, std::size_t nvars, T p, RowRange rows, T* out); \
  bool minkowskiCross(const CrossSets<T>& sets, T p, RowRange rows);                               \
  bool weightedMinkowskiRows(const T* x, std::size_t nobs, std::size_t nvars, T p, const T* w,     \
                             RowRange rows, T* out);                                               \
  bool weightedMinkowskiCross(const CrossSets<T>& sets, T p, const T* w, RowRange rows);           \
  bool jensenShannonRows(const T* x, std::size_t nobs, std::size_t nvars, T logBase,               \
                         RowRange rows, T* out);                                                   \
  bool jensenShannonCross(const CrossSets<T>& sets, T logBase, RowRange rows);

// The same entry points on a path without the power lanes (64-bit ARM, the
// emulated kits of the tests): every form declines, and the scalar kernels
// serve.
#define KERNELS_SIMD_POWER_DECLINES(T)                                                          \
  bool minkowskiRows(const T*, std::size_t, std::size_t, T, RowRange, T*) { return false; }     \
  bool minkowskiCross(const CrossSets<T>&, T, RowRange) { return false; }                       \
  bool weightedMinkowskiRows(const T*, std::size_t, std::size_t, T, const T*, RowRange, T*) {   \
    return false;                                                                               \
  }                                                                                             \
  bool weightedMinkowskiCross(const CrossSets<T>&, T, const T*, RowRange) { return false; }     \
  bool jensenShannonRows(const T*, std::size_t, std::size_t, T, RowRange, T*) { return false; } \
  bool jensenShannonCross(const CrossSets<T>&, T, RowRange) { return false; }
