// One minus the inner product, clamped below at zero: P > 1 gives 0, otherwise
// 1 - P (so P = 1 gives +0 and a NaN P gives NaN). P is one T accumulator, each
// product formed and added in double, P rounded to T after every coordinate.
#include "kernels.h"
#include "pair_walk.h"
#include "simd/dispatch.h"

namespace kernels {
namespace {

template <class T>
void oneMinusDotRows(const T* x, std::size_t nobs, std::size_t nvars, RowRange rows, T* out) {
  walkPairs(x, nobs, nvars, rows, out, [nvars](const T* a, const T* b) {
    T p = 0;
    forEachCoordinate(nvars, [&](std::size_t k) {
      p = static_cast<T>(double{p} + double{a[k]} * double{b[k]});
    });
    return p > T{1} ? T{0} : T{1} - p;
  });
}

}  // namespace

void distOneMinusDotRows(const double* x, std::size_t nobs, std::size_t nvars, RowRange rows,
                         double* out) {
  KERNELS_DISPATCH(oneMinusDotRows, x, nobs, nvars, rows, out);
  oneMinusDotRows(x, nobs, nvars, rows, out);
}
void distOneMinusDotRows(const float* x, std::size_t nobs, std::size_t nvars, RowRange rows,
                         float* out) {
  KERNELS_DISPATCH(oneMinusDotRows, x, nobs, nvars, rows, out);
  oneMinusDotRows(x, nobs, nvars, rows, out);
}

}  // namespace kernels
