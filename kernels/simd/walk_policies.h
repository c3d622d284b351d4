// The metric policies of the vector walk: per metric its accumulators, the
// broadcast of a second observation, one coordinate's step and the finish, with
// exactly the scalar kernels' rounding. Included by block_walk.h only, once for
// every instruction set (no include guard).

namespace kernels::KERNELS_SIMD_NS {
namespace {

// ---- Schedules -----------------------------------------------------------------
// How the walk runs a metric, apart from its arithmetic: kBlocks, lane blocks of
// first observations in a full group; kColumns, second observations broadcast
// per step in a full group (more accumulators in flight against fewer panel
// loads; chosen per metric by bench/ kernel cases); kSlowFinish, whether the row
// walk finishes a block of results while it computes the next one (worth it when
// the finish is a square root: that unit works beside the adders). One row per
// metric in the table after the policies. At 512 bits a panel chunk (32 KB)
// is served at about L2's rate on the machine measured (a loop re-reading
// more than about 10 KB of it ran at 2/3 of the rate of one that fits):
// four 64-byte panel loads per coordinate for eight products and sums held
// double cosine to 62 % of its adders, so there the one-product metrics
// broadcast four second observations against each panel load (16
// accumulators of the 32 registers), and single hamming two.

inline constexpr bool kDeferFinish = true;

template <size_t Blocks, size_t Columns, bool SlowFinish = false>
struct Plan {
  static constexpr size_t kBlocks = Blocks;
  static constexpr size_t kColumns = Columns;
  static constexpr bool kSlowFinish = SlowFinish;
};

template <class Metric>
struct Schedule;

// ---- Metrics ------------------------------------------------------------------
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
    Slot<V> s;
  };
  static constexpr size_t kWidth = O::kW;
  void init(Acc& acc) const { acc.s = O::zero(); }
  V broadcast(double b, size_t) const { return O::set(b); }
  void step(Acc& acc, V b, V a) const {
    const V d = Kit::sub(a, b);
    acc.s = Kit::add(acc.s, Kit::mul(d, d));
  }
  V finish(const Acc& acc) const { return Kit::sqrt(acc.s); }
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
    Slot<Kit::VD> lo, hi;
  };
  static constexpr size_t kWidth = O::kW;
  static Kit::VD round(Kit::VD v) {
    if constexpr (kBitRound)
      return Optional<kBitRound>::K::roundBitsD(v);
    else
      return Kit::roundD(v);
  }
  void init(Acc& acc) const { acc.lo = acc.hi = Kit::set(0.0); }
  V broadcast(float b, size_t) const { return O::set(b); }
  void step(Acc& acc, V b, V a) const {
    const V d = Kit::sub(a, b);
    const Kit::VD dl = Kit::lowD(d);
    const Kit::VD dh = Kit::highD(d);
    acc.lo = round(Kit::add(acc.lo, Kit::mul(dl, dl)));
    acc.hi = round(Kit::add(acc.hi, Kit::mul(dh, dh)));
  }
  V finish(const Acc& acc) const { return Kit::packF(Kit::sqrt(acc.lo), Kit::sqrt(acc.hi)); }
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
  const size_t lanes = O::lanes();
  size_t e = 0;
  for (; e + lanes <= count; e += lanes) {
    const O::V a = O::abs(O::load(x + e));
    bad = O::orMask(bad, O::orMask(O::andMask(O::gt(a, zero), O::gt(low, a)),
                                   O::andMask(O::gt(a, high), O::gt(inf, a))));
  }
  if (Kit::any(bad)) return false;
  for (; e < count; ++e) {
    const float a = __builtin_fabsf(x[e]);
    if ((a > 0 && a < 0x1p-39f) || (a > 0x1p49f && a < __builtin_inff())) return false;
  }
  return true;
}

// ---- Single precision on the adders -------------------------------------------
// The policies above spend most of a single step on the conversion unit (the
// difference to double, the running sum to single and back) or on five
// integer operations per rounding; these keep every rounding point and
// instead (1) widen floats on their bits (Kit::splitAbsScaled, splitSigned:
// a shift and a mask per half), (2) round the running double to single by
// Veltkamp's split, t = S * (2^29 + 1), S = t - (t - S): round to nearest
// even at 24 bits, which is the conversion's result whenever S and its
// rounding stay in the normal range of single (checked on every tie of a
// binade and on random doubles by the tests). Both hold only on data the
// caller checked (finiteWithin).

// Whether every float of x[0, count) is finite with each nonzero magnitude
// in [low, high] (and, with nonNegative, none below zero).
[[maybe_unused]] bool finiteWithin(const float* x, size_t count, float low, float high,
                                   bool nonNegative = false) {
  using O = Ops<float>;
  const O::V zero = O::zero();
  const O::V lo = O::set(low);
  const O::V hi = O::set(high);
  O::M bad = O::neq(zero, zero);  // all false
  const size_t lanes = O::lanes();
  size_t e = 0;
  for (; e + lanes <= count; e += lanes) {
    const O::V v = O::load(x + e);
    const O::V a = O::abs(v);
    O::M m = O::orMask(O::andMask(O::gt(a, zero), O::gt(lo, a)),
                       O::orMask(O::gt(a, hi), O::neq(a, a)));  // too small, too large or NaN
    if (nonNegative) m = O::orMask(m, O::gt(zero, v));
    bad = O::orMask(bad, m);
  }
  if (Kit::any(bad)) return false;
  for (; e < count; ++e) {
    const float a = __builtin_fabsf(x[e]);
    if (!(a <= high) || (a > 0 && a < low) || (nonNegative && x[e] < 0)) return false;
  }
  return true;
}

inline Kit::VD roundSplit(Kit::VD s) {
  const Kit::VD t = Kit::mul(s, Kit::set(536870913.0));  // 2^29 + 1
  return Kit::sub(t, Kit::sub(t, s));
}

// S + d*d (kWeighted: S + (d*d)*w[k]), d in single, the rest in double, S
// rounded to single after each addition; kRoot: the square root at the end.
// The sums run scaled by K::kAbsScale^2 (2^-256 where d is split on its bits,
// scaled by 2^-128; exact: every scaled value is a normal double, so each
// rounding is the unscaled one scaled; 1 where the split is the conversion).
// On the bits a zero d enters as 2^-255, its square 2^-510 (times a weight at
// most 2^24): below half an ulp of any real sum (at least 2^-382 scaled), so
// it vanishes into one, and a sum of nothing else stays below 2^-460 and
// finishes as 0 (below 2^-420; a real unscaled sum is at least 2^-126).
// Data: finite, every nonzero |x| in [2^-39, 2^49] (weighted: [2^-27, 2^37],
// weights 0 or in [2^-24, 2^24]) and fewer than 2^26 coordinates: then every
// nonzero d, and so d*d (times w), is normal, each term is at least 2^-126
// and below 2^100, the sums only grow and stay below 2^126 (see bitRoundable).
template <bool kWeighted, bool kRoot, class K = Kit>
struct SquaresFloatBits {
  using E = float;
  using V = Kit::VF;
  struct Acc {
    Slot<Kit::VD> even, odd;
  };
  struct Weighted {
    Splat<V> b;
    Splat<Kit::VD> w;
  };
  using Bcast = std::conditional_t<kWeighted, Weighted, V>;
  static constexpr size_t kWidth = Kit::kF;
  const float* w = nullptr;
  void init(Acc& acc) const { acc.even = acc.odd = Kit::set(0.0); }
  Bcast broadcast(float b, size_t k) const {
    if constexpr (kWeighted)
      return {splat(b), splat(static_cast<double>(w[k]))};
    else
      return Kit::set(b);
  }
  static Kit::VD term(Kit::VD d, const Bcast& b) {
    const Kit::VD dd = Kit::mul(d, d);
    if constexpr (kWeighted)
      return Kit::mul(dd, b.w);
    else
      return dd;
  }
  void step(Acc& acc, const Bcast& b, V a) const {
    V d;
    if constexpr (kWeighted)
      d = Kit::sub(a, b.b);
    else
      d = Kit::sub(a, b);
    Kit::VD de, dodd;
    K::splitAbsScaled(d, de, dodd);
    acc.even = roundSplit(Kit::add(acc.even, term(de, b)));
    acc.odd = roundSplit(Kit::add(acc.odd, term(dodd, b)));
  }
  static Kit::VD unscaled(Kit::VD s) {
    const Kit::VD v = Kit::mul(s, Kit::set(1 / (K::kAbsScale * K::kAbsScale)));
    const Kit::VD root = kRoot ? Kit::sqrt(v) : v;
    return Kit::select(Kit::gt(s, Kit::set(0x1p-420)), root, Kit::set(0.0));
  }
  V finish(const Acc& acc) const { return K::joinF(unscaled(acc.even), unscaled(acc.odd)); }
};

// P + a*b in double, P rounded to single after each addition (as
// OneMinusDotFloat): a widened by splitSigned, b scaled by its inverse, so
// every product is exact and unscaled. Data: finite, every nonzero |x| in
// [2^-39, 2^49], fewer than 2^26 coordinates: every product is then a
// multiple of 2^-124 below 2^98, so is every sum, and a nonzero one is a
// normal single's magnitude below 2^124; b times 2^896 stays finite.
template <class K = Kit>
struct OneMinusDotFloatBits {
  using E = float;
  using V = Kit::VF;
  struct Acc {
    Slot<Kit::VD> even, odd;
  };
  static constexpr size_t kWidth = Kit::kF;
  void init(Acc& acc) const { acc.even = acc.odd = Kit::set(0.0); }
  Kit::VD broadcast(float b, size_t) const {
    return Kit::set(static_cast<double>(b) * K::kSignedScale);
  }
  void step(Acc& acc, Kit::VD b, V a) const {
    Kit::VD ae, ao;
    K::splitSigned(a, ae, ao);
    acc.even = roundSplit(Kit::add(acc.even, Kit::mul(ae, b)));
    acc.odd = roundSplit(Kit::add(acc.odd, Kit::mul(ao, b)));
  }
  V finish(const Acc& acc) const {
    const V p = K::joinSigned(acc.even, acc.odd);  // exact: both halves hold singles
    const V one = Kit::set(1.0f);
    return Kit::select(Kit::gt(p, one), Kit::set(0.0f), Kit::sub(one, p));
  }
};

// Weighted: S + (d*d)*w[k].
struct SEuclideanDouble {
  using E = double;
  using V = Kit::VD;
  struct Acc {
    Slot<V> s;
  };
  struct Bcast {
    Splat<V> b, w;
  };
  static constexpr size_t kWidth = Kit::kD;
  const double* w;
  void init(Acc& acc) const { acc.s = Kit::set(0.0); }
  Bcast broadcast(double b, size_t k) const { return {splat(b), splat(w[k])}; }
  void step(Acc& acc, const Bcast& b, V a) const {
    const V d = Kit::sub(a, b.b);
    acc.s = Kit::add(acc.s, Kit::mul(Kit::mul(d, d), b.w));
  }
  V finish(const Acc& acc) const { return Kit::sqrt(acc.s); }
};

struct SEuclideanFloat {
  using E = float;
  using V = Kit::VF;
  struct Acc {
    Slot<Kit::VD> lo, hi;
  };
  struct Bcast {
    Splat<V> b;
    Splat<Kit::VD> w;
  };
  static constexpr size_t kWidth = Kit::kF;
  const float* w;
  void init(Acc& acc) const { acc.lo = acc.hi = Kit::set(0.0); }
  Bcast broadcast(float b, size_t k) const {
    return {splat(b), splat(static_cast<double>(w[k]))};
  }
  void step(Acc& acc, const Bcast& b, V a) const {
    const V d = Kit::sub(a, b.b);
    const Kit::VD dl = Kit::lowD(d);
    const Kit::VD dh = Kit::highD(d);
    acc.lo = Kit::roundD(Kit::add(acc.lo, Kit::mul(Kit::mul(dl, dl), b.w)));
    acc.hi = Kit::roundD(Kit::add(acc.hi, Kit::mul(Kit::mul(dh, dh), b.w)));
  }
  V finish(const Acc& acc) const { return Kit::packF(Kit::sqrt(acc.lo), Kit::sqrt(acc.hi)); }
};

// P + a*b; then P > 1 ? 0 : 1 - P.
struct OneMinusDotDouble {
  using E = double;
  using V = Kit::VD;
  struct Acc {
    Slot<V> p;
  };
  static constexpr size_t kWidth = Kit::kD;
  void init(Acc& acc) const { acc.p = Kit::set(0.0); }
  V broadcast(double b, size_t) const { return Kit::set(b); }
  void step(Acc& acc, V b, V a) const { acc.p = Kit::add(acc.p, Kit::mul(a, b)); }
  V finish(const Acc& acc) const {
    const V one = Kit::set(1.0);
    return Kit::select(Kit::gt(acc.p, one), Kit::set(0.0), Kit::sub(one, acc.p));
  }
};

// Float: the product and P + product in double, P rounded to single each time;
// the clamp and 1 - P in single.
struct OneMinusDotFloat {
  using E = float;
  using V = Kit::VF;
  struct Acc {
    Slot<Kit::VD> lo, hi;
  };
  static constexpr size_t kWidth = Kit::kF;
  void init(Acc& acc) const { acc.lo = acc.hi = Kit::set(0.0); }
  Kit::VD broadcast(float b, size_t) const { return Kit::set(static_cast<double>(b)); }
  void step(Acc& acc, Kit::VD b, V a) const {
    acc.lo = Kit::roundD(Kit::add(acc.lo, Kit::mul(Kit::lowD(a), b)));
    acc.hi = Kit::roundD(Kit::add(acc.hi, Kit::mul(Kit::highD(a), b)));
  }
  V finish(const Acc& acc) const {
    const V p = Kit::packF(acc.lo, acc.hi);  // exact: both halves hold singles
    const V one = Kit::set(1.0f);
    return Kit::select(Kit::gt(p, one), Kit::set(0.0f), Kit::sub(one, p));
  }
};

// Plain element arithmetic: S + |a - b|.
template <class T>
struct Cityblock {
  using E = T;
  using O = Ops<T>;
  using V = typename O::V;
  struct Acc {
    Slot<V> s;
  };
  static constexpr size_t kWidth = O::kW;
  void init(Acc& acc) const { acc.s = O::zero(); }
  V broadcast(T b, size_t) const { return O::set(b); }
  void step(Acc& acc, V b, V a) const { acc.s = O::add(acc.s, O::abs(O::sub(a, b))); }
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
    Slot<V> m;
  };
  static constexpr size_t kWidth = O::kW;
  void init(Acc& acc) const { acc.m = O::zero(); }
  V broadcast(T b, size_t) const { return O::set(b); }
  void step(Acc& acc, V b, V a) const { acc.m = O::max(O::abs(O::sub(a, b)), acc.m); }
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
// K is the kit, as a template argument: only a kit with the capability has
// its counters.
template <class T, class K = Kit>
struct Counts {
  using C = decltype(K::zeroCounts(T{}));
  static C zero() { return K::zeroCounts(T{}); }
  static C addWhere(C c, typename Ops<T>::M m) { return K::addWhere(c, m); }
  static typename Ops<T>::V value(C c) { return K::value(c); }
};

// count + 1 where a != b, counted by N (LaneCounts or Counts); count / nvars
// in double.
template <class T, class N>
struct HammingWith {
  using E = T;
  using O = Ops<T>;
  using V = typename O::V;
  struct Acc {
    Slot<typename N::C> count;
  };
  static constexpr size_t kWidth = O::kW;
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
    Slot<typename N::C> nonzero, differing;
  };
  static constexpr size_t kWidth = O::kW;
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

// ---- The schedule table -------------------------------------------------------

template <>
struct Schedule<EuclideanDouble> : Plan<Kit::kPlainBlocks, 2, kDeferFinish> {};
template <bool kBitRound>
struct Schedule<EuclideanFloat<kBitRound>> : Plan<Kit::kMixedBlocks, 2, kDeferFinish> {};
template <>
struct Schedule<SEuclideanDouble> : Plan<Kit::kPlainBlocks, 2, kDeferFinish> {};
template <>
struct Schedule<SEuclideanFloat> : Plan<Kit::kMixedBlocks, 1, kDeferFinish> {};
template <bool kWeighted, bool kRoot, class K>
struct Schedule<SquaresFloatBits<kWeighted, kRoot, K>> : Plan<Kit::kMixedBlocks, 2, kRoot> {};
template <class K>
struct Schedule<OneMinusDotFloatBits<K>> : Plan<Kit::kMixedBlocks, Kit::kD >= 8 ? 4 : 2> {};
template <>
struct Schedule<OneMinusDotDouble> : Plan<Kit::kPlainBlocks, Kit::kD >= 8 ? 4 : 2> {};
template <>
struct Schedule<OneMinusDotFloat> : Plan<Kit::kMixedBlocks, 2> {};
template <class T>
struct Schedule<Cityblock<T>> : Plan<Kit::kPlainBlocks, sizeof(T) == 8 ? 2 : 1> {};
template <class T>
struct Schedule<Chebychev<T>> : Plan<Kit::kPlainBlocks, sizeof(T) == 8 ? 2 : 1> {};
template <class T, class N>
struct Schedule<HammingWith<T, N>>
    : Plan<Kit::kPlainBlocks, sizeof(T) == 8 || Kit::kD >= 8 ? 2 : 1> {};
template <class T, class N>
struct Schedule<JaccardWith<T, N>> : Plan<Kit::kPlainBlocks, 1> {};

}  // namespace
}  // namespace kernels::KERNELS_SIMD_NS
