// Plain reference loops for every metric, written from the arithmetic rules and
// sharing no code with the kernels: one accumulator per pair, ascending
// coordinates, float values rounded to single exactly where the rules say.
// The oracle for every bit-exact comparison.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace reference {

template <class T>
T euclidean(const T* a, const T* b, std::size_t n) {
  T s = 0;
  for (std::size_t k = 0; k < n; ++k) {
    T d = a[k] - b[k];
    s = (T)((double)s + (double)d * (double)d);
  }
  return (T)std::sqrt((double)s);
}

template <class T>
T seuclidean(const T* a, const T* b, std::size_t n, const T* w) {
  T s = 0;
  for (std::size_t k = 0; k < n; ++k) {
    T d = a[k] - b[k];
    double term = ((double)d * (double)d) * (double)w[k];
    s = (T)((double)s + term);
  }
  return (T)std::sqrt((double)s);
}

template <class T>
T cityblock(const T* a, const T* b, std::size_t n) {
  T s = 0;
  for (std::size_t k = 0; k < n; ++k) {
    T d = a[k] - b[k];
    s = s + (d < 0 ? -d : d);
  }
  return s;
}

template <class T>
T minkowski(const T* a, const T* b, std::size_t n, T p) {
  T q = (T)1 / p;
  T s = 0;
  for (std::size_t k = 0; k < n; ++k) {
    T d = std::fabs(a[k] - b[k]);
    T t = (T)std::pow((double)d, (double)p);
    s = s + t;
  }
  return (T)std::pow((double)s, (double)q);
}

template <class T>
T oneMinusDot(const T* a, const T* b, std::size_t n) {
  T p = 0;
  for (std::size_t k = 0; k < n; ++k) p = (T)((double)p + (double)a[k] * (double)b[k]);
  if (p > 1) return 0;
  return 1 - p;
}

template <class T>
bool hasNaN(const T* a, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k)
    if (std::isnan(a[k])) return true;
  return false;
}

// The NaN at the highest coordinate holding one, else +0.
template <class T>
T marker(const T* a, std::size_t n) {
  T m = 0;
  for (std::size_t k = 0; k < n; ++k)
    if (std::isnan(a[k])) m = a[k];
  return m;
}

// NaN x with its quiet bit set.
inline double quieted(double x) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) | 0x0008000000000000u);
}
inline float quieted(float x) {
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) | 0x00400000u);
}

// first + second where at least one is NaN, by the x86 rule: the first
// operand's NaN if it is one, else the second's, quieted.
template <class T>
T nanSum(T first, T second) {
  return quieted(std::isnan(first) ? first : second);
}

template <class T>
T hamming(const T* a, const T* b, std::size_t n) {
  if (hasNaN(a, n) || hasNaN(b, n)) return nanSum(marker(b, n), marker(a, n));
  T count = 0;
  for (std::size_t k = 0; k < n; ++k)
    if (a[k] != b[k]) count = count + 1;
  return (T)((double)count / (double)n);
}

inline double jaccardNaN(double) { return std::bit_cast<double>(0xFFF8000000000000ull); }
inline float jaccardNaN(float) { return std::bit_cast<float>(0xFFC00000u); }

template <class T>
T jaccard(const T* a, const T* b, std::size_t n) {
  if (hasNaN(a, n) || hasNaN(b, n)) return nanSum(marker(b, n), marker(a, n));
  T nonzero = 0, differing = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (a[k] != 0 || b[k] != 0) {
      nonzero = nonzero + 1;
      if (a[k] != b[k]) differing = differing + 1;
    }
  }
  if (nonzero == 0) return jaccardNaN(T{});
  return differing / nonzero;
}

template <class T>
T chebychev(const T* a, const T* b, std::size_t n) {
  if (hasNaN(a, n) || hasNaN(b, n)) return nanSum(marker(b, n), marker(a, n));
  T m = 0;
  for (std::size_t k = 0; k < n; ++k) {
    T d = std::fabs(a[k] - b[k]);
    if (d > m) m = d;
  }
  return m;
}

// q: n x n column-major; only r <= c is read.
template <class T>
T mahalanobis(const T* a, const T* b, std::size_t n, const T* q) {
  std::vector<T> d(n);
  for (std::size_t r = 0; r < n; ++r) d[r] = a[r] - b[r];
  T s = 0;
  for (std::size_t c = 0; c < n; ++c) {
    T t = 0;
    for (std::size_t r = 0; r <= c; ++r) t = (T)((double)t + (double)d[r] * (double)q[r + c * n]);
    s = (T)((double)s + (double)t * (double)t);
  }
  return (T)std::sqrt((double)s);
}

/// The condensed vector of pair(a, b) over the nobs observations of x.
template <class T, class Pair>
std::vector<T> condensed(const std::vector<T>& x, std::size_t nobs, std::size_t nvars,
                         Pair pair) {
  // x.data(), not &x[k]: with nvars = 0 the vector is empty and has no element.
  std::vector<T> out;
  for (std::size_t i = 0; i < nobs; ++i)
    for (std::size_t j = i + 1; j < nobs; ++j)
      out.push_back(pair(x.data() + i * nvars, x.data() + j * nvars));
  return out;
}

/// Average ranks by counting, 1 + (number below) + (ties - 1) / 2, as R: the
/// Spearman oracle. Half-integers, exact in every floating type.
template <class R, class T>
std::vector<R> ranksByCounting(const T* x, std::size_t n) {
  std::vector<R> r(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t below = 0, equal = 0;
    for (std::size_t q = 0; q < n; ++q) {
      below += x[q] < x[k];
      equal += x[q] == x[k];
    }
    r[k] = static_cast<R>(1 + static_cast<long double>(below) +
                          (static_cast<long double>(equal) - 1) / 2);
  }
  return r;
}

/// Bit patterns equal, element by element (NaN payloads and signed zeros count).
template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

/// Random data for exactness checks: mostly normal values of mixed scale and
/// sign, with the requested share of specials (NaN, +-inf, +-0, subnormals,
/// repeated values).
template <class T>
std::vector<T> randomData(std::size_t count, std::uint32_t seed, double specialShare = 0.0) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> scale(-6, 6);
  std::uniform_real_distribution<double> pick(0.0, 1.0);
  const T specials[] = {std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity(),
                        -std::numeric_limits<T>::infinity(), T{0}, -T{0},
                        std::numeric_limits<T>::denorm_min(), T{1}, T{-1}};
  std::vector<T> v(count);
  for (auto& e : v) {
    if (pick(rng) < specialShare)
      e = specials[rng() % (sizeof(specials) / sizeof(specials[0]))];
    else
      e = (T)std::ldexp(unit(rng), scale(rng));
  }
  return v;
}

}  // namespace reference
