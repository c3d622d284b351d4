// The vector paths of the kernels: the walk compiled once per instruction set
// (simd/hwy_path.cpp, on Google Highway's per-target compilation), each
// reached through its Table of the metrics' forms. Same arguments and bits as
// the scalar range forms in kernels.h; callers reach them only through the
// metric table's kernel columns, after activeIsa() said the CPU runs them.
// Minkowski and Jensen-Shannon have theirs in simd/power_kernels.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "isa.h"
#include "kernels.h"
#include "metric_table.h"

namespace kernels {

/// Pairs a vector path computes at once for Mahalanobis (lanes times blocks in
/// flight), whatever the instruction set; its scratch holds one difference
/// row per pair, as doubles for either element type.
inline constexpr std::size_t kMahalanobisPairsInFlight = 32;
/// Elements of T (double or float) that those rows need, with room to align
/// them to 64 bytes; none for nvars = 0.
inline constexpr std::size_t mahalanobisLaneScratch(std::size_t nvars) {
  return nvars == 0 ? 0 : 2 * kMahalanobisPairsInFlight * nvars + 16;
}

// The entry points of one vector path, declared in the path's namespace; kept
// defined so that other instantiations of the walk (the tests') declare theirs.
#define KERNELS_SIMD_DECLARE(T)                                                                   \
  std::size_t rowGroupRows(std::size_t elementSize);                                              \
  void euclideanRows(const T* x, std::size_t nobs, std::size_t nvars, RowRange rows, T* out);     \
  void seuclideanRows(const T* x, std::size_t nobs, std::size_t nvars, const T* w, RowRange rows, \
                      T* out);                                                                    \
  void cityblockRows(const T* x, std::size_t nobs, std::size_t nvars, RowRange rows, T* out);     \
  void oneMinusDotRows(const T* x, std::size_t nobs, std::size_t nvars, RowRange rows, T* out);   \
  void hammingRows(const T* x, std::size_t nobs, std::size_t nvars, const T* markers,             \
                   RowRange rows, T* out);                                                        \
  void jaccardRows(const T* x, std::size_t nobs, std::size_t nvars, const T* markers,             \
                   RowRange rows, T* out);                                                        \
  void chebychevRows(const T* x, std::size_t nobs, std::size_t nvars, const T* markers,           \
                     RowRange rows, T* out);                                                      \
  void mahalanobisRows(const T* x, std::size_t nobs, std::size_t nvars, const T* factor,          \
                       RowRange rows, T* out, T* scratch);                                        \
  void euclideanCross(const CrossSets<T>& sets, RowRange rows);                                   \
  void seuclideanCross(const CrossSets<T>& sets, const T* w, RowRange rows);                      \
  void cityblockCross(const CrossSets<T>& sets, RowRange rows);                                   \
  void oneMinusDotCross(const CrossSets<T>& sets, RowRange rows);                                 \
  void hammingCross(const CrossSets<T>& sets, CrossMarkers<T> markers, RowRange rows);            \
  void jaccardCross(const CrossSets<T>& sets, CrossMarkers<T> markers, RowRange rows);            \
  void chebychevCross(const CrossSets<T>& sets, CrossMarkers<T> markers, RowRange rows);          \
  void mahalanobisCross(const CrossSets<T>& sets, const T* factor, RowRange rows, T* scratch);

// The family's entry points (simd/family_policies.h), w null for the
// unweighted metric; and the packed boolean metrics (simd/boolean_walk.h), which
// return false, computing nothing, where the path or the CPU has no popcount
// in its lanes or the observations are too long for its panel.
#define KERNELS_SIMD_DECLARE_FAMILY(T)                                                             \
  void sqeuclideanRows(const T* x, std::size_t nobs, std::size_t nvars, const T* w, RowRange rows, \
                       T* out);                                                                    \
  void brayCurtisRows(const T* x, std::size_t nobs, std::size_t nvars, const T* w, RowRange rows,  \
                      T* out);                                                                     \
  void canberraRows(const T* x, std::size_t nobs, std::size_t nvars, const T* w, RowRange rows,    \
                    T* out);                                                                       \
  void weightedCityblockRows(const T* x, std::size_t nobs, std::size_t nvars, const T* w,          \
                             RowRange rows, T* out);                                               \
  void sqeuclideanCross(const CrossSets<T>& sets, const T* w, RowRange rows);                      \
  void brayCurtisCross(const CrossSets<T>& sets, const T* w, RowRange rows);                       \
  void canberraCross(const CrossSets<T>& sets, const T* w, RowRange rows);                         \
  void weightedCityblockCross(const CrossSets<T>& sets, const T* w, RowRange rows);                \
  bool booleanRows(Boolean kind, const std::uint64_t* bits, std::size_t nobs, std::size_t nvars,   \
                   RowRange rows, T* out);                                                         \
  bool booleanCross(Boolean kind, const std::uint64_t* bitsA, std::size_t nA,                      \
                    const std::uint64_t* bitsB, std::size_t nB, std::size_t nvars, RowRange rows,  \
                    T* out, std::size_t rowStride);

namespace simd {

// A vector path: its forms of every metric per element type, indexed by
// MetricId (from the list's vector column, KERNELS_PATH_KERNELS), its row
// group, and the CPU features its code is compiled for (Highway's target
// string, comma-separated).
struct Table {
  std::array<PathKernels<double>, kMetricCount> d;
  std::array<PathKernels<float>, kMetricCount> f;
  std::size_t (*rowGroupRows)(std::size_t elementSize);
  const char* compiledFor;
  template <class T>
  constexpr const std::array<PathKernels<T>, kMetricCount>& of() const {
    if constexpr (sizeof(T) == sizeof(double))
      return d;
    else
      return f;
  }
};

// Expanded inside a vector path's namespace after its entry points: kTable,
// that path's Table, for code compiled for `features`.
#define KERNELS_PATH_TABLE(features)                                                       \
  KERNELS_PATH_KERNELS                                                                     \
  constexpr simd::Table kTable{pathKernels<double>(), pathKernels<float>(), &rowGroupRows, \
                               features};

/// Whether the CPU (and the operating system's register saving) runs `isa`'s
/// vector path, and that path's table; null for Scalar and for a path this
/// build does not have.
bool cpuRuns(Isa isa);
const Table* tableOf(Isa isa);
/// Whether run-time detection knows the CPU feature `name` (as the lists of
/// KERNELS_VECTOR_ISAS spell them); a path that asks for one it does not know
/// is never run.
bool detectionKnows(std::string_view name);

}  // namespace simd

}  // namespace kernels
