// The vector paths of the kernels: the walk compiled once per instruction set
// (simd/hwy_path.cpp, on Google Highway's per-target compilation), each
// reached through its table of entry points. Same
// arguments and bits as the scalar range forms in kernels.h; callers reach them
// only through dispatch.h, after activeIsa() said the CPU runs them. Minkowski
// has none: its cost is the scalar pow per coordinate, which lanes cannot
// share, and vector registers live across pow calls only add spills.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The family's entry points (simd/family_policies.h): unweighted, but for
// city block; and the packed boolean metrics (simd/boolean_walk.h), which
// return false, computing nothing, where the path or the CPU has no popcount
// in its lanes or the observations are too long for its panel.
#define KERNELS_SIMD_DECLARE_FAMILY(T)                                                          \
  void sqeuclideanRows(const T* x, std::size_t nobs, std::size_t nvars, RowRange rows, T* out); \
  void brayCurtisRows(const T* x, std::size_t nobs, std::size_t nvars, RowRange rows, T* out);  \
  void canberraRows(const T* x, std::size_t nobs, std::size_t nvars, RowRange rows, T* out);    \
  void weightedCityblockRows(const T* x, std::size_t nobs, std::size_t nvars, const T* w,       \
                             RowRange rows, T* out);                                            \
  void sqeuclideanCross(const CrossSets<T>& sets, RowRange rows);                               \
  void brayCurtisCross(const CrossSets<T>& sets, RowRange rows);                                \
  void canberraCross(const CrossSets<T>& sets, RowRange rows);                                  \
  void weightedCityblockCross(const CrossSets<T>& sets, const T* w, RowRange rows);              \
  bool booleanRows(Boolean kind, const std::uint64_t* bits, std::size_t nobs, std::size_t nvars, \
                   RowRange rows, T* out);                                                      \
  bool booleanCross(Boolean kind, const std::uint64_t* bitsA, std::size_t nA,                   \
                    const std::uint64_t* bitsB, std::size_t nB, std::size_t nvars, RowRange rows, \
                    T* out, std::size_t rowStride);

// The entry points of KERNELS_SIMD_DECLARE by metric of the table, X(Id, rows, cross), the
// calls written as in KERNELS_METRICS; expanded inside a path's namespace, they make that
// path's row of kernels (the tests' emulated path does).
#define KERNELS_SIMD_METRICS(X)                                                                 \
  X(Euclidean, KERNELS_CALL(euclideanRows(KERNELS_XNV, c.rows, c.out)),                         \
    KERNELS_CALL(euclideanCross(c.sets, c.rows)))                                               \
  X(SEuclidean, KERNELS_CALL(seuclideanRows(KERNELS_XNV, c.param, c.rows, c.out)),              \
    KERNELS_CALL(seuclideanCross(c.sets, c.param, c.rows)))                                     \
  X(Cityblock, KERNELS_CALL(cityblockRows(KERNELS_XNV, c.rows, c.out)),                         \
    KERNELS_CALL(cityblockCross(c.sets, c.rows)))                                               \
  X(Cosine, KERNELS_CALL(oneMinusDotRows(KERNELS_XNV, c.rows, c.out)),                          \
    KERNELS_CALL(oneMinusDotCross(c.sets, c.rows)))                                             \
  X(Hamming, KERNELS_CALL(hammingRows(KERNELS_XNV, c.markers, c.rows, c.out)),                  \
    KERNELS_CALL(hammingCross(c.sets, c.markers, c.rows)))                                      \
  X(Jaccard, KERNELS_CALL(jaccardRows(KERNELS_XNV, c.markers, c.rows, c.out)),                  \
    KERNELS_CALL(jaccardCross(c.sets, c.markers, c.rows)))                                      \
  X(Chebychev, KERNELS_CALL(chebychevRows(KERNELS_XNV, c.markers, c.rows, c.out)),              \
    KERNELS_CALL(chebychevCross(c.sets, c.markers, c.rows)))                                    \
  X(Mahalanobis, KERNELS_CALL(mahalanobisRows(KERNELS_XNV, c.param, c.rows, c.out, c.scratch)), \
    KERNELS_CALL(mahalanobisCross(c.sets, c.param, c.rows, c.scratch)))

namespace simd {

// One vector path's entry points for elements of type T: the declarations of
// KERNELS_SIMD_DECLARE and KERNELS_SIMD_DECLARE_FAMILY, as pointers.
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
  bool (*booleanRows)(Boolean, const std::uint64_t*, std::size_t, std::size_t, RowRange, T*);
  bool (*booleanCross)(Boolean, const std::uint64_t*, std::size_t, const std::uint64_t*,
                       std::size_t, std::size_t, RowRange, T*, std::size_t);
};

// The Entries of the path whose namespace this expands in (for the element
// type the initialised Entries names).
#define KERNELS_SIMD_ENTRIES                                                                       \
  {                                                                                                \
    &euclideanRows, &seuclideanRows, &cityblockRows, &oneMinusDotRows, &hammingRows, &jaccardRows, \
        &chebychevRows, &mahalanobisRows, &sqeuclideanRows, &brayCurtisRows, &canberraRows,        \
        &weightedCityblockRows, &euclideanCross, &seuclideanCross, &cityblockCross,                \
        &oneMinusDotCross, &hammingCross, &jaccardCross, &chebychevCross, &mahalanobisCross,       \
        &sqeuclideanCross, &brayCurtisCross, &canberraCross, &weightedCityblockCross,              \
        &booleanRows, &booleanCross                                                                \
  }

// A vector path: its entry points per element type and its row group.
struct Table {
  Entries<double> d;
  Entries<float> f;
  std::size_t (*rowGroupRows)(std::size_t elementSize);
  template <class T>
  const Entries<T>& of() const {
    if constexpr (sizeof(T) == sizeof(double))
      return d;
    else
      return f;
  }
};

/// Whether the CPU (and the operating system's register saving) runs `isa`'s
/// vector path, and that path's table; null for Scalar and for a path this
/// build does not have.
bool cpuRuns(Isa isa);
const Table* tableOf(Isa isa);

}  // namespace simd

}  // namespace kernels
