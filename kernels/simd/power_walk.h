// The vector policies and entry points of Minkowski, weighted Minkowski and
// Jensen-Shannon: the walk of block_walk.h with each term from the lanes' pow
// and log (lane_pow_log.h), so every term has the C library's bits and every
// sum the scalar kernels' rounding points (cityblock_minkowski.cpp,
// family.cpp). Included by hwy_walk-inl.h after block_walk.h, once per target.

#include <type_traits>

#include "simd/power_kernels.h"

#if HWY_ARCH_X86
#include "simd/lane_pow_log.h"

namespace kernels::KERNELS_SIMD_NS {
namespace {

// The lanes' pow serves exponents in [2^-20, 2^10]; others, and the
// exponents of no finite sum, stay on the scalar kernels.
template <class T>
bool powerServed(T p) {
  return p >= T(0x1p-20) && p <= T(1024);
}

// The term of each lane: |a - b|^p in T, a term of single data rounded once
// from the double pow.
struct PowerTerms {
  double p;
  lanes::Two pv;  // p split in 26 high bits and the rest
  Kit::VD eta;
  explicit PowerTerms(double p_)
      : p(p_), pv(lanes::split26(Kit::set(p_))), eta(Kit::set(lanes::powEta(p_))) {}
};
// Free functions, not members: a path's code is told apart from baseline code
// by its namespace in the symbol (tools/check_no_fma.sh).
using lanes::PowShape;
template <PowShape kShape>
inline Kit::VD powTermsOf(const PowerTerms& t, Kit::VD d) {
  return lanes::powTerms<false, kShape>(d, t.p, t.pv, t.eta);
}
template <PowShape kShape>
inline Kit::VF powTermsOf(const PowerTerms& t, Kit::VF d) {
  return Kit::packF(lanes::powTerms<true, kShape>(Kit::lowD(d), t.p, t.pv, t.eta),
                    lanes::powTerms<true, kShape>(Kit::highD(d), t.p, t.pv, t.eta));
}

// The root of each lane's sum, pow(S, q) in double rounded to T, from the C
// library (once per pair).
template <class T, class V>
V rootLanes(V s, T q) {
  constexpr size_t kW = Ops<T>::kW;
  alignas(64) T l[kW];
  Kit::store(l, s);
  for (size_t i = 0; i < kW; ++i) l[i] = static_cast<T>(std::pow(double{l[i]}, double{q}));
  return Kit::load(static_cast<const T*>(l));
}

// S + t in T lanes, t = |a-b|^p, by the exponent's shape.
template <class T, PowShape kShape>
struct Minkowski {
  using E = T;
  using O = Ops<T>;
  using V = typename O::V;
  struct Acc {
    V s;
  };
  static constexpr size_t kWidth = O::kW;
  PowerTerms terms;
  T q;
  Minkowski(T p, T q_) : terms(double{p}), q(q_) {}
  void init(Acc& acc) const { acc.s = O::zero(); }
  V broadcast(T b, size_t) const { return O::set(b); }
  void step(Acc& acc, V b, V a) const {
    acc.s = Kit::add(acc.s, powTermsOf<kShape>(terms, Kit::abs(Kit::sub(a, b))));
  }
  V finish(const Acc& acc) const { return rootLanes<T>(acc.s, q); }
};

// S + t*w[k] in double, S rounded to T; t = |a-b|^p in T.
template <PowShape kShape>
struct WeightedMinkowskiDouble {
  using E = double;
  using V = Kit::VD;
  using Bcast = BcastD;
  struct Acc {
    V s;
  };
  static constexpr size_t kWidth = Kit::kD;
  PowerTerms terms;
  double q;
  const double* w;
  void init(Acc& acc) const { acc.s = Kit::set(0.0); }
  Bcast broadcast(double b, size_t k) const { return {Kit::set(b), Kit::set(w[k])}; }
  void step(Acc& acc, const Bcast& b, V a) const {
    acc.s = Kit::add(acc.s, Kit::mul(powTermsOf<kShape>(terms, Kit::abs(Kit::sub(a, b.b))), b.w));
  }
  V finish(const Acc& acc) const { return rootLanes<double>(acc.s, q); }
};

template <PowShape kShape>
struct WeightedMinkowskiFloat {
  using E = float;
  using V = Kit::VF;
  using Bcast = BcastF;
  struct Acc {
    Kit::VD lo, hi;
  };
  static constexpr size_t kWidth = Kit::kF;
  PowerTerms terms;
  float q;
  const float* w;
  void init(Acc& acc) const { acc.lo = acc.hi = Kit::set(0.0); }
  Bcast broadcast(float b, size_t k) const {
    return {Kit::set(b), Kit::set(static_cast<double>(w[k]))};
  }
  void step(Acc& acc, const Bcast& b, V a) const {
    const V d = Kit::abs(Kit::sub(a, b.b));
    const Kit::VD tl = lanes::powTerms<true, kShape>(Kit::lowD(d), terms.p, terms.pv, terms.eta);
    const Kit::VD th = lanes::powTerms<true, kShape>(Kit::highD(d), terms.p, terms.pv, terms.eta);
    acc.lo = Kit::roundD(Kit::add(acc.lo, Kit::mul(tl, b.w)));
    acc.hi = Kit::roundD(Kit::add(acc.hi, Kit::mul(th, b.w)));
  }
  V finish(const Acc& acc) const { return rootLanes<float>(Kit::packF(acc.lo, acc.hi), q); }
};

// ---- Jensen-Shannon -------------------------------------------------------------

// family.cpp's term of one coordinate, for the lanes the vector logarithm
// leaves: 0 for equal coordinates (skipped there), else e(a, m) + e(b, m).
inline double relativeEntropyOf(double a, double m) {
  if (a != a || m != m) return a + m;
  if (a > 0 && m > 0) return a * std::log(a / m);
  if (a == 0 && m >= 0) return 0.0;
  return __builtin_inf();
}
inline double jensenShannonTerm(double a, double b) {
  if (a == b && a >= 0 && a < __builtin_inf()) return 0.0;
  const double m = (a + b) / 2;
  return relativeEntropyOf(a, m) + relativeEntropyOf(b, m);
}

// t = e(a, m) + e(b, m) in double lanes, m = (a + b) / 2, e(a, m) = a log(a/m)
// (0 for a = 0); both zero gives 0 (skipped there, and S + 0 = S: S is never
// -0). Lanes with a negative, infinite or NaN coordinate, m = 0 beside a
// nonzero one, or a logarithm that does not stand take jensenShannonTerm.
inline Kit::VD jensenShannonLanes(Kit::VD a, Kit::VD b) {
  using lanes::c;
  const Kit::VD zero = c(0.0);
  const Kit::VD m = hn::Div(hn::Add(a, b), c(2.0));
  Kit::MD sa, sb;
  const Kit::VD la = lanes::logLanes(hn::Div(a, m), sa);
  const Kit::VD lb = lanes::logLanes(hn::Div(b, m), sb);
  const Kit::MD aZero = hn::Eq(a, zero);
  const Kit::MD bZero = hn::Eq(b, zero);
  const Kit::VD ea = hn::IfThenElse(aZero, zero, hn::Mul(a, la));
  const Kit::VD eb = hn::IfThenElse(bZero, zero, hn::Mul(b, lb));
  const Kit::VD t = hn::IfThenElse(hn::And(aZero, bZero), zero, hn::Add(ea, eb));
  const Kit::VD inf = c(__builtin_inf());
  const Kit::MD finite = hn::And(hn::And(hn::Ge(a, zero), hn::Lt(a, inf)),
                                 hn::And(hn::Ge(b, zero), hn::Lt(b, inf)));
  const Kit::MD logs = hn::And(hn::Or(aZero, sa), hn::Or(bZero, sb));
  const Kit::MD stands =
      hn::And(finite, hn::Or(hn::And(aZero, bZero), hn::And(hn::Gt(m, zero), logs)));
  if (hn::AllTrue(Kit::DD(), stands)) return t;
  alignas(64) double al[Kit::kD];
  alignas(64) double bl[Kit::kD];
  alignas(64) double tl[Kit::kD];
  hn::Store(a, Kit::DD(), al);
  hn::Store(b, Kit::DD(), bl);
  hn::Store(t, Kit::DD(), tl);
  std::uint8_t maskBits[8] = {};
  hn::StoreMaskBits(Kit::DD(), stands, maskBits);
  for (size_t l = 0; l < Kit::kD; ++l) {
    if ((maskBits[0] >> l) & 1) continue;
    tl[l] = jensenShannonTerm(al[l], bl[l]);
  }
  return hn::Load(Kit::DD(), tl);
}

// S + t in double, S rounded to T; then S / logBase (when given) and
// sqrt(S / 2) in double, rounded to T.
inline Kit::VD jensenShannonRoot(Kit::VD s, double logBase) {
  if (logBase != 0) s = hn::Div(s, Kit::set(logBase));
  return hn::Sqrt(hn::Div(s, Kit::set(2.0)));
}

struct JensenShannonDouble {
  using E = double;
  using V = Kit::VD;
  struct Acc {
    V s;
  };
  static constexpr size_t kWidth = Kit::kD;
  double logBase;
  void init(Acc& acc) const { acc.s = Kit::set(0.0); }
  V broadcast(double b, size_t) const { return Kit::set(b); }
  void step(Acc& acc, V b, V a) const { acc.s = Kit::add(acc.s, jensenShannonLanes(a, b)); }
  V finish(const Acc& acc) const { return jensenShannonRoot(acc.s, logBase); }
};

struct JensenShannonFloat {
  using E = float;
  using V = Kit::VF;
  struct Acc {
    Kit::VD lo, hi;
  };
  static constexpr size_t kWidth = Kit::kF;
  double logBase;
  void init(Acc& acc) const { acc.lo = acc.hi = Kit::set(0.0); }
  V broadcast(float b, size_t) const { return Kit::set(b); }
  void step(Acc& acc, V b, V a) const {
    acc.lo = Kit::roundD(Kit::add(acc.lo, jensenShannonLanes(Kit::lowD(a), Kit::lowD(b))));
    acc.hi = Kit::roundD(Kit::add(acc.hi, jensenShannonLanes(Kit::highD(a), Kit::highD(b))));
  }
  V finish(const Acc& acc) const {
    return Kit::packF(jensenShannonRoot(acc.lo, logBase), jensenShannonRoot(acc.hi, logBase));
  }
};

// A pow or log per coordinate outweighs the panel loads: two blocks, one
// column at a time.
template <class T, PowShape kShape>
struct Schedule<Minkowski<T, kShape>> : Plan<2, 1> {};
template <PowShape kShape>
struct Schedule<WeightedMinkowskiDouble<kShape>> : Plan<2, 1> {};
template <PowShape kShape>
struct Schedule<WeightedMinkowskiFloat<kShape>> : Plan<2, 1> {};
template <>
struct Schedule<JensenShannonDouble> : Plan<2, 1> {};
template <>
struct Schedule<JensenShannonFloat> : Plan<2, 1> {};

template <PowShape kShape, class T>
auto weightedMinkowski(T p, const T* w) {
  if constexpr (sizeof(T) == sizeof(double))
    return WeightedMinkowskiDouble<kShape>{PowerTerms(p), T{1} / p, w};
  else
    return WeightedMinkowskiFloat<kShape>{PowerTerms(double{p}), T{1} / p, w};
}

// fn(shape constant) for the shape of exponent p.
template <class Fn>
void byShape(double p, Fn&& fn) {
  switch (lanes::powShapeOf(p)) {
    case PowShape::Cube:
      fn(std::integral_constant<PowShape, PowShape::Cube>{});
      break;
    case PowShape::ThreeHalves:
      fn(std::integral_constant<PowShape, PowShape::ThreeHalves>{});
      break;
    case PowShape::General:
      fn(std::integral_constant<PowShape, PowShape::General>{});
      break;
  }
}
template <class T>
auto jensenShannon(T logBase) {
  if constexpr (sizeof(T) == sizeof(double))
    return JensenShannonDouble{double{logBase}};
  else
    return JensenShannonFloat{double{logBase}};
}

// ---- Entry points -------------------------------------------------------------

template <class T>
bool minkowskiRowsOf(const T* x, size_t nobs, size_t nvars, T p, RowRange rows, T* out) {
  if (!powerServed(p)) return false;
  byShape(double{p}, [&](auto shape) {
    blockWalk(Minkowski<T, shape.value>(p, T{1} / p), x, nobs, nvars, rows, out, nullptr);
  });
  return true;
}
template <class T>
bool minkowskiCrossOf(const CrossSets<T>& c, T p, RowRange rows) {
  if (!powerServed(p)) return false;
  byShape(double{p}, [&](auto shape) { crossRows(Minkowski<T, shape.value>(p, T{1} / p), c, rows); });
  return true;
}
template <class T>
bool weightedMinkowskiRowsOf(const T* x, size_t nobs, size_t nvars, T p, const T* w,
                             RowRange rows, T* out) {
  if (!powerServed(p)) return false;
  byShape(double{p}, [&](auto shape) {
    blockWalk(weightedMinkowski<shape.value>(p, w), x, nobs, nvars, rows, out, nullptr);
  });
  return true;
}
template <class T>
bool weightedMinkowskiCrossOf(const CrossSets<T>& c, T p, const T* w, RowRange rows) {
  if (!powerServed(p)) return false;
  byShape(double{p}, [&](auto shape) { crossRows(weightedMinkowski<shape.value>(p, w), c, rows); });
  return true;
}
template <class T>
void jensenShannonRowsOf(const T* x, size_t nobs, size_t nvars, T logBase, RowRange rows,
                         T* out) {
  blockWalk(jensenShannon(logBase), x, nobs, nvars, rows, out, nullptr);
}
template <class T>
void jensenShannonCrossOf(const CrossSets<T>& c, T logBase, RowRange rows) {
  crossRows(jensenShannon(logBase), c, rows);
}

// The lanes' functions over arrays, with the count of lanes the C library
// answered (the tests and bench/pow_log_proof.cpp).
// The lanes of a vector the C library answers.
unsigned leftLanes(Kit::MD stands) {
  std::uint8_t maskBits[8] = {};
  hn::StoreMaskBits(Kit::DD(), stands, maskBits);
  return static_cast<unsigned>(__builtin_popcount(~maskBits[0] & ((1u << Kit::kD) - 1)));
}

std::uint64_t powArray(const double* d, size_t n, double p, bool single, double* out) {
  std::uint64_t left = 0;
  if (!powerServed(p)) {  // as the kernels: the C library for every lane
    for (size_t i = 0; i < n; ++i) {
      const double g = std::pow(d[i], p);
      out[i] = single ? static_cast<double>(static_cast<float>(g)) : g;
    }
    return n;
  }
  const PowerTerms terms(p);
  alignas(64) double tail[Kit::kD];
  for (size_t i = 0; i < n; i += Kit::kD) {
    const size_t m = minSize(Kit::kD, n - i);
    for (size_t l = 0; l < Kit::kD; ++l) tail[l] = l < m ? d[i + l] : 0.0;
    const Kit::VD v = hn::Load(Kit::DD(), tail);
    Kit::MD stands;
    Kit::VD r;
    byShape(p, [&](auto shape) {
      if (single) {
        r = lanes::shapedLanes<true, shape.value>(v, terms.pv, terms.eta, stands);
        r = lanes::powFallback<true>(v, p, r, stands);
      } else {
        r = lanes::shapedLanes<false, shape.value>(v, terms.pv, terms.eta, stands);
        r = lanes::powFallback<false>(v, p, r, stands);
      }
    });
    // Padding lanes (d = 0) always stand.
    left += leftLanes(stands);
    hn::Store(r, Kit::DD(), tail);
    for (size_t l = 0; l < m; ++l) out[i + l] = tail[l];
  }
  return left;
}
std::uint64_t logArray(const double* x, size_t n, double* out) {
  std::uint64_t left = 0;
  alignas(64) double tail[Kit::kD];
  for (size_t i = 0; i < n; i += Kit::kD) {
    const size_t m = minSize(Kit::kD, n - i);
    for (size_t l = 0; l < Kit::kD; ++l) tail[l] = l < m ? x[i + l] : 1.0;
    Kit::MD stands;
    const Kit::VD v = hn::Load(Kit::DD(), tail);
    Kit::VD r = lanes::logLanes(v, stands);
    std::uint8_t maskBits[8] = {};
    hn::StoreMaskBits(Kit::DD(), stands, maskBits);
    hn::Store(r, Kit::DD(), tail);
    for (size_t l = 0; l < m; ++l) {
      if ((maskBits[0] >> l) & 1) {
        out[i + l] = tail[l];
      } else {
        out[i + l] = std::log(x[i + l]);
        ++left;
      }
    }
  }
  return left;
}

template <class T>
simd::PowerEntries<T> powerEntries() {
  return {&minkowskiRowsOf<T>,       &minkowskiCrossOf<T>,  &weightedMinkowskiRowsOf<T>,
          &weightedMinkowskiCrossOf<T>, &jensenShannonRowsOf<T>, &jensenShannonCrossOf<T>};
}

}  // namespace

const simd::PowerTable* powerTable() {
  static const simd::PowerTable t{powerEntries<double>(), powerEntries<float>(), &powArray,
                                  &logArray};
  return &t;
}

// The metric list's vector column: the lanes where powerLanesRun takes them.
#define KERNELS_POWER_ENTRIES(T)                                                                   \
  bool minkowskiRows(const T* x, size_t nobs, size_t nvars, T p, RowRange rows, T* out) {          \
    return simd::powerLanesRun(simd::PowerMetric::Minkowski, p) &&                                 \
           minkowskiRowsOf(x, nobs, nvars, p, rows, out);                                          \
  }                                                                                                \
  bool minkowskiCross(const CrossSets<T>& c, T p, RowRange rows) {                                 \
    return simd::powerLanesRun(simd::PowerMetric::Minkowski, p) && minkowskiCrossOf(c, p, rows);   \
  }                                                                                                \
  bool weightedMinkowskiRows(const T* x, size_t nobs, size_t nvars, T p, const T* w,               \
                             RowRange rows, T* out) {                                              \
    return simd::powerLanesRun(simd::PowerMetric::WeightedMinkowski, p) &&                         \
           weightedMinkowskiRowsOf(x, nobs, nvars, p, w, rows, out);                               \
  }                                                                                                \
  bool weightedMinkowskiCross(const CrossSets<T>& c, T p, const T* w, RowRange rows) {             \
    return simd::powerLanesRun(simd::PowerMetric::WeightedMinkowski, p) &&                         \
           weightedMinkowskiCrossOf(c, p, w, rows);                                                \
  }                                                                                                \
  bool jensenShannonRows(const T* x, size_t nobs, size_t nvars, T logBase, RowRange rows,          \
                         T* out) {                                                                 \
    if (!simd::powerLanesRun(simd::PowerMetric::JensenShannon, T(0))) return false;                \
    jensenShannonRowsOf(x, nobs, nvars, logBase, rows, out);                                       \
    return true;                                                                                   \
  }                                                                                                \
  bool jensenShannonCross(const CrossSets<T>& c, T logBase, RowRange rows) {                       \
    if (!simd::powerLanesRun(simd::PowerMetric::JensenShannon, T(0))) return false;                \
    jensenShannonCrossOf(c, logBase, rows);                                                        \
    return true;                                                                                   \
  }
KERNELS_POWER_ENTRIES(double)
KERNELS_POWER_ENTRIES(float)
#undef KERNELS_POWER_ENTRIES

}  // namespace kernels::KERNELS_SIMD_NS

#else  // 64-bit ARM: the lanes' pow and log are x86's alone; the scalar kernels serve.

namespace kernels::KERNELS_SIMD_NS {
KERNELS_SIMD_POWER_DECLINES(double)
KERNELS_SIMD_POWER_DECLINES(float)
}  // namespace kernels::KERNELS_SIMD_NS
#endif
