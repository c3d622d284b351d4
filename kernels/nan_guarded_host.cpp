// Whole-matrix Hamming, Jaccard and Chebychev: markers from zuCalloc, the walk,
// markers back through zuFree. Nothing between the two can throw, so the block
// is released on every path, nobs = 0 (a zero-element request) included.
#include "kernels_host.h"

#include "kernels.h"
#include "pair_walk.h"
#include "zu.h"

namespace kernels {
namespace {

// Runs a metric over all pairs of one matrix, making the NaN markers itself. Each public distance
// function passes guardedWhole a small lambda around its rows kernel; guardedWhole then marks the
// observations, runs the kernel over the full row range and frees the markers. The kernel reads
// the markers throughout, so that order is fixed.
template <class T>
T* markObservations(const T* x, std::uint32_t nobs, std::uint32_t nvars) {
  // Zeroed memory is required, because fillNaNMarkers writes back the old value for observations
  // without NaN.
  T* markers = static_cast<T*>(zuCalloc(nobs, sizeof(T)));
  fillNaNMarkers(x, nobs, nvars, markers);
  return markers;
}

template <class T, class Rows>
void guardedWhole(const T* x, std::uint32_t nobs, std::uint32_t nvars, T* out, Rows rowsKernel) {
  T* markers = markNaNObservations(x, nobs, nvars);
  // Widening to size_t keeps offsets such as 69999 * 70000 from wrapping at 32 bits. out receives
  // nobs * (nobs - 1) / 2 elements, 6 for 4 observations.
  rowsKernel(x, std::size_t{nobs}, std::size_t{nvars}, static_cast<const T*>(markers),
             allRows(nobs), out);
  zuFree(markers);
}

}  // namespace

// The caller owns the returned block and releases it with zuFree.
double* markNaNObservations(const double* x, std::uint32_t nobs, std::uint32_t nvars) {
  return markObservations(x, nobs, nvars);
}
float* markNaNObservations(const float* x, std::uint32_t nobs, std::uint32_t nvars) {
  return markObservations(x, nobs, nvars);
}

void distHamming(const double* x, std::uint32_t nobs, std::uint32_t nvars, double* out) {
  // distHammingRows is overloaded, so its bare name could not be deduced as Rows; the generic
  // lambda picks the overload from the argument types.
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
