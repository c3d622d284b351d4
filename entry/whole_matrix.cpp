// Whole-matrix forms over the range kernels: one range of all rows. The
// NaN-guarded ones hold their markers from zuCalloc around the walk; nothing
// between the two can throw, so the block is released on every path, nobs = 0
// (a zero-element request) included.
#include "whole_matrix.h"

#include <cstddef>
#include <vector>

#include "kernels.h"
#include "zu.h"

namespace kernels {
namespace {

constexpr RowRange allRows(std::uint32_t nobs) { return RowRange{0, nobs}; }

template <class T>
T* markObservations(const T* x, std::uint32_t nobs, std::uint32_t nvars) {
  T* markers = static_cast<T*>(zuCalloc(nobs, sizeof(T)));
  fillNaNMarkers(x, nobs, nvars, markers);
  return markers;
}

template <class T, class Rows>
void guardedWhole(const T* x, std::uint32_t nobs, std::uint32_t nvars, T* out, Rows rowsKernel) {
  T* markers = markNaNObservations(x, nobs, nvars);
  rowsKernel(x, std::size_t{nobs}, std::size_t{nvars}, static_cast<const T*>(markers),
             allRows(nobs), out);
  zuFree(markers);
}

template <class T>
void mahalanobisWhole(const T* x, std::uint32_t nobs, std::uint32_t nvars, const T* factor,
                      T* out) {
  // Created first, whatever nobs is: a length or allocation failure leaves
  // before any distance is written.
  std::vector<T> scratch(mahalanobisScratchSize(nvars));
  distMahalanobisRows(x, nobs, nvars, factor, allRows(nobs), out, scratch.data());
}

}  // namespace

void distEuclidean(const double* x, std::uint32_t nobs, std::uint32_t nvars, double* out) {
  distEuclideanRows(x, nobs, nvars, allRows(nobs), out);
}
void distEuclidean(const float* x, std::uint32_t nobs, std::uint32_t nvars, float* out) {
  distEuclideanRows(x, nobs, nvars, allRows(nobs), out);
}
void distSEuclidean(const double* x, std::uint32_t nobs, std::uint32_t nvars, const double* w,
                    double* out) {
  distSEuclideanRows(x, nobs, nvars, w, allRows(nobs), out);
}
void distSEuclidean(const float* x, std::uint32_t nobs, std::uint32_t nvars, const float* w,
                    float* out) {
  distSEuclideanRows(x, nobs, nvars, w, allRows(nobs), out);
}
void distCityblock(const double* x, std::uint32_t nobs, std::uint32_t nvars, double* out) {
  distCityblockRows(x, nobs, nvars, allRows(nobs), out);
}
void distCityblock(const float* x, std::uint32_t nobs, std::uint32_t nvars, float* out) {
  distCityblockRows(x, nobs, nvars, allRows(nobs), out);
}
void distMinkowski(const double* x, std::uint32_t nobs, std::uint32_t nvars, double p,
                   double* out) {
  distMinkowskiRows(x, nobs, nvars, p, allRows(nobs), out);
}
void distMinkowski(const float* x, std::uint32_t nobs, std::uint32_t nvars, float p, float* out) {
  distMinkowskiRows(x, nobs, nvars, p, allRows(nobs), out);
}
void distOneMinusDot(const double* x, std::uint32_t nobs, std::uint32_t nvars, double* out) {
  distOneMinusDotRows(x, nobs, nvars, allRows(nobs), out);
}
void distOneMinusDot(const float* x, std::uint32_t nobs, std::uint32_t nvars, float* out) {
  distOneMinusDotRows(x, nobs, nvars, allRows(nobs), out);
}
void distMahalanobis(const double* x, std::uint32_t nobs, std::uint32_t nvars,
                     const double* factor, double* out) {
  mahalanobisWhole(x, nobs, nvars, factor, out);
}
void distMahalanobis(const float* x, std::uint32_t nobs, std::uint32_t nvars,
                     const float* factor, float* out) {
  mahalanobisWhole(x, nobs, nvars, factor, out);
}

double* markNaNObservations(const double* x, std::uint32_t nobs, std::uint32_t nvars) {
  return markObservations(x, nobs, nvars);
}
float* markNaNObservations(const float* x, std::uint32_t nobs, std::uint32_t nvars) {
  return markObservations(x, nobs, nvars);
}

void distHamming(const double* x, std::uint32_t nobs, std::uint32_t nvars, double* out) {
  guardedWhole(x, nobs, nvars, out, [](auto... args) { distHammingRows(args...); });
}
void distHamming(const float* x, std::uint32_t nobs, std::uint32_t nvars, float* out) {
  guardedWhole(x, nobs, nvars, out, [](auto... args) { distHammingRows(args...); });
}
void distJaccard(const double* x, std::uint32_t nobs, std::uint32_t nvars, double* out) {
  guardedWhole(x, nobs, nvars, out, [](auto... args) { distJaccardRows(args...); });
}
void distJaccard(const float* x, std::uint32_t nobs, std::uint32_t nvars, float* out) {
  guardedWhole(x, nobs, nvars, out, [](auto... args) { distJaccardRows(args...); });
}
void distChebychev(const double* x, std::uint32_t nobs, std::uint32_t nvars, double* out) {
  guardedWhole(x, nobs, nvars, out, [](auto... args) { distChebychevRows(args...); });
}
void distChebychev(const float* x, std::uint32_t nobs, std::uint32_t nvars, float* out) {
  guardedWhole(x, nobs, nvars, out, [](auto... args) { distChebychevRows(args...); });
}

}  // namespace kernels
