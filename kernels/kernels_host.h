// The NaN-guarded kernels in their whole-matrix form, whose marker array comes
// from the host's zuCalloc and goes back through zuFree on every path.
#pragma once

#include <cstdint>

namespace kernels {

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
