// City block: sum |a[k]-b[k]|, plain T arithmetic, unrolled by four.
// Minkowski: (sum |a[k]-b[k]|^p)^q with q = 1/p formed once in T; every term and
// the root go through the double pow from T operands and are rounded to T; S is
// a T. No exponent is special-cased, and the loop is not unrolled. The vector
// paths (simd/power_walk.h) have the same bits, pow in lanes.
// Pairs are walked two at a time (see minkowskiRows); the bits are those of
// the one-pair loop.
#include <cmath>

#include "kernels.h"
#include "pair_walk.h"

namespace kernels {
namespace {

template <class T>
T cityblockPair(const T* a, const T* b, std::size_t nvars) {
  T s = 0;
  forEachCoordinate(nvars, [&](std::size_t k) { s = s + std::abs(a[k] - b[k]); });
  return s;
}

template <class T>
void cityblockRows(const T* x, std::size_t nobs, std::size_t nvars, RowRange rows, T* out) {
  walkPairs(x, nobs, nvars, rows, out,
            [nvars](const T* a, const T* b) { return cityblockPair(a, b, nvars); });
}

template <class T>
void cityblockCross(const CrossSets<T>& c, RowRange rows) {
  walkCrossPairs(c, rows, [&c](const T* a, const T* b) { return cityblockPair(a, b, c.nvars); });
}

// The term of one coordinate and the root, as the rounding rule has them.
template <class T>
T minkowskiTerm(T a, T b, T p) {
  const T d = std::abs(a - b);
  return static_cast<T>(std::pow(double{d}, double{p}));
}

// Observation a against the count observations from b on, into o[0 ...
// count-1]. Two pairs at a time: pow is a call whose latency the sum of one
// pair would wait on; the two pairs' calls are independent, so they overlap.
// Each pair's sum still takes its terms in ascending order.
template <class T>
T* minkowskiRow(const T* a, const T* b, std::size_t count, std::size_t nvars, T p, T q, T* o) {
  std::size_t j = 0;
  for (; j + 2 <= count; j += 2) {
    const T* b0 = b + j * nvars;
    const T* b1 = b0 + nvars;
    T s0 = 0;
    T s1 = 0;
    for (std::size_t k = 0; k < nvars; ++k) {
      s0 = s0 + minkowskiTerm(a[k], b0[k], p);
      s1 = s1 + minkowskiTerm(a[k], b1[k], p);
    }
    *o++ = static_cast<T>(std::pow(double{s0}, double{q}));
    *o++ = static_cast<T>(std::pow(double{s1}, double{q}));
  }
  if (j < count) {
    const T* b0 = b + j * nvars;
    T s = 0;
    for (std::size_t k = 0; k < nvars; ++k) s = s + minkowskiTerm(a[k], b0[k], p);
    *o++ = static_cast<T>(std::pow(double{s}, double{q}));
  }
  return o;
}

template <class T>
void minkowskiRows(const T* x, std::size_t nobs, std::size_t nvars, T p, RowRange rows, T* out) {
  if (nobs == 0) return;
  const T q = T{1} / p;
  T* o = out + condensedOffset(nobs, rows.begin);
  for (std::size_t i = rows.begin; i < rows.end; ++i) {
    const T* a = x + i * nvars;
    o = minkowskiRow(a, a + nvars, nobs - i - 1, nvars, p, q, o);
  }
}

template <class T>
void minkowskiCross(const CrossSets<T>& c, T p, RowRange rows) {
  const T q = T{1} / p;
  for (std::size_t i = rows.begin; i < rows.end && i < c.nA; ++i)
    minkowskiRow(c.a + i * c.nvars, c.b, c.nB, c.nvars, p, q, c.out + i * c.rowStride);
}

}  // namespace

void distCityblockRows(const double* x, std::size_t nobs, std::size_t nvars, RowRange rows,
                       double* out) {
  cityblockRows(x, nobs, nvars, rows, out);
}
void distCityblockRows(const float* x, std::size_t nobs, std::size_t nvars, RowRange rows,
                       float* out) {
  cityblockRows(x, nobs, nvars, rows, out);
}
void distMinkowskiRows(const double* x, std::size_t nobs, std::size_t nvars, double p,
                       RowRange rows, double* out) {
  minkowskiRows(x, nobs, nvars, p, rows, out);
}
void distMinkowskiRows(const float* x, std::size_t nobs, std::size_t nvars, float p,
                       RowRange rows, float* out) {
  minkowskiRows(x, nobs, nvars, p, rows, out);
}

void distCityblockCross(const CrossSets<double>& c, RowRange rows) {
  cityblockCross(c, rows);
}
void distCityblockCross(const CrossSets<float>& c, RowRange rows) {
  cityblockCross(c, rows);
}
void distMinkowskiCross(const CrossSets<double>& c, double p, RowRange rows) {
  minkowskiCross(c, p, rows);
}
void distMinkowskiCross(const CrossSets<float>& c, float p, RowRange rows) {
  minkowskiCross(c, p, rows);
}

}  // namespace kernels
