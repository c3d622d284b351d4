// Whole-matrix forms over the range kernels of the metric table: one range of
// all rows. The NaN-guarded ones hold their markers from zuCalloc around the
// walk; nothing between the two can throw, so the block is released on every
// path, nobs = 0 (a zero-element request) included.
#include "whole_matrix.h"

#include <cstddef>
#include <vector>

#include "kernels.h"
#include "metric_table.h"
#include "zu.h"

namespace kernels {
namespace {

template <class T>
T* markObservations(const T* x, std::uint32_t nobs, std::uint32_t nvars) {
  T* markers = static_cast<T*>(zuCalloc(nobs, sizeof(T)));
  fillNaNMarkers(x, nobs, nvars, markers);
  return markers;
}

template <class T>
void whole(const MetricRow& row, const T* x, std::uint32_t nobs, std::uint32_t nvars,
           const T* param, T exponent, T* out) {
  // Created first, whatever nobs is: a length or allocation failure leaves
  // before any distance is written.
  std::vector<T> scratch(row.needsScratch() ? mahalanobisScratchSize(nvars) : 0);
  const bool guarded = row.nanGuarded();
  T* markers = guarded ? markNaNObservations(x, nobs, nvars) : nullptr;
  const RowsCall<T> call{x,       std::size_t{nobs}, std::size_t{nvars}, param, exponent, markers,
                         nullptr, scratch.data(),    RowRange{0, nobs},  out};
  formsOf<T>(row).rows(call);
  if (guarded) zuFree(markers);
}

const MetricRow& rowOf(MetricId id) { return metricRow(id); }

}  // namespace

void distWhole(const MetricRow& row, const double* x, std::uint32_t nobs, std::uint32_t nvars,
               const double* param, double exponent, double* out) {
  whole(row, x, nobs, nvars, param, exponent, out);
}
void distWhole(const MetricRow& row, const float* x, std::uint32_t nobs, std::uint32_t nvars,
               const float* param, float exponent, float* out) {
  whole(row, x, nobs, nvars, param, exponent, out);
}

double* markNaNObservations(const double* x, std::uint32_t nobs, std::uint32_t nvars) {
  return markObservations(x, nobs, nvars);
}
float* markNaNObservations(const float* x, std::uint32_t nobs, std::uint32_t nvars) {
  return markObservations(x, nobs, nvars);
}

// The named forms: their row, no parameter they do not take.
#define KERNELS_WHOLE(Name, Id)                                                                \
  void Name(const double* x, std::uint32_t nobs, std::uint32_t nvars, double* out) {           \
    whole(rowOf(MetricId::Id), x, nobs, nvars, static_cast<const double*>(nullptr), 0.0, out); \
  }                                                                                            \
  void Name(const float* x, std::uint32_t nobs, std::uint32_t nvars, float* out) {             \
    whole(rowOf(MetricId::Id), x, nobs, nvars, static_cast<const float*>(nullptr), 0.0f, out); \
  }
KERNELS_WHOLE(distEuclidean, Euclidean)
KERNELS_WHOLE(distCityblock, Cityblock)
KERNELS_WHOLE(distOneMinusDot, Cosine)
KERNELS_WHOLE(distHamming, Hamming)
KERNELS_WHOLE(distJaccard, Jaccard)
KERNELS_WHOLE(distChebychev, Chebychev)
#undef KERNELS_WHOLE

void distSEuclidean(const double* x, std::uint32_t nobs, std::uint32_t nvars, const double* w,
                    double* out) {
  whole(rowOf(MetricId::SEuclidean), x, nobs, nvars, w, 0.0, out);
}
void distSEuclidean(const float* x, std::uint32_t nobs, std::uint32_t nvars, const float* w,
                    float* out) {
  whole(rowOf(MetricId::SEuclidean), x, nobs, nvars, w, 0.0f, out);
}
void distMinkowski(const double* x, std::uint32_t nobs, std::uint32_t nvars, double p,
                   double* out) {
  whole(rowOf(MetricId::Minkowski), x, nobs, nvars, static_cast<const double*>(nullptr), p, out);
}
void distMinkowski(const float* x, std::uint32_t nobs, std::uint32_t nvars, float p, float* out) {
  whole(rowOf(MetricId::Minkowski), x, nobs, nvars, static_cast<const float*>(nullptr), p, out);
}
void distMahalanobis(const double* x, std::uint32_t nobs, std::uint32_t nvars,
                     const double* factor, double* out) {
  whole(rowOf(MetricId::Mahalanobis), x, nobs, nvars, factor, 0.0, out);
}
void distMahalanobis(const float* x, std::uint32_t nobs, std::uint32_t nvars,
                     const float* factor, float* out) {
  whole(rowOf(MetricId::Mahalanobis), x, nobs, nvars, factor, 0.0f, out);
}

}  // namespace kernels
