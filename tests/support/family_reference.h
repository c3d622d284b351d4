// Plain reference loops for the rest of the metric family and the weighted
// metrics, written from the arithmetic rules and sharing no code with the
// kernels: one accumulator per sum, ascending coordinates, weighted terms in
// double with the sum rounded to T, boolean quotients in double from counts.
// w == nullptr means unweighted.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "reference.h"

namespace reference {

// A quiet NaN with the sign bit set, which is what x86 arithmetic yields for 0/0. Spelling out the
// bits keeps the result the same whatever the compiler or CPU would produce.
template <class T>
T zeroOverZero() {
  if constexpr (sizeof(T) == 8)
    return std::bit_cast<T>(0xFFF8000000000000ull);
  else
    return std::bit_cast<T>(0xFFC00000u);
}

template <class T>
T sqeuclidean(const T* a, const T* b, std::size_t n, const T* w) {
  T s = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // The difference is rounded to T before it is squared. For float the square is then exact in
    // double, since 24 + 24 significant bits fit in 53.
    T d = a[k] - b[k];
    double term = (double)d * (double)d;
    if (w) term = term * (double)w[k];
    s = (T)((double)s + term);
  }
  return s;
}

// w must not be null here, unlike in the loops that test it.
template <class T>
T weightedCityblock(const T* a, const T* b, std::size_t n, const T* w) {
  T s = 0;
  for (std::size_t k = 0; k < n; ++k)
    s = (T)((double)s + (double)std::fabs(a[k] - b[k]) * (double)w[k]);
  return s;
}

template <class T>
T weightedMinkowski(const T* a, const T* b, std::size_t n, T p, const T* w) {
  T s = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // The power is rounded to T before it is weighted; keeping it in double would change the last
    // bits for float.
    T t = (T)std::pow((double)std::fabs(a[k] - b[k]), (double)p);
    s = (T)((double)s + (double)t * (double)w[k]);
  }
  // The reciprocal is also taken in T and only then widened, so a float p = 3 uses the float
  // nearest to one third.
  return (T)std::pow((double)s, (double)((T)1 / p));
}

template <class T>
T braycurtis(const T* a, const T* b, std::size_t n, const T* w) {
  T num = 0, den = 0;
  for (std::size_t k = 0; k < n; ++k) {
    T x = std::fabs(a[k] - b[k]);
    T y = std::fabs(a[k] + b[k]);
    if (w) {
      num = (T)((double)num + (double)x * (double)w[k]);
      den = (T)((double)den + (double)y * (double)w[k]);
    } else {
      num = num + x;
      den = den + y;
    }
  }
  // Two all-zero observations reach 0/0 here and give NaN. For {1, 3} and {2, 1} the unweighted
  // result is 3/7.
  return num / den;
}

template <class T>
T canberra(const T* a, const T* b, std::size_t n, const T* w) {
  T s = 0;
  for (std::size_t k = 0; k < n; ++k) {
    T den = std::fabs(a[k]) + std::fabs(b[k]);
    T term = 0;
    // A coordinate that is zero on both sides adds nothing instead of 0/0. A NaN still gets
    // through, because NaN != 0 is true.
    if (den != 0) term = std::fabs(a[k] - b[k]) / den;
    if (w)
      s = (T)((double)s + (double)term * (double)w[k]);
    else
      s = s + term;
  }
  return s;
}

// x log(x / y) with SciPy's rel_entr limits.
inline double relEntr(double x, double y) {
  // Must come first: every later comparison is false for a NaN, which would end up as infinity.
  // What does reach the last line has a negative argument, or a positive x with y zero.
  if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<double>::quiet_NaN();
  if (x > 0 && y > 0) return x * std::log(x / y);
  if (x == 0 && y >= 0) return 0;
  return std::numeric_limits<double>::infinity();
}

/// logBase 0: natural logarithm.
template <class T>
T jensenshannon(const T* a, const T* b, std::size_t n, T logBase) {
  T s = 0;
  for (std::size_t k = 0; k < n; ++k) {
    double p = a[k], q = b[k];
    double m = (p + q) / 2;
    // The two halves are added to each other before they join s; another grouping could round
    // differently.
    s = (T)((double)s + (relEntr(p, m) + relEntr(q, m)));
  }
  double r = s;
  // logBase is the logarithm of the base, not the base. For p = 1, q = 0 the sum is log 2, so
  // dividing by log 2 gives 1 and the result is sqrt(0.5).
  if (logBase != 0) r = r / (double)logBase;
  return (T)std::sqrt(r / 2);
}

template <class T>
T weightedHamming(const T* a, const T* b, std::size_t n, const T* w) {
  // Decided before counting, since a NaN differs from everything and would otherwise be counted as
  // an ordinary difference.
  if (hasNaN(a, n) || hasNaN(b, n)) return nanSum(marker(b, n), marker(a, n));
  T c = 0, total = 0;
  for (std::size_t k = 0; k < n; ++k) {
    total = total + w[k];
    if (a[k] != b[k]) c = c + w[k];
  }
  if (total == 0) return jaccardNaN(T{});
  return (T)((double)c / (double)total);
}

template <class T>
T weightedJaccard(const T* a, const T* b, std::size_t n, const T* w) {
  if (hasNaN(a, n) || hasNaN(b, n)) return nanSum(marker(b, n), marker(a, n));
  T nonzero = 0, differing = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // Coordinates that are zero on both sides enter neither sum. With a = {1, 0, 2}, b = {1, 0, 3}
    // and w = {1, 5, 3}, the result is 3/4.
    if (a[k] != 0 || b[k] != 0) {
      nonzero = nonzero + w[k];
      if (a[k] != b[k]) differing = differing + w[k];
    }
  }
  if (nonzero == 0) return jaccardNaN(T{});
  return differing / nonzero;
}

inline const char* const kBooleanNames[] = {
    "dice", "kulczynski1", "rogerstanimoto", "russellrao", "sokalmichener", "sokalsneath", "yule"};

/// name: one of kBooleanNames. Counts in T sums of w (or 1), the quotient in
/// double.
template <class T>
T boolean(const std::string& name, const T* a, const T* b, std::size_t n, const T* w) {
  // Each coordinate falls into exactly one of the four cells, the first letter standing for a and
  // the second for b.
  T tt = 0, tf = 0, ft = 0, ff = 0, total = 0;
  for (std::size_t k = 0; k < n; ++k) {
    T inc = w ? w[k] : T{1};
    total = total + inc;
    bool x = a[k] != 0, y = b[k] != 0;  // NaN != 0 holds: a NaN is true
    if (x && y) tt = tt + inc;
    if (x && !y) tf = tf + inc;
    if (!x && y) ft = ft + inc;
    if (!x && !y) ff = ff + inc;
  }
  // A float sum of ones stops growing at 16777216, whereas converting n rounds just once.
  if (!w) total = (T)n;
  double TT = tt, TF = tf, FT = ft, FF = ff, N = total;
  double num, den;
  if (name == "dice") {
    num = TF + FT;
    den = 2 * TT + (TF + FT);
  } else if (name == "kulczynski1") {
    // Handled before the shared zero test below, which would turn the infinite case into NaN.
    if (TF + FT == 0) return TT != 0 ? std::numeric_limits<T>::infinity() : zeroOverZero<T>();
    num = TT;
    den = TF + FT;
  } else if (name == "rogerstanimoto" || name == "sokalmichener") {
    num = 2 * (TF + FT);
    den = (TT + FF) + 2 * (TF + FT);
  } else if (name == "russellrao") {
    if (N == 0) return zeroOverZero<T>();
    // Multiplies by the reciprocal instead of dividing, which can round differently from (N - TT)
    // / N.
    return (T)((N - TT) * (1 / N));
  } else if (name == "sokalsneath") {
    num = 2 * (TF + FT);
    den = TT + 2 * (TF + FT);
  } else {  // yule
    // Any name not matched above also lands here. The zero product returns 0 even when TT * FF is
    // zero too, so it has to precede the den test.
    if (TF * FT == 0) return 0;
    num = 2 * (TF * FT);
    den = TT * FF + TF * FT;
  }
  if (den == 0) return zeroOverZero<T>();
  return (T)(num / den);
}

}  // namespace reference
