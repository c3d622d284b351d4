// Pairs in lanes, written once for every instruction set: in the row walk lane
// l of a block computes pair (i + l, j), in the column walk pair (i, j + l);
// each lane keeps its own accumulator, adding coordinates in ascending order
// with exactly the scalar kernels' rounding points, so every result has the
// bits of the plain one-pair loop. Included only by the ISA translation units,
// after they define their `Kit` of vector primitives; all of it has internal
// linkage there, so no code built for one instruction set can be merged into
// another's callers.
//
// The walk is in parts, each included here: walk_policies.h (the metrics'
// arithmetic), walk_pairs.h (the pair sets, the panel and the NaN guard),
// row_walk.h, column_walk.h and mahalanobis_walk.h; this file holds the typed
// view of the kit, which walk takes which rows, and the entry points.
//
// Kit provides double lanes (VD, mask MD, kD lanes) and float lanes (VF, MF,
// kF lanes), and for both, one overloaded name per operation: set (from an
// element), load and store, add/sub/mul/div/abs/max (and sqrt for doubles),
// the comparisons neq (unordered) and gt (ordered), orMask/andMask, select,
// addOne and any; the conversions lowD/highD (float lanes to two double
// halves), packF (two double halves rounded to one float vector), roundD (a
// double rounded to single and back) and storeFloatsD; the blocks in flight
// per metric kind; and, each behind a flag, register transposes (kTransposes:
// transposeD/F), integer counters (kIntegerCounters: counter types CD/CF with
// zeroCounts, addWhere and value), rounding on the bits (kRoundBits:
// roundBitsD) and paired result stores (kPairStores: storePairsD). A kit whose
// flag is false leaves that capability's members out: the walk names them only
// through Optional, in code the flag keeps.
//
// A scalable kit (kScalable: SVE's) has sizeless vectors, whose lane count
// (lanesOf) is the CPU's, kD and kF being the most there can be: no array,
// struct member or capture by value may hold one. The policies' accumulators
// then hold references (Slot) to named variables of the walk (withVectors)
// and their broadcasts the element (Splat), and the row walk keeps its block
// state so (scalable_walk.h); lanes that must outlive a loop are parked in
// aligned memory. The lanes are pairs whatever the width, so every width gives
// the same bits.

#include <tuple>
#include <type_traits>
#include <utility>

// The row walk's coordinate loop is unrolled by four. Unrolling never changes
// a result; under AddressSanitizer it only multiplies the instrumented code
// (and doubles the build time of the emulated-kit test), so it is left out
// there.
#if defined(__SANITIZE_ADDRESS__)  // GCC's flag; clang's is __has_feature
#define KERNELS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KERNELS_ASAN 1
#endif
#endif
#ifndef KERNELS_UNROLL_COORDINATES
#ifdef KERNELS_ASAN
#define KERNELS_UNROLL_COORDINATES
#else
#define KERNELS_UNROLL_COORDINATES _Pragma("GCC unroll 4")
#endif
#endif

namespace kernels::KERNELS_SIMD_NS {
namespace {

using std::size_t;

// Bytes of the coordinate-major panel of first observations (about L1); larger
// nvars run in coordinate chunks of this size, the accumulators of a tile of
// second observations parked between chunks.
constexpr size_t kPanelBytes = 32 * 1024;

inline size_t minSize(size_t a, size_t b) { return a < b ? a : b; }
inline size_t rowOffset(size_t nobs, size_t i) { return i * nobs - i * (i + 1) / 2; }

// The kit as a type that depends on the template arguments it is given: the
// members of an optional capability are named through it, so they are looked
// up, and need to exist, only where an instantiation keeps the code that uses
// them (behind `if constexpr` on the capability's flag).
template <auto...>
struct Optional {
  using K = Kit;
};

// The element-typed view of the kit: its vector and mask types and lane count
// for elements of type E, the constructors that take an E, and the division
// of counts in double; every other operation is the kit's own, one overloaded
// name for both element types.
template <class E>
struct Ops : Kit {
  static constexpr bool kDouble = sizeof(E) == sizeof(double);
  using V = std::conditional_t<kDouble, Kit::VD, Kit::VF>;
  using M = std::conditional_t<kDouble, Kit::MD, Kit::MF>;
  static constexpr size_t kW = kDouble ? Kit::kD : Kit::kF;
  static V zero() { return Kit::set(E{0}); }
  static V set(E v) { return Kit::set(v); }
  // The lanes of a vector of E on this CPU: kW but on a scalable kit.
  static size_t lanes() {
    if constexpr (Kit::kScalable)
      return Optional<sizeof(E)>::K::template lanesOf<E>();
    else
      return kW;
  }
  // count / divisor in double, rounded to the element type.
  static V divideInDouble(V c, double divisor) {
    const Kit::VD d = Kit::set(divisor);
    if constexpr (kDouble)
      return Kit::div(c, d);
    else
      return Kit::packF(Kit::div(Kit::lowD(c), d), Kit::div(Kit::highD(c), d));
  }
};

// ---- Holding vectors ------------------------------------------------------------
// A vector member of a policy's accumulator: the vector itself, or on a
// scalable kit a reference to a variable of the walk (an accumulator is then
// a view of the walk's variables, which the optimiser keeps in registers).
template <class V>
using Slot = std::conditional_t<Kit::kScalable, V&, V>;

// A broadcast member of a policy: the vector, or on a scalable kit its
// element, which converts to the vector where an operation takes it.
template <class V>
struct SplatOf {
  using T = std::conditional_t<std::is_same_v<V, typename Kit::VD>, double, float>;
  T x;
  operator V() const { return Kit::set(x); }
};
template <class V>
using Splat = std::conditional_t<Kit::kScalable, SplatOf<V>, V>;
template <class T>
Splat<typename Ops<T>::V> splat(T x) {
  if constexpr (Kit::kScalable)
    return {x};
  else
    return Kit::set(x);
}

// f(std::integral_constant<size_t, I>{}) for I = 0 .. N-1, in order.
template <size_t N, class F>
inline void forIndex(F&& f) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (f(std::integral_constant<size_t, I>{}), ...);
  }(std::make_index_sequence<N>{});
}

// f(v0, ..., vN-1): N named variables of vector type A (zero), by reference.
template <class A, size_t N, class F, class... Held>
inline void withVectors(F&& f, Held&... held) {
  if constexpr (sizeof...(Held) == N) {
    f(held...);
  } else {
    A v = Kit::set(std::conditional_t<std::is_same_v<A, typename Kit::VD>, double, float>{0});
    withVectors<A, N>(static_cast<F&&>(f), held..., v);
  }
}

// The shape of a policy's accumulator on a scalable kit: how many vectors it
// views (kVectors) and their type (V, double or float lanes, all alike).
template <class Acc, class A, size_t... I>
constexpr bool bindsTo(std::index_sequence<I...>) {
  return requires(A& a) { Acc{((void)I, a)...}; };
}
template <class Acc, class A>
constexpr size_t vectorsOf() {
  if constexpr (bindsTo<Acc, A>(std::make_index_sequence<1>{}))
    return 1;
  else if constexpr (bindsTo<Acc, A>(std::make_index_sequence<2>{}))
    return 2;
  else if constexpr (bindsTo<Acc, A>(std::make_index_sequence<3>{}))
    return 3;
  else if constexpr (bindsTo<Acc, A>(std::make_index_sequence<4>{}))
    return 4;
  else
    return 0;
}
template <class Acc>
struct AccShape {
  static constexpr size_t kOfD = vectorsOf<Acc, typename Kit::VD>();
  static constexpr bool kDouble = kOfD != 0;
  static constexpr size_t kVectors = kDouble ? kOfD : vectorsOf<Acc, typename Kit::VF>();
  static_assert(kVectors != 0, "an accumulator views one to four vectors of one type");
  using V = std::conditional_t<kDouble, typename Kit::VD, typename Kit::VF>;
  using T = std::conditional_t<kDouble, double, float>;
};

}  // namespace
}  // namespace kernels::KERNELS_SIMD_NS

// In this order: each part uses the ones before it.
// clang-format off
#include "simd/walk_policies.h"
#include "simd/walk_pairs.h"
#include "simd/scalable_walk.h"
#include "simd/row_walk.h"
#include "simd/column_walk.h"
// clang-format on

namespace kernels::KERNELS_SIMD_NS {
namespace {

// Whether any of the count markers is a NaN (a marker is +0 or a NaN).
template <class T>
bool anyMarked(const T* markers, size_t count) {
  bool marked = false;
  for (size_t k = 0; k < count; ++k) marked |= markers[k] != T{0};
  return marked;
}

// Every pair of the set whose first observation i lies in rows.begin ...
// end - 1: rows in groups of kBlocks * kWidth lanes (the row walk). A range's
// last, partial group keeps its rows in full lane blocks; the rows left over,
// fewer than one block, take the column walk where the kit can transpose, and
// the row walk for their last few j.
template <class Metric, class Set>
void walkSet(const Metric& metric, const Set& set, size_t nvars, size_t begin, size_t end,
             typename Metric::E* out) {
  const size_t kW = Ops<typename Metric::E>::lanes();
  constexpr size_t kB = Schedule<Metric>::kBlocks;
  static_assert(kB == 2 || kB == 4);
  static_assert(Metric::kWidth == Ops<typename Metric::E>::kW);
  WalkBuffers<Metric> buf;
  for (size_t i0 = begin; i0 < end; i0 += kW * kB) {
    const size_t rn = minSize(kW * kB, end - i0);
    if constexpr (Kit::kTransposes) {
      const size_t leftover = rn % kW;
      if (rn > leftover) rowGroup(metric, set, nvars, i0, rn - leftover, 0, out, buf);
      for (size_t i = i0 + rn - leftover; i < i0 + rn; ++i) {
        const size_t rest = columnRow(metric, set, nvars, i, out);
        if (rest < set.nB) rowGroup(metric, set, nvars, i, 1, rest, out, buf);
      }
    } else {
      rowGroup(metric, set, nvars, i0, rn, 0, out, buf);
    }
  }
}

// Every pair (i, j), i in rows, j > i, of the nobs observations of x.
template <class Metric>
void blockWalk(const Metric& metric, const typename Metric::E* x, size_t nobs, size_t nvars,
               RowRange rows, typename Metric::E* out, const typename Metric::E* markers) {
  if (nobs == 0) return;
  // Without a NaN among the observations these rows meet, no pair needs the
  // marker sum: the walk skips the guard.
  if (markers != nullptr && !anyMarked(markers + rows.begin, nobs - minSize(rows.begin, nobs)))
    markers = nullptr;
  const Triangle<typename Metric::E> set{x, x, nobs, 0, markers, markers};
  // The last observation has no pairs.
  walkSet(metric, set, nvars, rows.begin, minSize(rows.end, nobs - 1), out);
}

// The rectangle's rows begin .. end - 1 with b's rows in the panel lanes (the
// Columns set): groups of kBlocks * kWidth rows of b, each packed once and met
// by every row of a in turn.
template <class Metric>
void walkColumns(const Metric& metric, const Rectangle<typename Metric::E>& rect, size_t nvars,
                 size_t begin, size_t end, typename Metric::E* out) {
  const size_t kP = Ops<typename Metric::E>::lanes() * Schedule<Metric>::kBlocks;
  const Columns<typename Metric::E> set{rect.b,      rect.a,        end,
                                        rect.stride, rect.markersB, rect.markersA};
  WalkBuffers<Metric> buf;
  size_t j0 = 0;
  for (; j0 + kP <= rect.nB; j0 += kP)
    rowBlockApart<Metric, Schedule<Metric>::kBlocks, Schedule<Metric>::kColumns>(
        metric, set, nvars, j0, kP, begin, out, buf);
  if (j0 < rect.nB) rowGroup(metric, set, nvars, j0, rect.nB - j0, begin, out, buf);
}

// The row walk (a's rows in the lanes) stores each lane's result in another
// output row; with enough rows of both sets, b's rows take the lanes instead
// and results leave as whole vectors of one row. Each group of b's rows is
// then packed once per range of a's rows, which a range of a few rows would
// not repay.
template <class Metric>
bool columnsPay(size_t rowsOfA, size_t nB) {
  const size_t kP = Ops<typename Metric::E>::lanes() * Schedule<Metric>::kBlocks;
  return rowsOfA >= kP && nB >= 2 * kP;
}

// Every pair (i, j) of row i of a, i in rows, and row j of b, j < nB, into
// out[i * stride + j].
template <class Metric>
void crossWalk(const Metric& metric, const typename Metric::E* a, size_t nA,
               const typename Metric::E* b, size_t nB, size_t nvars, RowRange rows,
               typename Metric::E* out, size_t stride, const typename Metric::E* markersA,
               const typename Metric::E* markersB) {
  const size_t end = minSize(rows.end, nA);
  if (nB == 0 || rows.begin >= end) return;
  if (markersA != nullptr && !anyMarked(markersA + rows.begin, end - rows.begin) &&
      !anyMarked(markersB, nB))
    markersA = markersB = nullptr;
  const Rectangle<typename Metric::E> set{a, b, nB, stride, markersA, markersB};
  if (columnsPay<Metric>(end - rows.begin, nB))
    walkColumns(metric, set, nvars, rows.begin, end, out);
  else
    walkSet(metric, set, nvars, rows.begin, end, out);
}

}  // namespace
}  // namespace kernels::KERNELS_SIMD_NS

#include "simd/mahalanobis_walk.h"

namespace kernels::KERNELS_SIMD_NS {
namespace {

// Largest nvars whose counts the integer lanes hold (and, for double, convert
// exactly through the 2^52 bias).
template <class T>
constexpr size_t kCountLimit = sizeof(T) == 8 ? (size_t{1} << 52) - 1 : size_t{0x7FFFFFFF};

double jaccardNaNDouble() {
  const unsigned long long bits = 0xFFF8000000000000ull;
  double v;
  __builtin_memcpy(&v, &bits, sizeof v);
  return v;
}

// The walk of a metric policy over the set pairs of a cross form; the NaN
// guard reads the markers when given.
template <class Metric>
void crossRows(const Metric& metric, const CrossSets<typename Metric::E>& c, RowRange rows,
               const CrossMarkers<typename Metric::E>* markers = nullptr) {
  crossWalk(metric, c.a, c.nA, c.b, c.nB, c.nvars, rows, c.out, c.rowStride,
            markers != nullptr ? markers->a : nullptr, markers != nullptr ? markers->b : nullptr);
}

// Whether check(p, count) holds for every float a walk reads: a range's rows
// and all after them, or a cross range's rows and all of b.
template <class Check>
bool rowsRead(const float* x, size_t nobs, size_t nvars, RowRange rows, Check&& check) {
  const size_t first = rows.begin < nobs ? rows.begin : nobs;
  return check(x + first * nvars, (nobs - first) * nvars);
}
template <class Check>
bool crossRead(const CrossSets<float>& c, RowRange rows, Check&& check) {
  const size_t begin = minSize(rows.begin, c.nA);
  const size_t end = minSize(rows.end, c.nA) > begin ? minSize(rows.end, c.nA) : begin;
  return check(c.a + begin * c.nvars, (end - begin) * c.nvars) && check(c.b, c.nB * c.nvars);
}

// The data checks of the policies on the bits (see SquaresFloatBits and
// OneMinusDotFloatBits), the weights' apart.
inline constexpr size_t kBitsMaxVars = size_t{1} << 26;
inline auto plainClean(size_t nvars) {
  return [nvars](const float* p, size_t count) {
    return nvars < kBitsMaxVars && finiteWithin(p, count, 0x1p-39f, 0x1p49f);
  };
}
inline auto weightedClean(size_t nvars) {
  return [nvars](const float* p, size_t count) {
    return nvars < kBitsMaxVars && finiteWithin(p, count, 0x1p-27f, 0x1p37f);
  };
}
inline bool weightsClean(const float* w, size_t nvars) {
  return finiteWithin(w, nvars, 0x1p-24f, 0x1p24f, true);
}

// Euclidean (kRoot) or squared Euclidean in single precision: on the adders
// where the data allow it (clean), else rounding on the bits where they allow
// that (roundable, see bitRoundable); walk(metric) runs the walk.
template <bool kRoot = true, class Walk>
void euclideanFloat(bool clean, bool roundable, Walk&& walk) {
  if constexpr (Kit::kWideBits) {
    if (clean) return walk(SquaresFloatBits<false, kRoot>{});
  }
  if constexpr (Kit::kRoundBits) {
    if (roundable) return walk(EuclideanFloat<true>{});
  }
  walk(EuclideanFloat<false>{});
}

// Counting in integer lanes while nvars fits them (int64 for double, int32 for
// float), in T lanes otherwise.
template <class T, class Walk>
void hamming(size_t nvars, Walk&& walk) {
  const double divisor = static_cast<double>(nvars);
  if constexpr (Kit::kIntegerCounters) {
    if (nvars <= kCountLimit<T>) return walk(HammingCounted<T>{divisor});
  }
  walk(Hamming<T>{divisor});
}

template <class T, class Walk>
void jaccard(size_t nvars, Walk&& walk) {
  const T nanConstant = static_cast<T>(jaccardNaNDouble());
  if constexpr (Kit::kIntegerCounters) {
    if (nvars <= kCountLimit<T>) return walk(JaccardCounted<T>{nanConstant});
  }
  walk(Jaccard<T>{nanConstant});
}

}  // namespace

// ---- Entry points ----------------------------------------------------------------

void euclideanRows(const double* x, size_t nobs, size_t nvars, RowRange rows, double* out) {
  blockWalk(EuclideanDouble{}, x, nobs, nvars, rows, out, nullptr);
}
void euclideanRows(const float* x, size_t nobs, size_t nvars, RowRange rows, float* out) {
  const bool clean = Kit::kWideBits && rowsRead(x, nobs, nvars, rows, plainClean(nvars));
  const bool roundable =
      !clean && Kit::kRoundBits && rowsRead(x, nobs, nvars, rows, [&](const float* p, size_t n) {
        return bitRoundable(p, n, nvars);
      });
  euclideanFloat(clean, roundable, [&](const auto& metric) {
    blockWalk(metric, x, nobs, nvars, rows, out, nullptr);
  });
}
void seuclideanRows(const double* x, size_t nobs, size_t nvars, const double* w, RowRange rows,
                    double* out) {
  blockWalk(SEuclideanDouble{w}, x, nobs, nvars, rows, out, nullptr);
}
void seuclideanRows(const float* x, size_t nobs, size_t nvars, const float* w, RowRange rows,
                    float* out) {
  if constexpr (Kit::kWideBits && Kit::kSplitOverConversion) {
    if (weightsClean(w, nvars) && rowsRead(x, nobs, nvars, rows, weightedClean(nvars)))
      return blockWalk(SquaresFloatBits<true, true>{w}, x, nobs, nvars, rows, out, nullptr);
  }
  blockWalk(SEuclideanFloat{w}, x, nobs, nvars, rows, out, nullptr);
}
void cityblockRows(const double* x, size_t nobs, size_t nvars, RowRange rows, double* out) {
  blockWalk(Cityblock<double>{}, x, nobs, nvars, rows, out, nullptr);
}
void cityblockRows(const float* x, size_t nobs, size_t nvars, RowRange rows, float* out) {
  blockWalk(Cityblock<float>{}, x, nobs, nvars, rows, out, nullptr);
}
void oneMinusDotRows(const double* x, size_t nobs, size_t nvars, RowRange rows, double* out) {
  blockWalk(OneMinusDotDouble{}, x, nobs, nvars, rows, out, nullptr);
}
void oneMinusDotRows(const float* x, size_t nobs, size_t nvars, RowRange rows, float* out) {
  if constexpr (Kit::kWideBits && Kit::kSplitOverConversion) {
    if (rowsRead(x, nobs, nvars, rows, plainClean(nvars)))
      return blockWalk(OneMinusDotFloatBits<>{}, x, nobs, nvars, rows, out, nullptr);
  }
  blockWalk(OneMinusDotFloat{}, x, nobs, nvars, rows, out, nullptr);
}
void hammingRows(const double* x, size_t nobs, size_t nvars, const double* markers, RowRange rows,
                 double* out) {
  hamming<double>(nvars, [&](const auto& m) { blockWalk(m, x, nobs, nvars, rows, out, markers); });
}
void hammingRows(const float* x, size_t nobs, size_t nvars, const float* markers, RowRange rows,
                 float* out) {
  hamming<float>(nvars, [&](const auto& m) { blockWalk(m, x, nobs, nvars, rows, out, markers); });
}
void jaccardRows(const double* x, size_t nobs, size_t nvars, const double* markers, RowRange rows,
                 double* out) {
  jaccard<double>(nvars, [&](const auto& m) { blockWalk(m, x, nobs, nvars, rows, out, markers); });
}
void jaccardRows(const float* x, size_t nobs, size_t nvars, const float* markers, RowRange rows,
                 float* out) {
  jaccard<float>(nvars, [&](const auto& m) { blockWalk(m, x, nobs, nvars, rows, out, markers); });
}
void chebychevRows(const double* x, size_t nobs, size_t nvars, const double* markers, RowRange rows,
                   double* out) {
  blockWalk(Chebychev<double>{}, x, nobs, nvars, rows, out, markers);
}
void chebychevRows(const float* x, size_t nobs, size_t nvars, const float* markers, RowRange rows,
                   float* out) {
  blockWalk(Chebychev<float>{}, x, nobs, nvars, rows, out, markers);
}
void mahalanobisRows(const double* x, size_t nobs, size_t nvars, const double* factor,
                     RowRange rows, double* out, double* scratch) {
  const Triangle<double> set{x, x, nobs, 0, nullptr, nullptr};
  mahalanobisWalk(set, nvars, factor, rows.begin, rows.end, out, scratch);
}
void mahalanobisRows(const float* x, size_t nobs, size_t nvars, const float* factor, RowRange rows,
                     float* out, float* scratch) {
  const Triangle<float> set{x, x, nobs, 0, nullptr, nullptr};
  mahalanobisWalk(set, nvars, factor, rows.begin, rows.end, out, scratch);
}

// Cross forms: one line per metric policy (crossRows).
void euclideanCross(const CrossSets<double>& c, RowRange rows) {
  crossRows(EuclideanDouble{}, c, rows);
}
void euclideanCross(const CrossSets<float>& c, RowRange rows) {
  const bool clean = Kit::kWideBits && crossRead(c, rows, plainClean(c.nvars));
  const bool roundable =
      !clean && Kit::kRoundBits &&
      crossRead(c, rows, [&](const float* p, size_t n) { return bitRoundable(p, n, c.nvars); });
  euclideanFloat(clean, roundable, [&](const auto& metric) { crossRows(metric, c, rows); });
}
void seuclideanCross(const CrossSets<double>& c, const double* w, RowRange rows) {
  crossRows(SEuclideanDouble{w}, c, rows);
}
void seuclideanCross(const CrossSets<float>& c, const float* w, RowRange rows) {
  if constexpr (Kit::kWideBits && Kit::kSplitOverConversion) {
    if (weightsClean(w, c.nvars) && crossRead(c, rows, weightedClean(c.nvars)))
      return crossRows(SquaresFloatBits<true, true>{w}, c, rows);
  }
  crossRows(SEuclideanFloat{w}, c, rows);
}
void cityblockCross(const CrossSets<double>& c, RowRange rows) {
  crossRows(Cityblock<double>{}, c, rows);
}
void cityblockCross(const CrossSets<float>& c, RowRange rows) {
  crossRows(Cityblock<float>{}, c, rows);
}
void oneMinusDotCross(const CrossSets<double>& c, RowRange rows) {
  crossRows(OneMinusDotDouble{}, c, rows);
}
void oneMinusDotCross(const CrossSets<float>& c, RowRange rows) {
  if constexpr (Kit::kWideBits && Kit::kSplitOverConversion) {
    if (crossRead(c, rows, plainClean(c.nvars)))
      return crossRows(OneMinusDotFloatBits<>{}, c, rows);
  }
  crossRows(OneMinusDotFloat{}, c, rows);
}
void hammingCross(const CrossSets<double>& c, CrossMarkers<double> m, RowRange rows) {
  hamming<double>(c.nvars, [&](const auto& metric) { crossRows(metric, c, rows, &m); });
}
void hammingCross(const CrossSets<float>& c, CrossMarkers<float> m, RowRange rows) {
  hamming<float>(c.nvars, [&](const auto& metric) { crossRows(metric, c, rows, &m); });
}
void jaccardCross(const CrossSets<double>& c, CrossMarkers<double> m, RowRange rows) {
  jaccard<double>(c.nvars, [&](const auto& metric) { crossRows(metric, c, rows, &m); });
}
void jaccardCross(const CrossSets<float>& c, CrossMarkers<float> m, RowRange rows) {
  jaccard<float>(c.nvars, [&](const auto& metric) { crossRows(metric, c, rows, &m); });
}
void chebychevCross(const CrossSets<double>& c, CrossMarkers<double> m, RowRange rows) {
  crossRows(Chebychev<double>{}, c, rows, &m);
}
void chebychevCross(const CrossSets<float>& c, CrossMarkers<float> m, RowRange rows) {
  crossRows(Chebychev<float>{}, c, rows, &m);
}
void mahalanobisCross(const CrossSets<double>& c, const double* factor, RowRange rows,
                      double* scratch) {
  const Rectangle<double> set{c.a, c.b, c.nB, c.rowStride, nullptr, nullptr};
  mahalanobisWalk(set, c.nvars, factor, rows.begin, minSize(rows.end, c.nA), c.out, scratch);
}
void mahalanobisCross(const CrossSets<float>& c, const float* factor, RowRange rows,
                      float* scratch) {
  const Rectangle<float> set{c.a, c.b, c.nB, c.rowStride, nullptr, nullptr};
  mahalanobisWalk(set, c.nvars, factor, rows.begin, minSize(rows.end, c.nA), c.out, scratch);
}

// Rows of one full group of the row walk for elements of elementSize bytes:
// the thread and stream layers cut their pieces on multiples of it.
std::size_t rowGroupRows(std::size_t elementSize) {
  return Kit::kPlainBlocks *
         (elementSize == sizeof(double) ? Ops<double>::lanes() : Ops<float>::lanes());
}

}  // namespace kernels::KERNELS_SIMD_NS

// The rest of the metric family, on the same walk.
#include "simd/family_policies.h"
