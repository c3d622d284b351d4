// The kernels in the module's whole-matrix form: every pair of nobs observations
// in condensed order, sizes in the host's 32-bit type. The NaN-guarded ones take
// their marker array from the host's zuCalloc and give it back through zuFree.
#pragma once

#include <cstdint>

namespace kernels {

struct MetricRow;

/// A row of the metric table (kernels/metric_table.h) over every pair, as the
/// forms below run it: its plain range kernel, param its scales or factor (or
/// null), its scratch created first and its markers from zuCalloc.
void distWhole(const MetricRow& row, const double* x, std::uint32_t nobs, std::uint32_t nvars,
               const double* param, double exponent, double* out);
void distWhole(const MetricRow& row, const float* x, std::uint32_t nobs, std::uint32_t nvars,
               const float* param, float exponent, float* out);

void distEuclidean(const double* x, std::uint32_t nobs, std::uint32_t nvars, double* out);
void distEuclidean(const float* x, std::uint32_t nobs, std::uint32_t nvars, float* out);
void distSEuclidean(const double* x, std::uint32_t nobs, std::uint32_t nvars, const double* w,
                    double* out);
void distSEuclidean(const float* x, std::uint32_t nobs, std::uint32_t nvars, const float* w,
                    float* out);
void distCityblock(const double* x, std::uint32_t nobs, std::uint32_t nvars, double* out);
void distCityblock(const float* x, std::uint32_t nobs, std::uint32_t nvars, float* out);
void distMinkowski(const double* x, std::uint32_t nobs, std::uint32_t nvars, double p,
                   double* out);
void distMinkowski(const float* x, std::uint32_t nobs, std::uint32_t nvars, float p, float* out);
void distOneMinusDot(const double* x, std::uint32_t nobs, std::uint32_t nvars, double* out);
void distOneMinusDot(const float* x, std::uint32_t nobs, std::uint32_t nvars, float* out);
/// Creates its scratch first, whatever nobs is: std::length_error or
/// std::bad_alloc leave before any distance is written.
void distMahalanobis(const double* x, std::uint32_t nobs, std::uint32_t nvars,
                     const double* factor, double* out);
void distMahalanobis(const float* x, std::uint32_t nobs, std::uint32_t nvars,
                     const float* factor, float* out);

/// nobs markers from zuCalloc, filled by fillNaNMarkers; release with zuFree.
double* markNaNObservations(const double* x, std::uint32_t nobs, std::uint32_t nvars);
float* markNaNObservations(const float* x, std::uint32_t nobs, std::uint32_t nvars);

void distHamming(const double* x, std::uint32_t nobs, std::uint32_t nvars, double* out);
void distHamming(const float* x, std::uint32_t nobs, std::uint32_t nvars, float* out);
void distJaccard(const double* x, std::uint32_t nobs, std::uint32_t nvars, double* out);
void distJaccard(const float* x, std::uint32_t nobs, std::uint32_t nvars, float* out);
void distChebychev(const double* x, std::uint32_t nobs, std::uint32_t nvars, double* out);
void distChebychev(const float* x, std::uint32_t nobs, std::uint32_t nvars, float* out);

}  // namespace kernels
