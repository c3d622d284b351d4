// Pairs in lanes, written once for every instruction set: in the row walk lane
// l of a block computes pair (i + l, j), in the column walk pair (i, j + l);
// each lane keeps its own accumulator, adding coordinates in ascending order
// with exactly the scalar kernels' rounding points, so every result has the
// bits of the plain one-pair loop. Included only by the ISA translation units,
// after they define their `Kit` of vector primitives; all of it has internal
// linkage there, so no code built for one instruction set can be merged into
// another's callers.
//
// Kit provides, for double lanes (VD, mask MD, kD lanes) and float lanes (VF,
// MF, kF lanes): zero/set/load/store, add/sub/mul/div/sqrt/abs/max, the
// comparisons neq (unordered) and gt (ordered), mask or/and, select, addOne,
// anyF, and the conversions lowD/highD (float lanes to two double halves),
// packF (two double halves rounded to one float vector), roundD (a double
// rounded to single and back) and storeFloatsD; the blocks in flight per
// metric kind; and, each behind a flag, register transposes (kTransposes),
// integer counters (kIntegerCounters), rounding on the bits (kRoundBits) and
// paired result stores (kPairStores).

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

// The element-typed view of the kit.
template <class E>
struct Ops;

template <>
struct Ops<double> {
  using V = Kit::VD;
  using M = Kit::MD;
  static constexpr size_t kW = Kit::kD;
  static V zero() { return Kit::zeroD(); }
  static V set(double v) { return Kit::setD(v); }
  static V load(const double* p) { return Kit::loadD(p); }
  static void store(double* p, V v) { Kit::storeD(p, v); }
  static V add(V a, V b) { return Kit::addD(a, b); }
  static V sub(V a, V b) { return Kit::subD(a, b); }
  static V div(V a, V b) { return Kit::divD(a, b); }
  static V abs(V a) { return Kit::absD(a); }
  static V max(V a, V b) { return Kit::maxD(a, b); }
  static M neq(V a, V b) { return Kit::neqD(a, b); }
  static M gt(V a, V b) { return Kit::gtD(a, b); }
  static M orMask(M a, M b) { return Kit::orD(a, b); }
  static M andMask(M a, M b) { return Kit::andD(a, b); }
  static V select(M m, V t, V f) { return Kit::selectD(m, t, f); }
  static V addOne(V c, M m) { return Kit::addOneD(c, m); }
  // count / divisor in double, rounded to the element type.
  static V divideInDouble(V c, double divisor) { return Kit::divD(c, Kit::setD(divisor)); }
  // out[k][l] = p[l * stride + k] for k, l < kW.
  static void transpose(const double* p, size_t stride, V* out) { Kit::transposeD(p, stride, out); }
};

template <>
struct Ops<float> {
  using V = Kit::VF;
  using M = Kit::MF;
  static constexpr size_t kW = Kit::kF;
  static V zero() { return Kit::zeroF(); }
  static V set(float v) { return Kit::setF(v); }
  static V load(const float* p) { return Kit::loadF(p); }
  static void store(float* p, V v) { Kit::storeF(p, v); }
  static V add(V a, V b) { return Kit::addF(a, b); }
  static V sub(V a, V b) { return Kit::subF(a, b); }
  static V div(V a, V b) { return Kit::divF(a, b); }
  static V abs(V a) { return Kit::absF(a); }
  static V max(V a, V b) { return Kit::maxF(a, b); }
  static M neq(V a, V b) { return Kit::neqF(a, b); }
  static M gt(V a, V b) { return Kit::gtF(a, b); }
  static M orMask(M a, M b) { return Kit::orF(a, b); }
  static M andMask(M a, M b) { return Kit::andF(a, b); }
  static V select(M m, V t, V f) { return Kit::selectF(m, t, f); }
  static V addOne(V c, M m) { return Kit::addOneF(c, m); }
  static V divideInDouble(V c, double divisor) {
    const Kit::VD d = Kit::setD(divisor);
    return Kit::packF(Kit::divD(Kit::lowD(c), d), Kit::divD(Kit::highD(c), d));
  }
  static void transpose(const float* p, size_t stride, V* out) { Kit::transposeF(p, stride, out); }
};

// ---- Metrics ------------------------------------------------------------------
// kBlocks: lane blocks of first observations in a full group; kColumns: second
// observations broadcast per step in a full group (more accumulators in flight
// against fewer panel loads; chosen per metric by bench/ kernel cases).
// init; broadcast of one observation's coordinate k (b); step: coordinate k of
// kWidth pairs, the other observations' coordinates in lanes (a); finish: the
// results. Every metric is symmetric in a and b up to the sign of d, and
// rounding is symmetric, so a - b and b - a give the same distance bits (NaN
// payloads aside, which these metrics leave open): the row walk broadcasts the
// second observation, the column walk the first.

// Double: S + d*d, all in double.
struct EuclideanDouble {
  using E = double;
  using O = Ops<double>;
  using V = O::V;
  struct Acc {
    V s;
  };
  static constexpr size_t kWidth = O::kW;
  static constexpr size_t kBlocks = Kit::kPlainBlocks;
  static constexpr size_t kColumns = 2;
  static constexpr bool kSlowFinish = true;
  void init(Acc& acc) const { acc.s = O::zero(); }
  V broadcast(double b, size_t) const { return O::set(b); }
  void step(Acc& acc, V b, V a) const {
    const V d = Kit::subD(a, b);
    acc.s = Kit::addD(acc.s, Kit::mulD(d, d));
  }
  V finish(const Acc& acc) const { return Kit::sqrtD(acc.s); }
};

// Float: d in single, d*d and S + d*d in double, S rounded to single each time.
// With kBitRound the rounding of S to single is done on its bit pattern (round
// to nearest even at 24 significant bits, staying in double lanes), which is
// the conversion's result whenever S is zero, a normal single, infinite or a
// NaN from single data; euclideanRows only picks it when the data keep every S
// there (see bitRoundable).
template <bool kBitRound>
struct EuclideanFloat {
  using E = float;
  using O = Ops<float>;
  using V = O::V;
  struct Acc {
    Kit::VD lo, hi;
  };
  static constexpr size_t kWidth = O::kW;
  static constexpr size_t kBlocks = Kit::kMixedBlocks;
  static constexpr size_t kColumns = 2;
  static constexpr bool kSlowFinish = true;
  static Kit::VD round(Kit::VD v) {
    if constexpr (kBitRound)
      return Kit::roundBitsD(v);
    else
      return Kit::roundD(v);
  }
  void init(Acc& acc) const { acc.lo = acc.hi = Kit::zeroD(); }
  V broadcast(float b, size_t) const { return O::set(b); }
  void step(Acc& acc, V b, V a) const {
    const V d = Kit::subF(a, b);
    const Kit::VD dl = Kit::lowD(d);
    const Kit::VD dh = Kit::highD(d);
    acc.lo = round(Kit::addD(acc.lo, Kit::mulD(dl, dl)));
    acc.hi = round(Kit::addD(acc.hi, Kit::mulD(dh, dh)));
  }
  V finish(const Acc& acc) const { return Kit::packF(Kit::sqrtD(acc.lo), Kit::sqrtD(acc.hi)); }
};

// Whether every running sum of squares over these observations stays zero, a
// normal single, infinite or NaN: every finite nonzero |x| in [2^-39, 2^49]
// and fewer than 2^26 coordinates. Then a nonzero difference of two such
// singles is at least 2^-24 times the smaller one, its square at least
// 2^-126; each square is at most 2^100, so every sum stays below 2^126 and
// none overflows (with 2^50 a sum could reach past the largest single, where
// rounding on the bits would keep a finite double that the conversion turns
// into infinity); and the sums only grow, so none of them falls below the
// first nonzero one.
[[maybe_unused]] bool bitRoundable(const float* x, size_t count, size_t nvars) {
  using O = Ops<float>;
  if (nvars >= (size_t{1} << 26)) return false;
  const O::V zero = O::zero();
  const O::V low = O::set(0x1p-39f);
  const O::V high = O::set(0x1p49f);
  const O::V inf = O::set(__builtin_inff());
  O::M bad = O::neq(zero, zero);  // all false
  size_t e = 0;
  for (; e + O::kW <= count; e += O::kW) {
    const O::V a = O::abs(O::load(x + e));
    bad = O::orMask(bad, O::orMask(O::andMask(O::gt(a, zero), O::gt(low, a)),
                                   O::andMask(O::gt(a, high), O::gt(inf, a))));
  }
  if (Kit::anyF(bad)) return false;
  for (; e < count; ++e) {
    const float a = __builtin_fabsf(x[e]);
    if ((a > 0 && a < 0x1p-39f) || (a > 0x1p49f && a < __builtin_inff())) return false;
  }
  return true;
}

// Weighted: S + (d*d)*w[k].
struct SEuclideanDouble {
  using E = double;
  using V = Kit::VD;
  struct Acc {
    V s;
  };
  struct Bcast {
    V b, w;
  };
  static constexpr size_t kWidth = Kit::kD;
  static constexpr size_t kBlocks = Kit::kPlainBlocks;
  static constexpr size_t kColumns = 2;
  static constexpr bool kSlowFinish = true;
  const double* w;
  void init(Acc& acc) const { acc.s = Kit::zeroD(); }
  Bcast broadcast(double b, size_t k) const { return {Kit::setD(b), Kit::setD(w[k])}; }
  void step(Acc& acc, const Bcast& b, V a) const {
    const V d = Kit::subD(a, b.b);
    acc.s = Kit::addD(acc.s, Kit::mulD(Kit::mulD(d, d), b.w));
  }
  V finish(const Acc& acc) const { return Kit::sqrtD(acc.s); }
};

struct SEuclideanFloat {
  using E = float;
  using V = Kit::VF;
  struct Acc {
    Kit::VD lo, hi;
  };
  struct Bcast {
    V b;
    Kit::VD w;
  };
  static constexpr size_t kWidth = Kit::kF;
  static constexpr size_t kBlocks = Kit::kMixedBlocks;
  static constexpr size_t kColumns = 1;
  static constexpr bool kSlowFinish = true;
  const float* w;
  void init(Acc& acc) const { acc.lo = acc.hi = Kit::zeroD(); }
  Bcast broadcast(float b, size_t k) const {
    return {Kit::setF(b), Kit::setD(static_cast<double>(w[k]))};
  }
  void step(Acc& acc, const Bcast& b, V a) const {
    const V d = Kit::subF(a, b.b);
    const Kit::VD dl = Kit::lowD(d);
    const Kit::VD dh = Kit::highD(d);
    acc.lo = Kit::roundD(Kit::addD(acc.lo, Kit::mulD(Kit::mulD(dl, dl), b.w)));
    acc.hi = Kit::roundD(Kit::addD(acc.hi, Kit::mulD(Kit::mulD(dh, dh), b.w)));
  }
  V finish(const Acc& acc) const { return Kit::packF(Kit::sqrtD(acc.lo), Kit::sqrtD(acc.hi)); }
};

// P + a*b; then P > 1 ? 0 : 1 - P.
struct OneMinusDotDouble {
  using E = double;
  using V = Kit::VD;
  struct Acc {
    V p;
  };
  static constexpr size_t kWidth = Kit::kD;
  static constexpr size_t kBlocks = Kit::kPlainBlocks;
  static constexpr size_t kColumns = 2;
  void init(Acc& acc) const { acc.p = Kit::zeroD(); }
  V broadcast(double b, size_t) const { return Kit::setD(b); }
  void step(Acc& acc, V b, V a) const {
    acc.p = Kit::addD(acc.p, Kit::mulD(a, b));
  }
  V finish(const Acc& acc) const {
    const V one = Kit::setD(1.0);
    return Kit::selectD(Kit::gtD(acc.p, one), Kit::zeroD(), Kit::subD(one, acc.p));
  }
};

// Float: the product and P + product in double, P rounded to single each time;
// the clamp and 1 - P in single.
struct OneMinusDotFloat {
  using E = float;
  using V = Kit::VF;
  struct Acc {
    Kit::VD lo, hi;
  };
  static constexpr size_t kWidth = Kit::kF;
  static constexpr size_t kBlocks = Kit::kMixedBlocks;
  static constexpr size_t kColumns = 2;
  void init(Acc& acc) const { acc.lo = acc.hi = Kit::zeroD(); }
  Kit::VD broadcast(float b, size_t) const { return Kit::setD(static_cast<double>(b)); }
  void step(Acc& acc, Kit::VD b, V a) const {
    acc.lo = Kit::roundD(Kit::addD(acc.lo, Kit::mulD(Kit::lowD(a), b)));
    acc.hi = Kit::roundD(Kit::addD(acc.hi, Kit::mulD(Kit::highD(a), b)));
  }
  V finish(const Acc& acc) const {
    const V p = Kit::packF(acc.lo, acc.hi);  // exact: both halves hold singles
    const V one = Kit::setF(1.0f);
    return Kit::selectF(Kit::gtF(p, one), Kit::zeroF(), Kit::subF(one, p));
  }
};

// Plain element arithmetic: S + |a - b|.
template <class T>
struct Cityblock {
  using E = T;
  using O = Ops<T>;
  using V = typename O::V;
  struct Acc {
    V s;
  };
  static constexpr size_t kWidth = O::kW;
  static constexpr size_t kBlocks = Kit::kPlainBlocks;
  static constexpr size_t kColumns = sizeof(T) == 8 ? 2 : 1;
  void init(Acc& acc) const { acc.s = O::zero(); }
  V broadcast(T b, size_t) const { return O::set(b); }
  void step(Acc& acc, V b, V a) const {
    acc.s = O::add(acc.s, O::abs(O::sub(a, b)));
  }
  V finish(const Acc& acc) const { return acc.s; }
};

// m = d > m ? d : m with d = |a - b|; max(d, m) returns its second operand
// when d is NaN or equal, which is exactly that.
template <class T>
struct Chebychev {
  using E = T;
  using O = Ops<T>;
  using V = typename O::V;
  struct Acc {
    V m;
  };
  static constexpr size_t kWidth = O::kW;
  static constexpr size_t kBlocks = Kit::kPlainBlocks;
  static constexpr size_t kColumns = sizeof(T) == 8 ? 2 : 1;
  void init(Acc& acc) const { acc.m = O::zero(); }
  V broadcast(T b, size_t) const { return O::set(b); }
  void step(Acc& acc, V b, V a) const {
    acc.m = O::max(O::abs(O::sub(a, b)), acc.m);
  }
  V finish(const Acc& acc) const { return acc.m; }
};

// Counters in T lanes: count + 1 where the mask holds, so float lanes round
// like the scalar counter.
template <class T>
struct LaneCounts {
  using O = Ops<T>;
  using C = typename O::V;
  static C zero() { return O::zero(); }
  static C addWhere(C c, typename O::M m) { return O::addOne(c, m); }
  static typename O::V value(C c) { return c; }
};

// Integer counters, where the kit has them: a T counter stepped by 1 holds
// exactly min(n, 2^53) in double and min(n, 2^24) in single (the single one
// stops growing at 2^24, where 2^24 + 1 rounds back to even), so counting in
// integer lanes (subtracting the all-ones compare masks) and converting that
// bound at the end gives the same values with fewer floating-point operations.
// Used while nvars fits the integer lanes.
template <class T, class K = Kit>
struct Counts;
template <class K>
struct Counts<double, K> {
  using C = typename K::CD;
  static C zero() { return K::zeroCD(); }
  static C addWhere(C c, typename K::MD m) { return K::addWhereCD(c, m); }
  static typename K::VD value(C c) { return K::valueCD(c); }
};
template <class K>
struct Counts<float, K> {
  using C = typename K::CF;
  static C zero() { return K::zeroCF(); }
  static C addWhere(C c, typename K::MF m) { return K::addWhereCF(c, m); }
  static typename K::VF value(C c) { return K::valueCF(c); }
};

// count + 1 where a != b, counted by N (LaneCounts or Counts); count / nvars
// in double.
template <class T, class N>
struct HammingWith {
  using E = T;
  using O = Ops<T>;
  using V = typename O::V;
  struct Acc {
    typename N::C count;
  };
  static constexpr size_t kWidth = O::kW;
  static constexpr size_t kBlocks = Kit::kPlainBlocks;
  static constexpr size_t kColumns = sizeof(T) == 8 ? 2 : 1;
  double divisor;
  void init(Acc& acc) const { acc.count = N::zero(); }
  V broadcast(T b, size_t) const { return O::set(b); }
  void step(Acc& acc, V b, V a) const { acc.count = N::addWhere(acc.count, O::neq(a, b)); }
  V finish(const Acc& acc) const { return O::divideInDouble(N::value(acc.count), divisor); }
};

// nonzero + 1 where a != 0 or b != 0, differing + 1 where also a != b;
// differing / nonzero, or the fixed NaN when nothing was nonzero.
template <class T, class N>
struct JaccardWith {
  using E = T;
  using O = Ops<T>;
  using V = typename O::V;
  using M = typename O::M;
  struct Acc {
    typename N::C nonzero, differing;
  };
  static constexpr size_t kWidth = O::kW;
  static constexpr size_t kBlocks = Kit::kPlainBlocks;
  static constexpr size_t kColumns = 1;
  T nanConstant;
  void init(Acc& acc) const { acc.nonzero = acc.differing = N::zero(); }
  V broadcast(T b, size_t) const { return O::set(b); }
  void step(Acc& acc, V b, V a) const {
    const V zero = O::zero();
    const M nz = O::orMask(O::neq(a, zero), O::neq(b, zero));
    acc.nonzero = N::addWhere(acc.nonzero, nz);
    acc.differing = N::addWhere(acc.differing, O::andMask(nz, O::neq(a, b)));
  }
  V finish(const Acc& acc) const {
    const V nonzero = N::value(acc.nonzero);
    return O::select(O::neq(nonzero, O::zero()), O::div(N::value(acc.differing), nonzero),
                     O::set(nanConstant));
  }
};

template <class T>
using Hamming = HammingWith<T, LaneCounts<T>>;
template <class T>
using Jaccard = JaccardWith<T, LaneCounts<T>>;
template <class T>
using HammingCounted = HammingWith<T, Counts<T>>;
template <class T>
using JaccardCounted = JaccardWith<T, Counts<T>>;

// marker[j] + marker[i] as kernels::markerSum forms it: with two NaNs the
// first, quieted (NaN + the same NaN), whichever operand order the compiler
// picks.
template <class T>
typename Ops<T>::V markerSums(typename Ops<T>::V mj, typename Ops<T>::V mi) {
  using O = Ops<T>;
  const typename O::V nan = O::select(O::neq(mj, mj), mj, mi);
  return O::add(nan, nan);
}

// A pair with a marked observation gets marker[j] + marker[i]: mi holds the
// first observations' markers, mj the second ones', lane by lane.
template <class T>
typename Ops<T>::V guardNaN(typename Ops<T>::V v, typename Ops<T>::V mi, typename Ops<T>::V mj) {
  using O = Ops<T>;
  const typename O::V zero = O::zero();
  return O::select(O::orMask(O::neq(mi, zero), O::neq(mj, zero)), markerSums<T>(mj, mi), v);
}

// ---- The walk ----------------------------------------------------------------

// The pairs a walk visits and where their results go. The triangle of one
// set (kCross false): first observations i and second ones j > i both of a,
// pair (i, j) at its condensed offset. The rectangle of two sets (kCross
// true): rows i of a against every row j of b, pair (i, j) at i * stride + j.
// Either way a is the first observation (in the panel lanes, or broadcast in
// the column walk) and b the second, so a pair gets the same operations, in
// the same order, in both. markersA / markersB: both null when no pair needs
// the NaN guard.
template <class T, bool kIsCross>
struct PairSet {
  static constexpr bool kCross = kIsCross;
  const T* a;
  const T* b;
  size_t nB;      // second observations; for the triangle also the first ones
  size_t stride;  // rectangle: output elements per row
  const T* markersA;
  const T* markersB;
  // rowBase(i) + j indexes pair (i, j); the unsigned sum may wrap through
  // zero in the triangle, so it is always formed before it touches a pointer.
  size_t rowBase(size_t i) const {
    if constexpr (kCross)
      return i * stride;
    else
      return rowOffset(nB, i) - (i + 1);
  }
  // The first second observation of row i.
  size_t firstJ(size_t i) const { return kCross ? 0 : i + 1; }
};
template <class T>
using Triangle = PairSet<T, false>;
template <class T>
using Rectangle = PairSet<T, true>;

// Coordinates k0 .. k0+kc-1 of observations i0 .. i0+rn-1, coordinate-major:
// panel[k * width + l] = x[(i0 + l) * nvars + k0 + k]; lanes past rn are zero.
template <class T>
void packPanel(T* panel, size_t width, const T* x, size_t nvars, size_t i0, size_t rn, size_t k0,
               size_t kc) {
  for (size_t l = 0; l < width; ++l) {
    if (l < rn) {
      const T* src = x + (i0 + l) * nvars + k0;
      for (size_t k = 0; k < kc; ++k) panel[k * width + l] = src[k];
    } else {
      for (size_t k = 0; k < kc; ++k) panel[k * width + l] = T{0};
    }
  }
}

// Buffers of one walk, on the stack of its caller.
template <class Metric>
struct WalkBuffers {
  using T = typename Metric::E;
  static constexpr size_t kLanes = Metric::kWidth * Metric::kBlocks;  // rows in flight
  static constexpr size_t kChunk = kPanelBytes / (kLanes * sizeof(T));
  static constexpr size_t kJTile = 64;  // second observations per accumulator tile
  static_assert(kChunk >= 4);
  alignas(64) T panel[kChunk * kLanes];
  alignas(64) T laneMarkers[kLanes];
  alignas(64) T lanes[Metric::kWidth];
  size_t rowBase[kLanes];
  typename Metric::Acc tile[kJTile * Metric::kBlocks];
};

// Metrics whose finish is a square root: the square-root unit works beside
// the adders, so the row walk finishes a block of results while it computes
// the next one instead of waiting for them.
template <class Metric>
constexpr bool kSlowFinish = [] {
  if constexpr (requires { Metric::kSlowFinish; })
    return bool{Metric::kSlowFinish};
  else
    return false;
}();

// Rows i0 .. i0+rn-1 (rn <= kNB lanes blocks) against every j > i0 from
// jFirst on: the rows sit in the lanes of a coordinate-major panel packed
// once, each second observation j is broadcast, and kJJ of them run at once so
// that kNB * kJJ independent accumulators are in flight. Lanes with i >= j or
// past rn are computed on padding and never stored. Observations with more
// coordinates than one panel chunk run chunk by chunk over tiles of kJTile
// second observations, their accumulators parked in between. With a slow
// finish, a block's accumulators wait while the next block runs, one of them
// finished after each slice of its coordinates.
template <class Metric, size_t kNB, size_t kJJ, class Set>
void rowBlock(const Metric& metric, const Set& set, size_t nvars, size_t i0, size_t rn,
              size_t jFirst, typename Metric::E* out, WalkBuffers<Metric>& buf) {
  using T = typename Metric::E;
  using O = Ops<T>;
  using V = typename O::V;
  using Acc = typename Metric::Acc;
  using Buf = WalkBuffers<Metric>;
  constexpr size_t kW = Metric::kWidth;
  constexpr size_t kP = kNB * kW;  // panel width
  constexpr size_t kChunk = Buf::kChunk * (Buf::kLanes / kP);  // coordinates per chunk
  constexpr size_t kInFlight = kJJ * kNB;
  constexpr bool kDefer = kSlowFinish<Metric>;
  static_assert(kChunk * kP <= Buf::kChunk * Buf::kLanes);
  const size_t nobs = set.nB;
  const T* markers = set.markersB;

  // Results of second observations j .. j+jn-1 to the output; value(q, r)
  // is the result vector of block r of second observation j + q.
  auto emit = [&](size_t j, size_t jn, auto&& value) {
    // Two second observations whose pairs are all valid: each row's two
    // results are neighbours in the output, stored together.
    if constexpr (kJJ == 2 && sizeof(T) == 8 && Kit::kPairStores) {
      if (jn == 2 && rn == kP && (Set::kCross || i0 + kP <= j)) {
#pragma GCC unroll 4
        for (size_t r = 0; r < kNB; ++r) {
          V v0 = value(0, r);
          V v1 = value(1, r);
          if (markers != nullptr) {
            v0 = guardNaN<T>(v0, O::load(buf.laneMarkers + r * kW), O::set(markers[j]));
            v1 = guardNaN<T>(v1, O::load(buf.laneMarkers + r * kW), O::set(markers[j + 1]));
          }
          Kit::storePairsD(out, buf.rowBase + r * kW, j, v0, v1);
        }
        return;
      }
    }
    for (size_t q = 0; q < jn; ++q) {
      const size_t jj = j + q;
#pragma GCC unroll 4
      for (size_t r = 0; r < kNB; ++r) {
        const size_t l0 = r * kW;
        if (l0 >= rn || (!Set::kCross && i0 + l0 >= jj)) break;  // no lane with i < j left
        V w = value(q, r);
        if (markers != nullptr) w = guardNaN<T>(w, O::load(buf.laneMarkers + l0), O::set(markers[jj]));
        O::store(buf.lanes, w);
        const size_t last =
            Set::kCross ? minSize(kW, rn - l0) : minSize(minSize(kW, rn - l0), jj - i0 - l0);
        for (size_t l = 0; l < last; ++l) out[buf.rowBase[l0 + l] + jj] = buf.lanes[l];
      }
    }
  };

  const size_t chunks = nvars == 0 ? 1 : (nvars + kChunk - 1) / kChunk;
  for (size_t l = 0; l < kP; ++l) {
    buf.rowBase[l] = l < rn ? set.rowBase(i0 + l) : 0;
    buf.laneMarkers[l] = markers != nullptr && l < rn ? set.markersA[i0 + l] : T{0};
  }
  if (chunks == 1) packPanel(buf.panel, kP, set.a, nvars, i0, rn, 0, nvars);
  const size_t jTile = chunks == 1 ? nobs : Buf::kJTile;
  Acc waiting[kJJ][kNB];  // the previous block's accumulators (kDefer)
  V done[kJJ][kNB];
  size_t waitJ = 0;
  size_t waitN = 0;  // 0: nothing waits
  const size_t jStart = set.firstJ(i0);
  for (size_t jt0 = jFirst > jStart ? jFirst : jStart; jt0 < nobs; jt0 += jTile) {
    const size_t jtEnd = minSize(nobs, jt0 + jTile);
    for (size_t c = 0; c < chunks; ++c) {
      const size_t k0 = c * kChunk;
      const size_t kc = nvars == 0 ? 0 : minSize(kChunk, nvars - k0);
      const bool lastChunk = c + 1 == chunks;
      // Too few coordinates to spread the finishing over: done at once.
      const bool defer = kDefer && lastChunk && kc >= kInFlight;
      if (chunks > 1) packPanel(buf.panel, kP, set.a, nvars, i0, rn, k0, kc);
      for (size_t j = jt0; j < jtEnd; j += kJJ) {
        const size_t jn = minSize(kJJ, jtEnd - j);
        const T* b[kJJ];
#pragma GCC unroll 4
        for (size_t q = 0; q < kJJ; ++q) b[q] = set.b + (j + (q < jn ? q : 0)) * nvars + k0;
        Acc acc[kJJ][kNB];
#pragma GCC unroll 4
        for (size_t q = 0; q < kJJ; ++q)
#pragma GCC unroll 4
          for (size_t r = 0; r < kNB; ++r) {
            if (c == 0)
              metric.init(acc[q][r]);
            else
              acc[q][r] = buf.tile[(j - jt0 + (q < jn ? q : 0)) * kNB + r];
          }
        // With a block waiting, its result f is finished before coordinate
        // kc * f / kInFlight of this block.
        const bool finishing = waitN != 0;
        size_t f = 0;
        size_t kFinish = finishing ? 0 : kc;
        const T* p = buf.panel;
        KERNELS_UNROLL_COORDINATES
        for (size_t k = 0; k < kc; ++k, p += kP) {
          if (k == kFinish) {
            done[f / kNB][f % kNB] = metric.finish(waiting[f / kNB][f % kNB]);
            ++f;
            kFinish = f < kInFlight ? kc * f / kInFlight : kc;
          }
#pragma GCC unroll 4
          for (size_t q = 0; q < kJJ; ++q) {
            const auto bk = metric.broadcast(b[q][k], k0 + k);
#pragma GCC unroll 4
            for (size_t r = 0; r < kNB; ++r) metric.step(acc[q][r], bk, O::load(p + r * kW));
          }
        }
        if (finishing) {
          for (; f < kInFlight; ++f)
            done[f / kNB][f % kNB] = metric.finish(waiting[f / kNB][f % kNB]);
          emit(waitJ, waitN, [&](size_t q, size_t r) { return done[q][r]; });
          waitN = 0;
        }
        if (!lastChunk) {
          for (size_t q = 0; q < jn; ++q)
            for (size_t r = 0; r < kNB; ++r) buf.tile[(j - jt0 + q) * kNB + r] = acc[q][r];
          continue;
        }
        if (defer) {
#pragma GCC unroll 4
          for (size_t q = 0; q < kJJ; ++q)
#pragma GCC unroll 4
            for (size_t r = 0; r < kNB; ++r) waiting[q][r] = acc[q][r];
          waitJ = j;
          waitN = jn;
        } else {
          emit(j, jn, [&](size_t q, size_t r) { return metric.finish(acc[q][r]); });
        }
      }
      if (waitN != 0) {  // the tile's last block
#pragma GCC unroll 4
        for (size_t q = 0; q < kJJ; ++q)
#pragma GCC unroll 4
          for (size_t r = 0; r < kNB; ++r) done[q][r] = metric.finish(waiting[q][r]);
        emit(waitJ, waitN, [&](size_t q, size_t r) { return done[q][r]; });
        waitN = 0;
      }
    }
  }
}

// Rows i0 .. i0+rn-1 from jFirst on, in the fewest lane blocks that hold them.
template <class Metric, class Set>
void rowGroup(const Metric& metric, const Set& set, size_t nvars, size_t i0, size_t rn,
              size_t jFirst, typename Metric::E* out, WalkBuffers<Metric>& buf) {
  constexpr size_t kW = Metric::kWidth;
  const size_t blocks = (rn + kW - 1) / kW;
  if constexpr (Metric::kBlocks == 4) {
    switch (blocks) {
      case 1:
        return rowBlock<Metric, 1, 4>(metric, set, nvars, i0, rn, jFirst, out, buf);
      case 2:
        return rowBlock<Metric, 2, 2>(metric, set, nvars, i0, rn, jFirst, out, buf);
      case 3:
        return rowBlock<Metric, 3, 2>(metric, set, nvars, i0, rn, jFirst, out, buf);
      default:
        return rowBlock<Metric, 4, Metric::kColumns>(metric, set, nvars, i0, rn, jFirst, out, buf);
    }
  } else {
    if (blocks == 1) return rowBlock<Metric, 1, 2>(metric, set, nvars, i0, rn, jFirst, out, buf);
    return rowBlock<Metric, 2, Metric::kColumns>(metric, set, nvars, i0, rn, jFirst, out, buf);
  }
}

// One row i against second observations from the set's first j on, in
// superblocks of kBlocks * kWidth, the second observations in the lanes, read
// straight from the data: kWidth coordinates of kWidth observations at a
// time, transposed in registers. No panel is packed and no lane is idle, so a
// range's rows past its last full lane group cost no more than their own
// pairs. Returns the first j it left for the row walk (fewer than a
// superblock remain). The first observation is the broadcast one here, so a
// step forms b - a where the row walk forms a - b: the same distance bits
// (only the payload of a NaN from arithmetic may differ, which no metric fixes).
template <class Metric, class Set>
size_t columnRow(const Metric& metric, const Set& set, size_t nvars, size_t i,
                 typename Metric::E* out) {
  using T = typename Metric::E;
  using O = Ops<T>;
  using V = typename O::V;
  using Acc = typename Metric::Acc;
  constexpr size_t kW = Metric::kWidth;
  constexpr size_t kB = Metric::kBlocks;
  constexpr size_t kJ = kW * kB;
  const T* a = set.a + i * nvars;
  const T* x = set.b;
  const T* markers = set.markersB;
  const size_t nobs = set.nB;
  const size_t rowBase = set.rowBase(i);
  const size_t kFull = nvars - nvars % kW;
  alignas(64) T column[kW];
  size_t j0 = set.firstJ(i);
  for (; j0 + kJ <= nobs; j0 += kJ) {
    Acc acc[kB];
#pragma GCC unroll 4
    for (size_t r = 0; r < kB; ++r) metric.init(acc[r]);
    for (size_t k0 = 0; k0 < kFull; k0 += kW) {
#pragma GCC unroll 4
      for (size_t r = 0; r < kB; ++r) {
        V lanes[kW];
        O::transpose(x + (j0 + r * kW) * nvars + k0, nvars, lanes);
#pragma GCC unroll 16
        for (size_t kk = 0; kk < kW; ++kk)
          metric.step(acc[r], metric.broadcast(a[k0 + kk], k0 + kk), lanes[kk]);
      }
    }
    for (size_t k = kFull; k < nvars; ++k) {
      const auto ak = metric.broadcast(a[k], k);
#pragma GCC unroll 4
      for (size_t r = 0; r < kB; ++r) {
        for (size_t l = 0; l < kW; ++l) column[l] = x[(j0 + r * kW + l) * nvars + k];
        metric.step(acc[r], ak, O::load(column));
      }
    }
#pragma GCC unroll 4
    for (size_t r = 0; r < kB; ++r) {
      V v = metric.finish(acc[r]);
      if (markers != nullptr)
        v = guardNaN<T>(v, O::set(set.markersA[i]), O::load(markers + j0 + r * kW));
      O::store(out + (rowBase + j0 + r * kW), v);
    }
  }
  return j0;
}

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
  constexpr size_t kW = Metric::kWidth;
  constexpr size_t kB = Metric::kBlocks;
  static_assert(kB == 2 || kB == 4);
  static_assert(kW == Ops<typename Metric::E>::kW);
  WalkBuffers<Metric> buf;
  for (size_t i0 = begin; i0 < end; i0 += kW * kB) {
    const size_t rn = minSize(kW * kB, end - i0);
    const size_t leftover = Kit::kTransposes ? rn % kW : 0;
    if (rn > leftover) rowGroup(metric, set, nvars, i0, rn - leftover, 0, out, buf);
    for (size_t i = i0 + rn - leftover; i < i0 + rn; ++i) {
      const size_t rest = columnRow(metric, set, nvars, i, out);
      if (rest < set.nB) rowGroup(metric, set, nvars, i, 1, rest, out, buf);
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
  walkSet(metric, set, nvars, rows.begin, end, out);
}

// ---- Mahalanobis ---------------------------------------------------------------

// Per-pair difference rows in lanes, as doubles (a float difference is
// rounded to single first): d[r * kJ + l] for pair (i, j0 + l). Each column's
// inner product t and the sum S keep their own accumulators per lane, in
// ascending order; for float data every new t and S is rounded to single.
// Rows i of the set from begin to end - 1, against its second observations.
template <class T, class Set>
void mahalanobisWalk(const Set& set, size_t nvars, const T* factor, size_t begin, size_t end,
                     T* out, T* scratch) {
  using VD = Kit::VD;
  constexpr size_t kW = Kit::kD;
  constexpr size_t kB = kMahalanobisPairsInFlight / kW;
  constexpr size_t kJ = kW * kB;
  constexpr bool kSingle = sizeof(T) == sizeof(float);
  const size_t nobs = set.nB;
  if (nobs == 0 || begin >= end) return;
  // The scratch holds an aligned kJ x nvars block of doubles (see
  // mahalanobisScratchSize); it is only touched through byte copies and
  // vector loads.
  unsigned char* bytes = reinterpret_cast<unsigned char*>(scratch);
  bytes += (64 - reinterpret_cast<std::uintptr_t>(bytes) % 64) % 64;
  const double* d = reinterpret_cast<const double*>(bytes);
  alignas(64) T lanes[kW];

  for (size_t i = begin; i < end; ++i) {
    const T* a = set.a + i * nvars;
    const size_t rowBase = set.rowBase(i);
    for (size_t j0 = set.firstJ(i); j0 < nobs; j0 += kJ) {
      const size_t jn = minSize(kJ, nobs - j0);
      for (size_t l = 0; l < kJ; ++l) {
        const T* b = l < jn ? set.b + (j0 + l) * nvars : a;  // a - a = 0 on padding lanes
        for (size_t r = 0; r < nvars; ++r) {
          const double v = l < jn ? static_cast<double>(static_cast<T>(a[r] - b[r])) : 0.0;
          __builtin_memcpy(bytes + (r * kJ + l) * sizeof(double), &v, sizeof v);
        }
      }
      VD s[kB];
#pragma GCC unroll 8
      for (size_t bk = 0; bk < kB; ++bk) s[bk] = Kit::zeroD();
      for (size_t c = 0; c < nvars; ++c) {
        const T* column = factor + c * nvars;
        VD t[kB];
#pragma GCC unroll 8
        for (size_t bk = 0; bk < kB; ++bk) t[bk] = Kit::zeroD();
        const double* dr = d;
        for (size_t r = 0; r <= c; ++r, dr += kJ) {
          const VD q = Kit::setD(static_cast<double>(column[r]));
#pragma GCC unroll 8
          for (size_t bk = 0; bk < kB; ++bk) {
            const VD sum = Kit::addD(t[bk], Kit::mulD(Kit::loadD(dr + bk * kW), q));
            t[bk] = kSingle ? Kit::roundD(sum) : sum;
          }
        }
#pragma GCC unroll 8
        for (size_t bk = 0; bk < kB; ++bk) {
          const VD sum = Kit::addD(s[bk], Kit::mulD(t[bk], t[bk]));
          s[bk] = kSingle ? Kit::roundD(sum) : sum;
        }
      }
#pragma GCC unroll 8
      for (size_t bk = 0; bk < kB; ++bk) {
        if (bk * kW >= jn) break;
        const size_t last = minSize(kW, jn - bk * kW);
        const VD root = Kit::sqrtD(s[bk]);
        T* dst = out + (rowBase + j0 + bk * kW);
        if constexpr (kSingle) {
          if (last == kW) {
            Kit::storeFloatsD(dst, root);
            continue;
          }
          Kit::storeFloatsD(lanes, root);
        } else {
          if (last == kW) {
            Kit::storeD(dst, root);
            continue;
          }
          Kit::storeD(lanes, root);
        }
        for (size_t l = 0; l < last; ++l) dst[l] = lanes[l];
      }
    }
  }
}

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

// Euclidean in single precision: rounding on the bits where every observation
// the walk reads allows it (see bitRoundable); walk(metric) runs the walk.
template <class Walk>
void euclideanFloat(bool roundable, Walk&& walk) {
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
  // Every observation the range reads: its rows and all after them.
  const size_t first = rows.begin < nobs ? rows.begin : nobs;
  euclideanFloat(
      Kit::kRoundBits && bitRoundable(x + first * nvars, (nobs - first) * nvars, nvars),
      [&](const auto& metric) { blockWalk(metric, x, nobs, nvars, rows, out, nullptr); });
}
void seuclideanRows(const double* x, size_t nobs, size_t nvars, const double* w, RowRange rows,
                    double* out) {
  blockWalk(SEuclideanDouble{w}, x, nobs, nvars, rows, out, nullptr);
}
void seuclideanRows(const float* x, size_t nobs, size_t nvars, const float* w, RowRange rows,
                    float* out) {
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
  blockWalk(OneMinusDotFloat{}, x, nobs, nvars, rows, out, nullptr);
}
void hammingRows(const double* x, size_t nobs, size_t nvars, const double* markers,
                 RowRange rows, double* out) {
  hamming<double>(nvars, [&](const auto& m) { blockWalk(m, x, nobs, nvars, rows, out, markers); });
}
void hammingRows(const float* x, size_t nobs, size_t nvars, const float* markers, RowRange rows,
                 float* out) {
  hamming<float>(nvars, [&](const auto& m) { blockWalk(m, x, nobs, nvars, rows, out, markers); });
}
void jaccardRows(const double* x, size_t nobs, size_t nvars, const double* markers,
                 RowRange rows, double* out) {
  jaccard<double>(nvars, [&](const auto& m) { blockWalk(m, x, nobs, nvars, rows, out, markers); });
}
void jaccardRows(const float* x, size_t nobs, size_t nvars, const float* markers, RowRange rows,
                 float* out) {
  jaccard<float>(nvars, [&](const auto& m) { blockWalk(m, x, nobs, nvars, rows, out, markers); });
}
void chebychevRows(const double* x, size_t nobs, size_t nvars, const double* markers,
                   RowRange rows, double* out) {
  blockWalk(Chebychev<double>{}, x, nobs, nvars, rows, out, markers);
}
void chebychevRows(const float* x, size_t nobs, size_t nvars, const float* markers,
                   RowRange rows, float* out) {
  blockWalk(Chebychev<float>{}, x, nobs, nvars, rows, out, markers);
}
void mahalanobisRows(const double* x, size_t nobs, size_t nvars, const double* factor,
                     RowRange rows, double* out, double* scratch) {
  const Triangle<double> set{x, x, nobs, 0, nullptr, nullptr};
  mahalanobisWalk(set, nvars, factor, rows.begin, rows.end, out, scratch);
}
void mahalanobisRows(const float* x, size_t nobs, size_t nvars, const float* factor,
                     RowRange rows, float* out, float* scratch) {
  const Triangle<float> set{x, x, nobs, 0, nullptr, nullptr};
  mahalanobisWalk(set, nvars, factor, rows.begin, rows.end, out, scratch);
}

// Cross forms: one line per metric policy (crossRows).
void euclideanCross(const CrossSets<double>& c, RowRange rows) {
  crossRows(EuclideanDouble{}, c, rows);
}
void euclideanCross(const CrossSets<float>& c, RowRange rows) {
  // Every observation the rows read: theirs and all of b.
  const size_t begin = minSize(rows.begin, c.nA);
  const size_t end = minSize(rows.end, c.nA) > begin ? minSize(rows.end, c.nA) : begin;
  const bool roundable = Kit::kRoundBits &&
                         bitRoundable(c.a + begin * c.nvars, (end - begin) * c.nvars, c.nvars) &&
                         bitRoundable(c.b, c.nB * c.nvars, c.nvars);
  euclideanFloat(roundable, [&](const auto& metric) { crossRows(metric, c, rows); });
}
void seuclideanCross(const CrossSets<double>& c, const double* w, RowRange rows) {
  crossRows(SEuclideanDouble{w}, c, rows);
}
void seuclideanCross(const CrossSets<float>& c, const float* w, RowRange rows) {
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
  return Kit::kPlainBlocks * (elementSize == sizeof(double) ? Kit::kD : Kit::kF);
}

}  // namespace kernels::KERNELS_SIMD_NS

// The rest of the metric family, on the same walk.
#include "simd/family_policies.h"
