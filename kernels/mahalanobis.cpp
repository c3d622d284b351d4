// Mahalanobis through a caller's factor Q: sqrt(sum_c t_c^2), t_c = sum_{r<=c}
// d[r] * Q(r, c), d = a - b held in a scratch row. Only Q's upper triangle is
// read. For float data d, each t and S are singles; every product and square is
// formed in double and each new t and S rounded to single; the root is taken in
// double from the single S.
#include <cmath>

#include "kernels.h"
#include "pair_walk.h"
#include "simd/simd_kernels.h"

namespace kernels {
namespace {

// The pair function: d = a - b into the scratch row d, then the sums.
template <class T>
auto mahalanobisPair(std::size_t nvars, const T* factor, T* d) {
  return [=](const T* a, const T* b) {
    forEachCoordinate(nvars, [&](std::size_t r) { d[r] = a[r] - b[r]; });
    T s = 0;
    for (std::size_t c = 0; c < nvars; ++c) {
      const T* column = factor + c * nvars;
      T t = 0;
      forEachCoordinate(c + 1, [&](std::size_t r) {
        t = static_cast<T>(double{t} + double{d[r]} * double{column[r]});
      });
      s = static_cast<T>(double{s} + double{t} * double{t});
    }
    return static_cast<T>(std::sqrt(double{s}));
  };
}

template <class T>
void mahalanobisRows(const T* x, std::size_t nobs, std::size_t nvars, const T* factor,
                     RowRange rows, T* out, T* d) {
  walkPairs(x, nobs, nvars, rows, out, mahalanobisPair(nvars, factor, d));
}

}  // namespace

// The vector paths hold one difference row per pair in flight; the scalar
// path uses the first nvars elements.
std::size_t mahalanobisScratchSize(std::size_t nvars) { return mahalanobisLaneScratch(nvars); }

void distMahalanobisRows(const double* x, std::size_t nobs, std::size_t nvars, const double* factor,
                         RowRange rows, double* out, double* scratch) {
  mahalanobisRows(x, nobs, nvars, factor, rows, out, scratch);
}
void distMahalanobisRows(const float* x, std::size_t nobs, std::size_t nvars, const float* factor,
                         RowRange rows, float* out, float* scratch) {
  mahalanobisRows(x, nobs, nvars, factor, rows, out, scratch);
}

void distMahalanobisCross(const CrossSets<double>& c, const double* factor, RowRange rows,
                          double* scratch) {
  walkCrossPairs(c, rows, mahalanobisPair(c.nvars, factor, scratch));
}
void distMahalanobisCross(const CrossSets<float>& c, const float* factor, RowRange rows,
                          float* scratch) {
  walkCrossPairs(c, rows, mahalanobisPair(c.nvars, factor, scratch));
}

}  // namespace kernels
