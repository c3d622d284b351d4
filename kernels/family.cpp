// Squared Euclidean, Bray-Curtis, Canberra, Jensen-Shannon, the boolean
// dissimilarities and the weighted forms of the older metrics. One accumulator
// per sum, ascending coordinates. Unweighted sums of T terms add in T (a
// single sum rounds to single at each update); a weighted term is formed in
// double (term * w) and the sum rounded to T at each update; squares as in
// euclidean.cpp. Rounding points per metric are at each function below.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "kernels.h"
#include "pair_walk.h"
#include "simd/dispatch.h"
#include "simd/power_kernels.h"

namespace kernels {
namespace {

// The fixed NaN of a 0/0 quotient (the x86 default NaN, as Jaccard's).
template <class T>
T fixedNaN() {
  if constexpr (sizeof(T) == 8)
    return std::bit_cast<T>(std::uint64_t{0xFFF8000000000000});
  else
    return std::bit_cast<T>(std::uint32_t{0xFFC00000});
}

// S + d*d (w == nullptr) or S + (d*d)*w[k], in double, S rounded to T.
template <class T, class Walk>
void sqeuclideanWith(std::size_t nvars, const T* w, Walk&& walk) {
  walk([nvars, w](const T* a, const T* b) {
    T s = 0;
    if (w == nullptr) {
      forEachCoordinate(nvars, [&](std::size_t k) {
        const T d = a[k] - b[k];
        s = static_cast<T>(double{s} + double{d} * double{d});
      });
    } else {
      forEachCoordinate(nvars, [&](std::size_t k) {
        const T d = a[k] - b[k];
        s = static_cast<T>(double{s} + (double{d} * double{d}) * double{w[k]});
      });
    }
    return s;
  });
}

// S + |a-b|*w[k] in double, S rounded to T.
template <class T, class Walk>
void weightedCityblockWith(std::size_t nvars, const T* w, Walk&& walk) {
  walk([nvars, w](const T* a, const T* b) {
    T s = 0;
    forEachCoordinate(nvars, [&](std::size_t k) {
      const T d = std::abs(a[k] - b[k]);
      s = static_cast<T>(double{s} + double{d} * double{w[k]});
    });
    return s;
  });
}

// N + |a-b| and D + |a+b| in T (weighted: each term times w[k] in double, the
// sums rounded to T); N / D in T, so 0/0 gives the division's NaN.
template <class T, class Walk>
void brayCurtisWith(std::size_t nvars, const T* w, Walk&& walk) {
  walk([nvars, w](const T* a, const T* b) {
    T n = 0;
    T d = 0;
    if (w == nullptr) {
      forEachCoordinate(nvars, [&](std::size_t k) {
        n = n + std::abs(a[k] - b[k]);
        d = d + std::abs(a[k] + b[k]);
      });
    } else {
      forEachCoordinate(nvars, [&](std::size_t k) {
        n = static_cast<T>(double{n} + double{std::abs(a[k] - b[k])} * double{w[k]});
        d = static_cast<T>(double{d} + double{std::abs(a[k] + b[k])} * double{w[k]});
      });
    }
    return n / d;
  });
}

// Term |a-b| / (|a|+|b|) in T, 0 where the denominator is 0 (a and b both
// zero); S + term in T, weighted S + term*w[k] in double rounded to T.
template <class T>
T canberraTerm(T a, T b) {
  const T den = std::abs(a) + std::abs(b);
  return den == 0 ? T{0} : std::abs(a - b) / den;
}

template <class T, class Walk>
void canberraWith(std::size_t nvars, const T* w, Walk&& walk) {
  walk([nvars, w](const T* a, const T* b) {
    T s = 0;
    if (w == nullptr) {
      forEachCoordinate(nvars, [&](std::size_t k) { s = s + canberraTerm(a[k], b[k]); });
    } else {
      forEachCoordinate(nvars, [&](std::size_t k) {
        s = static_cast<T>(double{s} + double{canberraTerm(a[k], b[k])} * double{w[k]});
      });
    }
    return s;
  });
}

// Terms as minkowskiTerm; S + t*w[k] in double, S rounded to T; the root as
// the unweighted kernel's.
template <class T, class Walk>
void weightedMinkowskiWith(std::size_t nvars, T p, const T* w, Walk&& walk) {
  const T q = T{1} / p;
  walk([nvars, p, q, w](const T* a, const T* b) {
    T s = 0;
    for (std::size_t k = 0; k < nvars; ++k) {
      const T t = static_cast<T>(std::pow(double{std::abs(a[k] - b[k])}, double{p}));
      s = static_cast<T>(double{s} + double{t} * double{w[k]});
    }
    return static_cast<T>(std::pow(double{s}, double{q}));
  });
}

// One side's relative entropy a * log(a / m) in double, with its limits: 0 for
// a = 0 <= m, +inf for a < 0 or m <= 0 < a, NaN when either is NaN.
inline double relativeEntropy(double a, double m) {
  if (a != a || m != m) return a + m;
  if (a > 0 && m > 0) return a * std::log(a / m);
  if (a == 0 && m >= 0) return 0.0;
  return std::numeric_limits<double>::infinity();
}

// m = (a + b) / 2 and t = e(a, m) + e(b, m) in double (the sum is symmetric in
// a and b); S + t in double, rounded to T; then S / logBase (when given) and
// sqrt(S / 2) in double, rounded to T. Equal coordinates give t = 0 without
// the logarithms, which is what they would give.
template <class T, class Walk>
void jensenShannonWith(std::size_t nvars, T logBase, Walk&& walk) {
  walk([nvars, logBase](const T* a, const T* b) {
    T s = 0;
    for (std::size_t k = 0; k < nvars; ++k) {
      const double ak = a[k];
      const double bk = b[k];
      if (ak == bk && ak >= 0 && ak < std::numeric_limits<double>::infinity()) continue;
      const double m = (ak + bk) / 2;
      s = static_cast<T>(double{s} + (relativeEntropy(ak, m) + relativeEntropy(bk, m)));
    }
    double r = s;
    if (logBase != 0) r = r / double{logBase};
    return static_cast<T>(std::sqrt(r / 2));
  });
}

// Weighted Hamming: C + w[k] where a != b, in T; C / W in double with W the
// T sum of all weights, rounded to T, the fixed NaN when W is 0. Weighted Jaccard: N + w[k] where a or b
// is nonzero, D + w[k] where also a != b, in T; D / N in T, the fixed NaN when
// N is 0. Both behind the NaN markers of nan_guarded.cpp.
template <class T>
T weightTotal(const T* w, std::size_t nvars) {
  T total = 0;
  for (std::size_t k = 0; k < nvars; ++k) total = total + w[k];
  return total;
}

template <class T, class Walk>
void weightedHammingWith(std::size_t nvars, const T* w, Walk&& walk) {
  const double total = weightTotal(w, nvars);
  walk([nvars, w, total](const T* a, const T* b) {
    T c = 0;
    for (std::size_t k = 0; k < nvars; ++k)
      if (a[k] != b[k]) c = c + w[k];
    // No weight at all: 0/0, whose NaN a compiler may fold to another sign.
    return total != 0 ? static_cast<T>(double{c} / total) : fixedNaN<T>();
  });
}

template <class T, class Walk>
void weightedJaccardWith(std::size_t nvars, const T* w, Walk&& walk) {
  walk([nvars, w](const T* a, const T* b) {
    T nonzero = 0;
    T differing = 0;
    for (std::size_t k = 0; k < nvars; ++k) {
      if (a[k] != 0 || b[k] != 0) {
        nonzero = nonzero + w[k];
        if (a[k] != b[k]) differing = differing + w[k];
      }
    }
    return nonzero != 0 ? differing / nonzero : fixedNaN<T>();
  });
}

// The boolean quotients from the four counts (tt: both true, tf and ft: one
// true, ff: both false) in double, d = tf + ft first; rounded once to T. A 0/0
// gives the fixed NaN; kulczynski1's x/0 gives +inf; yule is 0 when tf*ft is 0.
// n is the number of coordinates or the sum of the weights.
template <class T>
inline T booleanQuotient(Boolean kind, double tt, double tf, double ft, double ff, double n) {
  const double d = tf + ft;
  double num = 0;
  double den = 0;
  switch (kind) {
    case Boolean::Dice:
      num = d;
      den = 2 * tt + d;
      break;
    case Boolean::Kulczynski1:
      if (d == 0) return tt != 0 ? std::numeric_limits<T>::infinity() : fixedNaN<T>();
      num = tt;
      den = d;
      break;
    case Boolean::RogersTanimoto:
    case Boolean::SokalMichener:
      num = 2 * d;
      den = (tt + ff) + 2 * d;
      break;
    case Boolean::RussellRao:
      // (n - tt) times 1/n, the order SciPy's pdist uses.
      if (n == 0) return fixedNaN<T>();
      return static_cast<T>((n - tt) * (1 / n));
    case Boolean::SokalSneath:
      num = 2 * d;
      den = tt + 2 * d;
      break;
    case Boolean::Yule: {
      const double r = tf * ft;
      if (r == 0) return T{0};
      num = 2 * r;
      den = tt * ff + r;
      break;
    }
  }
  if (den == 0) return fixedNaN<T>();
  return static_cast<T>(num / den);
}

template <class T>
void packBits(const T* x, std::size_t nobs, std::size_t nvars, std::uint64_t* bits) {
  const std::size_t words = booleanWords(nvars);
  for (std::size_t j = 0; j < nobs; ++j) {
    const T* obs = x + j * nvars;
    std::uint64_t* dst = bits + j * words;
    for (std::size_t wd = 0; wd < words; ++wd) {
      std::uint64_t word = 0;
      const std::size_t end = nvars - wd * 64 < 64 ? nvars - wd * 64 : 64;
      for (std::size_t b = 0; b < end; ++b) word |= std::uint64_t{obs[wd * 64 + b] != 0} << b;
      dst[wd] = word;
    }
  }
}

// Counts of 64 coordinates a word, only those the metric reads: tt =
// popcount(a & b), d = popcount(a ^ b) = tf + ft, and for yule tf and ft
// apart; ff = nvars - tt - d. All exact, so the quotient has the bits of any
// other way of counting. Inlined into each build of booleanBody (baseline,
// and with the popcnt instruction where the CPU has it), one loop per metric.
template <Boolean K, class T>
[[gnu::always_inline]] inline T booleanPair(const std::uint64_t* a, const std::uint64_t* b,
                                            std::size_t words, std::size_t nvars) {
  constexpr bool kTrue = K != Boolean::RogersTanimoto && K != Boolean::SokalMichener;
  constexpr bool kDiffer = K != Boolean::RussellRao && K != Boolean::Yule;
  const double n = static_cast<double>(nvars);
  std::uint64_t tt = 0;
  std::uint64_t d = 0;
  std::uint64_t tf = 0;
  std::uint64_t ft = 0;
  for (std::size_t wd = 0; wd < words; ++wd) {
    if constexpr (kTrue) tt += static_cast<std::uint64_t>(__builtin_popcountll(a[wd] & b[wd]));
    if constexpr (kDiffer) d += static_cast<std::uint64_t>(__builtin_popcountll(a[wd] ^ b[wd]));
    if constexpr (K == Boolean::Yule) {
      tf += static_cast<std::uint64_t>(__builtin_popcountll(a[wd] & ~b[wd]));
      ft += static_cast<std::uint64_t>(__builtin_popcountll(~a[wd] & b[wd]));
    }
  }
  if constexpr (K == Boolean::RussellRao)
    return booleanQuotient<T>(K, static_cast<double>(tt), 0, 0, 0, n);
  // Where only d = tf + ft enters, split it as (d, 0): the quotients add tf
  // and ft first.
  if constexpr (K != Boolean::Yule) {
    tf = d;
    ft = 0;
  }
  const std::uint64_t ff = nvars - tt - tf - ft;
  return booleanQuotient<T>(K, static_cast<double>(tt), static_cast<double>(tf),
                            static_cast<double>(ft), static_cast<double>(ff), n);
}

// One call's pairs: the triangle of one packed set, or (cross) a against b
// with row i of a at out + i * rowStride.
template <class T>
struct BooleanJob {
  bool cross;
  Boolean kind;
  const std::uint64_t* bitsA;
  std::size_t nA;  // nobs of the triangle
  const std::uint64_t* bitsB;
  std::size_t nB;
  std::size_t nvars;
  RowRange rows;
  T* out;
  std::size_t rowStride;
};

template <Boolean K, class T>
[[gnu::always_inline]] inline void booleanLoop(const BooleanJob<T>& job) {
  const std::size_t words = booleanWords(job.nvars);
  if (!job.cross) {
    if (job.nA == 0) return;
    T* o = job.out + condensedOffset(job.nA, job.rows.begin);
    for (std::size_t i = job.rows.begin; i < job.rows.end; ++i)
      for (std::size_t j = i + 1; j < job.nA; ++j)
        *o++ = booleanPair<K, T>(job.bitsA + i * words, job.bitsA + j * words, words, job.nvars);
    return;
  }
  for (std::size_t i = job.rows.begin; i < job.rows.end && i < job.nA; ++i) {
    T* o = job.out + i * job.rowStride;
    for (std::size_t j = 0; j < job.nB; ++j)
      o[j] = booleanPair<K, T>(job.bitsA + i * words, job.bitsB + j * words, words, job.nvars);
  }
}

template <class T>
[[gnu::always_inline]] inline void booleanBody(const BooleanJob<T>& job) {
  switch (job.kind) {
    case Boolean::Dice:
      return booleanLoop<Boolean::Dice>(job);
    case Boolean::Kulczynski1:
      return booleanLoop<Boolean::Kulczynski1>(job);
    case Boolean::RogersTanimoto:
      return booleanLoop<Boolean::RogersTanimoto>(job);
    case Boolean::RussellRao:
      return booleanLoop<Boolean::RussellRao>(job);
    case Boolean::SokalMichener:
      return booleanLoop<Boolean::SokalMichener>(job);
    case Boolean::SokalSneath:
      return booleanLoop<Boolean::SokalSneath>(job);
    case Boolean::Yule:
      return booleanLoop<Boolean::Yule>(job);
  }
}

template <class T>
void booleanBaseline(const BooleanJob<T>& job) {
  booleanBody(job);
}

#if defined(PAIRDIST_X86_PATHS)
template <class T>
__attribute__((target("popcnt"))) void booleanPopcnt(const BooleanJob<T>& job) {
  booleanBody(job);
}
#endif

template <class T>
void booleanRun(const BooleanJob<T>& job) {
#if defined(PAIRDIST_X86_PATHS)
  // The Scalar path stays on the baseline code, so a forced path reaches it.
  // A vector path with popcounts in its lanes takes the pairs where it can.
  if (const auto* path = simd::tableOf(activeIsa())) {
    const simd::Entries<T>& e = path->of<T>();
    if (job.cross ? e.booleanCross(job.kind, job.bitsA, job.nA, job.bitsB, job.nB, job.nvars,
                                   job.rows, job.out, job.rowStride)
                  : e.booleanRows(job.kind, job.bitsA, job.nA, job.nvars, job.rows, job.out))
      return;
  }
  if (activeIsa() != Isa::Scalar && __builtin_cpu_supports("popcnt")) return booleanPopcnt(job);
#endif
  booleanBaseline(job);
}

// The walks a metric's pair function runs on: the triangle of a range form
// or the rectangle of a cross form, each optionally behind the NaN markers.
template <class T>
auto rowsWalk(const T* x, std::size_t nobs, std::size_t nvars, RowRange rows, T* out) {
  return [=](auto&& pair) { walkPairs(x, nobs, nvars, rows, out, pair); };
}
template <class T>
auto guardedRowsWalk(const T* x, std::size_t nobs, std::size_t nvars, const T* markers,
                     RowRange rows, T* out) {
  return [=](auto&& metric) {
    walkPairs(x, nobs, nvars, rows, out,
              [&](const T* a, const T* b, std::size_t i, std::size_t j) -> T {
                if (markers[i] != 0 || markers[j] != 0) return markerSum(markers[j], markers[i]);
                return metric(a, b);
              });
  };
}
template <class T>
auto crossWalkOf(const CrossSets<T>& c, RowRange rows) {
  return [&c, rows](auto&& pair) { walkCrossPairs(c, rows, pair); };
}
// A cross pair (i, j) is pair (i, nA + j) of the sets stacked: marker[nA + j]
// + marker[i].
template <class T>
auto guardedCrossWalk(const CrossSets<T>& c, CrossMarkers<T> m, RowRange rows) {
  return [&c, m, rows](auto&& metric) {
    walkCrossPairs(c, rows, [&](const T* a, const T* b, std::size_t i, std::size_t j) -> T {
      if (m.a[i] != 0 || m.b[j] != 0) return markerSum(m.b[j], m.a[i]);
      return metric(a, b);
    });
  };
}

// Each count C + w[k] in T where its case holds, ascending.
template <class T, class Walk>
void weightedBooleanWith(Boolean kind, std::size_t nvars, const T* w, Walk&& walk) {
  const double n = weightTotal(w, nvars);
  walk([kind, nvars, w, n](const T* a, const T* b) {
    T tt = 0;
    T tf = 0;
    T ft = 0;
    T ff = 0;
    // Every count takes w[k] * 1 or w[k] * 0 = +0 each time, without
    // branches (random data mispredict them): adding +0 to a sum of
    // non-negative weights leaves its bits as they are.
    for (std::size_t k = 0; k < nvars; ++k) {
      const T ta = static_cast<T>(a[k] != 0);
      const T tb = static_cast<T>(b[k] != 0);
      const T wa = w[k] * ta;
      const T wn = w[k] - wa;  // w[k] where a is false, else +0
      tt = tt + wa * tb;
      tf = tf + (wa - wa * tb);
      ft = ft + wn * tb;
      ff = ff + (wn - wn * tb);
    }
    return booleanQuotient<T>(kind, tt, tf, ft, ff, n);
  });
}

}  // namespace

#define KERNELS_FAMILY(T)                                                                          \
  void distSqEuclideanRows(const T* x, std::size_t nobs, std::size_t nvars, const T* w,            \
                           RowRange rows, T* out) {                                                \
    if (w == nullptr) KERNELS_DISPATCH(sqeuclideanRows, x, nobs, nvars, rows, out);                \
    sqeuclideanWith(nvars, w, rowsWalk(x, nobs, nvars, rows, out));                                \
  }                                                                                                \
  void distBrayCurtisRows(const T* x, std::size_t nobs, std::size_t nvars, const T* w,             \
                          RowRange rows, T* out) {                                                 \
    if (w == nullptr) KERNELS_DISPATCH(brayCurtisRows, x, nobs, nvars, rows, out);                 \
    brayCurtisWith(nvars, w, rowsWalk(x, nobs, nvars, rows, out));                                 \
  }                                                                                                \
  void distCanberraRows(const T* x, std::size_t nobs, std::size_t nvars, const T* w,               \
                        RowRange rows, T* out) {                                                   \
    if (w == nullptr) KERNELS_DISPATCH(canberraRows, x, nobs, nvars, rows, out);                   \
    canberraWith(nvars, w, rowsWalk(x, nobs, nvars, rows, out));                                   \
  }                                                                                                \
  void distWeightedCityblockRows(const T* x, std::size_t nobs, std::size_t nvars, const T* w,      \
                                 RowRange rows, T* out) {                                          \
    KERNELS_DISPATCH(weightedCityblockRows, x, nobs, nvars, w, rows, out);                         \
    weightedCityblockWith(nvars, w, rowsWalk(x, nobs, nvars, rows, out));                          \
  }                                                                                                \
  void distJensenShannonRows(const T* x, std::size_t nobs, std::size_t nvars, T logBase,           \
                             RowRange rows, T* out) {                                              \
    KERNELS_POWER_DISPATCH_VOID(T, jensenShannonRows, x, nobs, nvars, logBase, rows, out);         \
    jensenShannonWith(nvars, logBase, rowsWalk(x, nobs, nvars, rows, out));                        \
  }                                                                                                \
  void distWeightedMinkowskiRows(const T* x, std::size_t nobs, std::size_t nvars, T p, const T* w, \
                                 RowRange rows, T* out) {                                          \
    KERNELS_POWER_DISPATCH(T, weightedMinkowskiRows, x, nobs, nvars, p, w, rows, out);             \
    weightedMinkowskiWith(nvars, p, w, rowsWalk(x, nobs, nvars, rows, out));                       \
  }                                                                                                \
  void distWeightedHammingRows(const T* x, std::size_t nobs, std::size_t nvars, const T* w,        \
                               const T* markers, RowRange rows, T* out) {                          \
    weightedHammingWith(nvars, w, guardedRowsWalk(x, nobs, nvars, markers, rows, out));            \
  }                                                                                                \
  void distWeightedJaccardRows(const T* x, std::size_t nobs, std::size_t nvars, const T* w,        \
                               const T* markers, RowRange rows, T* out) {                          \
    weightedJaccardWith(nvars, w, guardedRowsWalk(x, nobs, nvars, markers, rows, out));            \
  }                                                                                                \
  void packBooleans(const T* x, std::size_t nobs, std::size_t nvars, std::uint64_t* bits) {        \
    packBits(x, nobs, nvars, bits);                                                                \
  }                                                                                                \
  void distBooleanRows(Boolean kind, const std::uint64_t* bits, std::size_t nobs,                  \
                       std::size_t nvars, RowRange rows, T* out) {                                 \
    booleanRun(BooleanJob<T>{false, kind, bits, nobs, nullptr, 0, nvars, rows, out, 0});           \
  }                                                                                                \
  void distWeightedBooleanRows(Boolean kind, const T* x, std::size_t nobs, std::size_t nvars,      \
                               const T* w, RowRange rows, T* out) {                                \
    weightedBooleanWith(kind, nvars, w, rowsWalk(x, nobs, nvars, rows, out));                      \
  }                                                                                                \
  void distSqEuclideanCross(const CrossSets<T>& c, const T* w, RowRange rows) {                    \
    if (w == nullptr) KERNELS_DISPATCH(sqeuclideanCross, c, rows);                                 \
    sqeuclideanWith(c.nvars, w, crossWalkOf(c, rows));                                             \
  }                                                                                                \
  void distBrayCurtisCross(const CrossSets<T>& c, const T* w, RowRange rows) {                     \
    if (w == nullptr) KERNELS_DISPATCH(brayCurtisCross, c, rows);                                  \
    brayCurtisWith(c.nvars, w, crossWalkOf(c, rows));                                              \
  }                                                                                                \
  void distCanberraCross(const CrossSets<T>& c, const T* w, RowRange rows) {                       \
    if (w == nullptr) KERNELS_DISPATCH(canberraCross, c, rows);                                    \
    canberraWith(c.nvars, w, crossWalkOf(c, rows));                                                \
  }                                                                                                \
  void distWeightedCityblockCross(const CrossSets<T>& c, const T* w, RowRange rows) {              \
    KERNELS_DISPATCH(weightedCityblockCross, c, w, rows);                                          \
    weightedCityblockWith(c.nvars, w, crossWalkOf(c, rows));                                       \
  }                                                                                                \
  void distJensenShannonCross(const CrossSets<T>& c, T logBase, RowRange rows) {                   \
    KERNELS_POWER_DISPATCH_VOID(T, jensenShannonCross, c, logBase, rows);                          \
    jensenShannonWith(c.nvars, logBase, crossWalkOf(c, rows));                                     \
  }                                                                                                \
  void distWeightedMinkowskiCross(const CrossSets<T>& c, T p, const T* w, RowRange rows) {         \
    KERNELS_POWER_DISPATCH(T, weightedMinkowskiCross, c, p, w, rows);                              \
    weightedMinkowskiWith(c.nvars, p, w, crossWalkOf(c, rows));                                    \
  }                                                                                                \
  void distWeightedHammingCross(const CrossSets<T>& c, const T* w, CrossMarkers<T> m,              \
                                RowRange rows) {                                                   \
    weightedHammingWith(c.nvars, w, guardedCrossWalk(c, m, rows));                                 \
  }                                                                                                \
  void distWeightedJaccardCross(const CrossSets<T>& c, const T* w, CrossMarkers<T> m,              \
                                RowRange rows) {                                                   \
    weightedJaccardWith(c.nvars, w, guardedCrossWalk(c, m, rows));                                 \
  }                                                                                                \
  void distBooleanCross(Boolean kind, const CrossSets<T>& c, const std::uint64_t* bitsA,           \
                        const std::uint64_t* bitsB, RowRange rows) {                               \
    booleanRun(                                                                                    \
        BooleanJob<T>{true, kind, bitsA, c.nA, bitsB, c.nB, c.nvars, rows, c.out, c.rowStride});   \
  }                                                                                                \
  void distWeightedBooleanCross(Boolean kind, const CrossSets<T>& c, const T* w, RowRange rows) {  \
    weightedBooleanWith(kind, c.nvars, w, crossWalkOf(c, rows));                                   \
  }
KERNELS_FAMILY(double)
KERNELS_FAMILY(float)
#undef KERNELS_FAMILY

}  // namespace kernels
