// The vector policies and entry points of squared Euclidean, Bray-Curtis,
// Canberra and weighted city block, plugged into the walk of block_walk.h
// (included at its end, inside no namespace). Each policy keeps the rounding
// points of its scalar kernel in family.cpp, lane by lane; every one is
// symmetric in the two observations, as the walk needs.

namespace kernels::KERNELS_SIMD_NS {
namespace {

// Double: S + d*d; float: d in single, d*d and S + d*d in double, S rounded
// to single each time (as Euclidean, without the root).
struct SqEuclideanDouble {
  using E = double;
  using V = Kit::VD;
  struct Acc {
    Slot<V> s;
  };
  static constexpr size_t kWidth = Kit::kD;
  void init(Acc& acc) const { acc.s = Kit::set(0.0); }
  V broadcast(double b, size_t) const { return Kit::set(b); }
  void step(Acc& acc, V b, V a) const {
    const V d = Kit::sub(a, b);
    acc.s = Kit::add(acc.s, Kit::mul(d, d));
  }
  V finish(const Acc& acc) const { return acc.s; }
};

template <bool kBitRound>
struct SqEuclideanFloat : EuclideanFloat<kBitRound> {
  using typename EuclideanFloat<kBitRound>::Acc;
  using V = Kit::VF;
  // Exact: both halves hold singles.
  V finish(const Acc& acc) const { return Kit::packF(acc.lo, acc.hi); }
};

// The broadcast coordinate and weight of one variable: in double lanes, and
// a single coordinate beside its weight in double.
struct BcastD {
  Splat<Kit::VD> b, w;
};
struct BcastF {
  Splat<Kit::VF> b;
  Splat<Kit::VD> w;
};

// S + |a-b|*w[k]: double lanes; float: |a-b| in single, the product and the
// sum in double, S rounded to single.
struct WeightedCityblockDouble {
  using E = double;
  using V = Kit::VD;
  using Bcast = BcastD;
  struct Acc {
    Slot<V> s;
  };
  static constexpr size_t kWidth = Kit::kD;
  const double* w;
  void init(Acc& acc) const { acc.s = Kit::set(0.0); }
  Bcast broadcast(double b, size_t k) const { return {splat(b), splat(w[k])}; }
  void step(Acc& acc, const Bcast& b, V a) const {
    acc.s = Kit::add(acc.s, Kit::mul(Kit::abs(Kit::sub(a, b.b)), b.w));
  }
  V finish(const Acc& acc) const { return acc.s; }
};

struct WeightedCityblockFloat {
  using E = float;
  using V = Kit::VF;
  using Bcast = BcastF;
  struct Acc {
    Slot<Kit::VD> lo, hi;
  };
  static constexpr size_t kWidth = Kit::kF;
  const float* w;
  void init(Acc& acc) const { acc.lo = acc.hi = Kit::set(0.0); }
  Bcast broadcast(float b, size_t k) const {
    return {splat(b), splat(static_cast<double>(w[k]))};
  }
  void step(Acc& acc, const Bcast& b, V a) const {
    const V d = Kit::abs(Kit::sub(a, b.b));
    acc.lo = Kit::roundD(Kit::add(acc.lo, Kit::mul(Kit::lowD(d), b.w)));
    acc.hi = Kit::roundD(Kit::add(acc.hi, Kit::mul(Kit::highD(d), b.w)));
  }
  V finish(const Acc& acc) const { return Kit::packF(acc.lo, acc.hi); }
};

// S + (d*d)*w[k]: double lanes; float: d in single, d*d (exact), its product
// with w[k] and the sum in double, S rounded to single.
struct WeightedSqEuclideanDouble {
  using E = double;
  using V = Kit::VD;
  using Bcast = BcastD;
  struct Acc {
    Slot<V> s;
  };
  static constexpr size_t kWidth = Kit::kD;
  const double* w;
  void init(Acc& acc) const { acc.s = Kit::set(0.0); }
  Bcast broadcast(double b, size_t k) const { return {splat(b), splat(w[k])}; }
  void step(Acc& acc, const Bcast& b, V a) const {
    const V d = Kit::sub(a, b.b);
    acc.s = Kit::add(acc.s, Kit::mul(Kit::mul(d, d), b.w));
  }
  V finish(const Acc& acc) const { return acc.s; }
};

struct WeightedSqEuclideanFloat {
  using E = float;
  using V = Kit::VF;
  using Bcast = BcastF;
  struct Acc {
    Slot<Kit::VD> lo, hi;
  };
  static constexpr size_t kWidth = Kit::kF;
  const float* w;
  void init(Acc& acc) const { acc.lo = acc.hi = Kit::set(0.0); }
  Bcast broadcast(float b, size_t k) const {
    return {splat(b), splat(static_cast<double>(w[k]))};
  }
  void step(Acc& acc, const Bcast& b, V a) const {
    const V d = Kit::sub(a, b.b);
    const Kit::VD lo = Kit::lowD(d);
    const Kit::VD hi = Kit::highD(d);
    acc.lo = Kit::roundD(Kit::add(acc.lo, Kit::mul(Kit::mul(lo, lo), b.w)));
    acc.hi = Kit::roundD(Kit::add(acc.hi, Kit::mul(Kit::mul(hi, hi), b.w)));
  }
  V finish(const Acc& acc) const { return Kit::packF(acc.lo, acc.hi); }
};

// N + |a-b|*w[k] and D + |a+b|*w[k]: double lanes; float: |a-b| and |a+b| in
// single, the products and sums in double, N and D rounded to single; N / D
// in T.
struct WeightedBrayCurtisDouble {
  using E = double;
  using V = Kit::VD;
  using Bcast = BcastD;
  struct Acc {
    Slot<V> n, d;
  };
  static constexpr size_t kWidth = Kit::kD;
  const double* w;
  void init(Acc& acc) const { acc.n = acc.d = Kit::set(0.0); }
  Bcast broadcast(double b, size_t k) const { return {splat(b), splat(w[k])}; }
  void step(Acc& acc, const Bcast& b, V a) const {
    acc.n = Kit::add(acc.n, Kit::mul(Kit::abs(Kit::sub(a, b.b)), b.w));
    acc.d = Kit::add(acc.d, Kit::mul(Kit::abs(Kit::add(a, b.b)), b.w));
  }
  V finish(const Acc& acc) const { return Kit::div(acc.n, acc.d); }
};

struct WeightedBrayCurtisFloat {
  using E = float;
  using V = Kit::VF;
  using Bcast = BcastF;
  struct Acc {
    Slot<Kit::VD> nlo, nhi, dlo, dhi;
  };
  static constexpr size_t kWidth = Kit::kF;
  const float* w;
  void init(Acc& acc) const { acc.nlo = acc.nhi = acc.dlo = acc.dhi = Kit::set(0.0); }
  Bcast broadcast(float b, size_t k) const {
    return {splat(b), splat(static_cast<double>(w[k]))};
  }
  void step(Acc& acc, const Bcast& b, V a) const {
    const V n = Kit::abs(Kit::sub(a, b.b));
    const V d = Kit::abs(Kit::add(a, b.b));
    acc.nlo = Kit::roundD(Kit::add(acc.nlo, Kit::mul(Kit::lowD(n), b.w)));
    acc.nhi = Kit::roundD(Kit::add(acc.nhi, Kit::mul(Kit::highD(n), b.w)));
    acc.dlo = Kit::roundD(Kit::add(acc.dlo, Kit::mul(Kit::lowD(d), b.w)));
    acc.dhi = Kit::roundD(Kit::add(acc.dhi, Kit::mul(Kit::highD(d), b.w)));
  }
  // Exact packs (the halves hold singles), then the single division.
  V finish(const Acc& acc) const {
    return Kit::div(Kit::packF(acc.nlo, acc.nhi), Kit::packF(acc.dlo, acc.dhi));
  }
};

template <class T>
struct BrayCurtis {
  using E = T;
  using O = Ops<T>;
  using V = typename O::V;
  struct Acc {
    Slot<V> n, d;
  };
  static constexpr size_t kWidth = O::kW;
  void init(Acc& acc) const { acc.n = acc.d = O::zero(); }
  V broadcast(T b, size_t) const { return O::set(b); }
  void step(Acc& acc, V b, V a) const {
    acc.n = O::add(acc.n, O::abs(O::sub(a, b)));
    acc.d = O::add(acc.d, O::abs(O::add(a, b)));
  }
  V finish(const Acc& acc) const { return O::div(acc.n, acc.d); }
};

// The term |a-b| / (|a|+|b|) in T lanes, 0 where the denominator is 0 (a
// NaN denominator compares unequal and keeps its NaN quotient).
template <class T>
typename Ops<T>::V canberraTerms(typename Ops<T>::V a, typename Ops<T>::V b) {
  using O = Ops<T>;
  const typename O::V den = O::add(O::abs(a), O::abs(b));
  return O::select(O::neq(den, O::zero()), O::div(O::abs(O::sub(a, b)), den), O::zero());
}

// S + term*w[k]: the term in T lanes; double: the product and sum in double;
// float: the product and sum in double, S rounded to single.
struct WeightedCanberraDouble {
  using E = double;
  using V = Kit::VD;
  using Bcast = BcastD;
  struct Acc {
    Slot<V> s;
  };
  static constexpr size_t kWidth = Kit::kD;
  const double* w;
  void init(Acc& acc) const { acc.s = Kit::set(0.0); }
  Bcast broadcast(double b, size_t k) const { return {splat(b), splat(w[k])}; }
  void step(Acc& acc, const Bcast& b, V a) const {
    acc.s = Kit::add(acc.s, Kit::mul(canberraTerms<double>(a, b.b), b.w));
  }
  V finish(const Acc& acc) const { return acc.s; }
};

struct WeightedCanberraFloat {
  using E = float;
  using V = Kit::VF;
  using Bcast = BcastF;
  struct Acc {
    Slot<Kit::VD> lo, hi;
  };
  static constexpr size_t kWidth = Kit::kF;
  const float* w;
  void init(Acc& acc) const { acc.lo = acc.hi = Kit::set(0.0); }
  Bcast broadcast(float b, size_t k) const {
    return {splat(b), splat(static_cast<double>(w[k]))};
  }
  void step(Acc& acc, const Bcast& b, V a) const {
    const V t = canberraTerms<float>(a, b.b);
    acc.lo = Kit::roundD(Kit::add(acc.lo, Kit::mul(Kit::lowD(t), b.w)));
    acc.hi = Kit::roundD(Kit::add(acc.hi, Kit::mul(Kit::highD(t), b.w)));
  }
  V finish(const Acc& acc) const { return Kit::packF(acc.lo, acc.hi); }
};

template <class T>
struct Canberra {
  using E = T;
  using O = Ops<T>;
  using V = typename O::V;
  struct Acc {
    Slot<V> s;
  };
  static constexpr size_t kWidth = O::kW;
  void init(Acc& acc) const { acc.s = O::zero(); }
  V broadcast(T b, size_t) const { return O::set(b); }
  void step(Acc& acc, V b, V a) const { acc.s = O::add(acc.s, canberraTerms<T>(a, b)); }
  V finish(const Acc& acc) const { return acc.s; }
};

// ---- The schedule table -------------------------------------------------------

// Single sqeuclidean is euclidean's walk without the root; it keeps that walk's schedule.
template <bool kBitRound>
struct Schedule<SqEuclideanFloat<kBitRound>> : Schedule<EuclideanFloat<kBitRound>> {};
template <>
struct Schedule<SqEuclideanDouble> : Plan<Kit::kPlainBlocks, 2> {};
template <>
struct Schedule<WeightedCityblockDouble> : Plan<Kit::kPlainBlocks, 2> {};
template <>
struct Schedule<WeightedCityblockFloat> : Plan<Kit::kMixedBlocks, 1> {};
template <class T>
struct Schedule<BrayCurtis<T>> : Plan<Kit::kPlainBlocks, 1> {};
template <>
struct Schedule<WeightedSqEuclideanDouble> : Plan<Kit::kPlainBlocks, 2> {};
template <>
struct Schedule<WeightedSqEuclideanFloat> : Plan<Kit::kMixedBlocks, 1> {};
template <>
struct Schedule<WeightedBrayCurtisDouble> : Plan<Kit::kPlainBlocks, 1> {};
template <>
struct Schedule<WeightedBrayCurtisFloat> : Plan<Kit::kMixedBlocks, 1> {};
template <>
struct Schedule<WeightedCanberraDouble> : Plan<Kit::kPlainBlocks, 1> {};
template <>
struct Schedule<WeightedCanberraFloat> : Plan<Kit::kMixedBlocks, 1> {};
template <class T>
struct Schedule<Canberra<T>> : Plan<Kit::kPlainBlocks, 1> {};

}  // namespace

// ---- Entry points ----------------------------------------------------------------
// w: one weight per variable, or null for the unweighted metric (city block's
// unweighted form is the walk's own Cityblock).

void sqeuclideanRows(const double* x, size_t nobs, size_t nvars, const double* w, RowRange rows,
                     double* out) {
  if (w != nullptr)
    return blockWalk(WeightedSqEuclideanDouble{w}, x, nobs, nvars, rows, out, nullptr);
  blockWalk(SqEuclideanDouble{}, x, nobs, nvars, rows, out, nullptr);
}
void sqeuclideanRows(const float* x, size_t nobs, size_t nvars, const float* w, RowRange rows,
                     float* out) {
  if (w != nullptr)
    return blockWalk(WeightedSqEuclideanFloat{w}, x, nobs, nvars, rows, out, nullptr);
  if constexpr (Kit::kWideBits) {
    if (rowsRead(x, nobs, nvars, rows, plainClean(nvars)))
      return blockWalk(SquaresFloatBits<false, false>{}, x, nobs, nvars, rows, out, nullptr);
  }
  if constexpr (Kit::kRoundBits) {
    const size_t first = rows.begin < nobs ? rows.begin : nobs;
    if (bitRoundable(x + first * nvars, (nobs - first) * nvars, nvars))
      return blockWalk(SqEuclideanFloat<true>{}, x, nobs, nvars, rows, out, nullptr);
  }
  blockWalk(SqEuclideanFloat<false>{}, x, nobs, nvars, rows, out, nullptr);
}
void weightedCityblockRows(const double* x, size_t nobs, size_t nvars, const double* w,
                           RowRange rows, double* out) {
  blockWalk(WeightedCityblockDouble{w}, x, nobs, nvars, rows, out, nullptr);
}
void weightedCityblockRows(const float* x, size_t nobs, size_t nvars, const float* w, RowRange rows,
                           float* out) {
  blockWalk(WeightedCityblockFloat{w}, x, nobs, nvars, rows, out, nullptr);
}
void brayCurtisRows(const double* x, size_t nobs, size_t nvars, const double* w, RowRange rows,
                    double* out) {
  if (w != nullptr)
    return blockWalk(WeightedBrayCurtisDouble{w}, x, nobs, nvars, rows, out, nullptr);
  blockWalk(BrayCurtis<double>{}, x, nobs, nvars, rows, out, nullptr);
}
void brayCurtisRows(const float* x, size_t nobs, size_t nvars, const float* w, RowRange rows,
                    float* out) {
  if (w != nullptr)
    return blockWalk(WeightedBrayCurtisFloat{w}, x, nobs, nvars, rows, out, nullptr);
  blockWalk(BrayCurtis<float>{}, x, nobs, nvars, rows, out, nullptr);
}
void canberraRows(const double* x, size_t nobs, size_t nvars, const double* w, RowRange rows,
                  double* out) {
  if (w != nullptr) return blockWalk(WeightedCanberraDouble{w}, x, nobs, nvars, rows, out, nullptr);
  blockWalk(Canberra<double>{}, x, nobs, nvars, rows, out, nullptr);
}
void canberraRows(const float* x, size_t nobs, size_t nvars, const float* w, RowRange rows,
                  float* out) {
  if (w != nullptr) return blockWalk(WeightedCanberraFloat{w}, x, nobs, nvars, rows, out, nullptr);
  blockWalk(Canberra<float>{}, x, nobs, nvars, rows, out, nullptr);
}

// Cross forms: the same policies on the cross walk.
void sqeuclideanCross(const CrossSets<double>& c, const double* w, RowRange rows) {
  if (w != nullptr) return crossRows(WeightedSqEuclideanDouble{w}, c, rows);
  crossRows(SqEuclideanDouble{}, c, rows);
}
void sqeuclideanCross(const CrossSets<float>& c, const float* w, RowRange rows) {
  if (w != nullptr) return crossRows(WeightedSqEuclideanFloat{w}, c, rows);
  if constexpr (Kit::kWideBits) {
    if (crossRead(c, rows, plainClean(c.nvars)))
      return crossRows(SquaresFloatBits<false, false>{}, c, rows);
  }
  if constexpr (Kit::kRoundBits) {
    // Every observation the rows read: theirs and all of b.
    const size_t begin = minSize(rows.begin, c.nA);
    const size_t end = minSize(rows.end, c.nA) > begin ? minSize(rows.end, c.nA) : begin;
    if (bitRoundable(c.a + begin * c.nvars, (end - begin) * c.nvars, c.nvars) &&
        bitRoundable(c.b, c.nB * c.nvars, c.nvars))
      return crossRows(SqEuclideanFloat<true>{}, c, rows);
  }
  crossRows(SqEuclideanFloat<false>{}, c, rows);
}
void weightedCityblockCross(const CrossSets<double>& c, const double* w, RowRange rows) {
  crossRows(WeightedCityblockDouble{w}, c, rows);
}
void weightedCityblockCross(const CrossSets<float>& c, const float* w, RowRange rows) {
  crossRows(WeightedCityblockFloat{w}, c, rows);
}
void brayCurtisCross(const CrossSets<double>& c, const double* w, RowRange rows) {
  if (w != nullptr) return crossRows(WeightedBrayCurtisDouble{w}, c, rows);
  crossRows(BrayCurtis<double>{}, c, rows);
}
void brayCurtisCross(const CrossSets<float>& c, const float* w, RowRange rows) {
  if (w != nullptr) return crossRows(WeightedBrayCurtisFloat{w}, c, rows);
  crossRows(BrayCurtis<float>{}, c, rows);
}
void canberraCross(const CrossSets<double>& c, const double* w, RowRange rows) {
  if (w != nullptr) return crossRows(WeightedCanberraDouble{w}, c, rows);
  crossRows(Canberra<double>{}, c, rows);
}
void canberraCross(const CrossSets<float>& c, const float* w, RowRange rows) {
  if (w != nullptr) return crossRows(WeightedCanberraFloat{w}, c, rows);
  crossRows(Canberra<float>{}, c, rows);
}

}  // namespace kernels::KERNELS_SIMD_NS

// The packed boolean metrics, where the kit counts in lanes.
#include "simd/boolean_walk.h"
