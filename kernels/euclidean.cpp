// Euclidean: sqrt(sum (a[k]-b[k])^2); weighted: sqrt(sum (a[k]-b[k])^2 * w[k]).
// One accumulator S of type T per pair, ascending k. For float data d is a
// single, the term and S + term are formed in double, and S is rounded to
// single after every coordinate; the root is taken in double from the single S.
#include <cmath>

#include "kernels.h"
#include "pair_walk.h"

namespace kernels {
namespace {

template <class T>
T euclideanPair(const T* a, const T* b, std::size_t nvars) {
  T s = 0;
  forEachCoordinate(nvars, [&](std::size_t k) {
    const T d = a[k] - b[k];
    s = static_cast<T>(double{s} + double{d} * double{d});
  });
  return static_cast<T>(std::sqrt(double{s}));
}

template <class T>
T seuclideanPair(const T* a, const T* b, std::size_t nvars, const T* w) {
  T s = 0;
  forEachCoordinate(nvars, [&](std::size_t k) {
    const T d = a[k] - b[k];
    s = static_cast<T>(double{s} + (double{d} * double{d}) * double{w[k]});
  });
  return static_cast<T>(std::sqrt(double{s}));
}

template <class T>
void euclideanRows(const T* x, std::size_t nobs, std::size_t nvars, RowRange rows, T* out) {
  walkPairs(x, nobs, nvars, rows, out,
            [nvars](const T* a, const T* b) { return euclideanPair(a, b, nvars); });
}

template <class T>
void seuclideanRows(const T* x, std::size_t nobs, std::size_t nvars, const T* w, RowRange rows,
                    T* out) {
  walkPairs(x, nobs, nvars, rows, out,
            [nvars, w](const T* a, const T* b) { return seuclideanPair(a, b, nvars, w); });
}

}  // namespace

void distEuclideanRows(const double* x, std::size_t nobs, std::size_t nvars, RowRange rows,
                       double* out) {
  euclideanRows(x, nobs, nvars, rows, out);
}
void distEuclideanRows(const float* x, std::size_t nobs, std::size_t nvars, RowRange rows,
                       float* out) {
  euclideanRows(x, nobs, nvars, rows, out);
}
void distSEuclideanRows(const double* x, std::size_t nobs, std::size_t nvars, const double* w,
                        RowRange rows, double* out) {
  seuclideanRows(x, nobs, nvars, w, rows, out);
}
void distSEuclideanRows(const float* x, std::size_t nobs, std::size_t nvars, const float* w,
                        RowRange rows, float* out) {
  seuclideanRows(x, nobs, nvars, w, rows, out);
}

void distEuclideanCross(const CrossSets<double>& c, RowRange rows) {
  walkCrossPairs(c, rows,
                 [&c](const double* a, const double* b) { return euclideanPair(a, b, c.nvars); });
}
void distEuclideanCross(const CrossSets<float>& c, RowRange rows) {
  walkCrossPairs(c, rows,
                 [&c](const float* a, const float* b) { return euclideanPair(a, b, c.nvars); });
}
void distSEuclideanCross(const CrossSets<double>& c, const double* w, RowRange rows) {
  walkCrossPairs(c, rows, [&c, w](const double* a, const double* b) {
    return seuclideanPair(a, b, c.nvars, w);
  });
}
void distSEuclideanCross(const CrossSets<float>& c, const float* w, RowRange rows) {
  walkCrossPairs(c, rows, [&c, w](const float* a, const float* b) {
    return seuclideanPair(a, b, c.nvars, w);
  });
}

}  // namespace kernels
