// The vector walk on Google Highway: one table of entry points per x86 target
// Highway compiles (SSE4, AVX2, AVX3), picked by Highway's run-time dispatch.
// Same arguments and bits as the scalar range forms of kernels.h. Built only
// with PAIRDIST_HIGHWAY; the kernels' own dispatch does not reach it yet.
#pragma once

#include <cstddef>
#include <vector>

#include "kernels.h"

namespace kernels::hwy_path {

// The entry points of simd_kernels.h for elements of type T.
template <class T>
struct Entries {
  using Cross = const CrossSets<T>&;
  void (*euclideanRows)(const T*, std::size_t, std::size_t, RowRange, T*);
  void (*seuclideanRows)(const T*, std::size_t, std::size_t, const T*, RowRange, T*);
  void (*cityblockRows)(const T*, std::size_t, std::size_t, RowRange, T*);
  void (*oneMinusDotRows)(const T*, std::size_t, std::size_t, RowRange, T*);
  void (*hammingRows)(const T*, std::size_t, std::size_t, const T*, RowRange, T*);
  void (*jaccardRows)(const T*, std::size_t, std::size_t, const T*, RowRange, T*);
  void (*chebychevRows)(const T*, std::size_t, std::size_t, const T*, RowRange, T*);
  void (*mahalanobisRows)(const T*, std::size_t, std::size_t, const T*, RowRange, T*, T*);
  void (*sqeuclideanRows)(const T*, std::size_t, std::size_t, RowRange, T*);
  void (*brayCurtisRows)(const T*, std::size_t, std::size_t, RowRange, T*);
  void (*canberraRows)(const T*, std::size_t, std::size_t, RowRange, T*);
  void (*weightedCityblockRows)(const T*, std::size_t, std::size_t, const T*, RowRange, T*);
  void (*euclideanCross)(Cross, RowRange);
  void (*seuclideanCross)(Cross, const T*, RowRange);
  void (*cityblockCross)(Cross, RowRange);
  void (*oneMinusDotCross)(Cross, RowRange);
  void (*hammingCross)(Cross, CrossMarkers<T>, RowRange);
  void (*jaccardCross)(Cross, CrossMarkers<T>, RowRange);
  void (*chebychevCross)(Cross, CrossMarkers<T>, RowRange);
  void (*mahalanobisCross)(Cross, const T*, RowRange, T*);
  void (*sqeuclideanCross)(Cross, RowRange);
  void (*brayCurtisCross)(Cross, RowRange);
  void (*canberraCross)(Cross, RowRange);
  void (*weightedCityblockCross)(Cross, const T*, RowRange);
};

struct Table {
  Entries<double> d;
  Entries<float> f;
  template <class T>
  const Entries<T>& of() const {
    if constexpr (sizeof(T) == sizeof(double))
      return d;
    else
      return f;
  }
};

/// The table of the best target this CPU runs; null when that is Highway's
/// scalar fallback (no vector unit it builds for), where the scalar kernels apply.
const Table* best();

struct Target {
  const char* name;  // Highway's name of the target: "SSE4", "AVX2", "AVX3"
  const Table* table;
};
/// Every vector target built that this CPU runs, best first. Not thread-safe:
/// it steers Highway's dispatch through each target in turn (tests, benchmarks).
std::vector<Target> targets();

}  // namespace kernels::hwy_path
