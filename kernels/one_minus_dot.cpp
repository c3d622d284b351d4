// One minus the inner product, clamped below at zero: P > 1 gives 0, otherwise
// 1 - P (so P = 1 gives +0 and a NaN P gives NaN). P is one T accumulator, each
// product formed and added in double, P rounded to T after every coordinate.
#include "kernels.h"
#include "pair_walk.h"

namespace kernels {
namespace {

template <class T>
T oneMinusDotPair(const T* a, const T* b, std::size_t nvars) {
  T p = 0;
  forEachCoordinate(
      nvars, [&](std::size_t k) { p = static_cast<T>(double{p} + double{a[k]} * double{b[k]}); });
  return p > T{1} ? T{0} : T{1} - p;
}

template <class T>
void oneMinusDotRows(const T* x, std::size_t nobs, std::size_t nvars, RowRange rows, T* out) {
  walkPairs(x, nobs, nvars, rows, out,
            [nvars](const T* a, const T* b) { return oneMinusDotPair(a, b, nvars); });
}

template <class T>
void oneMinusDotCross(const CrossSets<T>& c, RowRange rows) {
  walkCrossPairs(c, rows, [&c](const T* a, const T* b) { return oneMinusDotPair(a, b, c.nvars); });
}

}  // namespace

void distOneMinusDotRows(const double* x, std::size_t nobs, std::size_t nvars, RowRange rows,
                         double* out) {
  oneMinusDotRows(x, nobs, nvars, rows, out);
}
void distOneMinusDotRows(const float* x, std::size_t nobs, std::size_t nvars, RowRange rows,
                         float* out) {
  oneMinusDotRows(x, nobs, nvars, rows, out);
}

void distOneMinusDotCross(const CrossSets<double>& c, RowRange rows) {
  oneMinusDotCross(c, rows);
}
void distOneMinusDotCross(const CrossSets<float>& c, RowRange rows) {
  oneMinusDotCross(c, rows);
}

}  // namespace kernels
