// Matrix views: row-major ones pass straight to the span forms; any other
// layout is gathered once into rows, in the same element type, so the kernels
// see exactly the values a row-major caller would pass.
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "pairdist/pairdist.h"

namespace pairdist {
namespace {

template <class T>
bool isRowMajor(const MatrixView<T>& x) {
  return (x.cols <= 1 || x.colStride == 1) &&
         (x.rows <= 1 || x.rowStride == static_cast<std::ptrdiff_t>(x.cols));
}

template <class T>
std::size_t elementCount(const MatrixView<T>& x) {
  std::size_t n = 0;
  if (__builtin_mul_overflow(x.rows, x.cols, &n))
    throw Error(ErrorCode::BadShape, std::to_string(x.rows) + " x " + std::to_string(x.cols) +
                                         " elements overflow memory sizes");
  if (n > 0 && x.data == nullptr)
    throw Error(ErrorCode::BadShape,
                "a matrix view of " + std::to_string(n) + " elements has no data");
  return n;
}

// The view's elements as C-order rows: the caller's own memory when it already
// is, otherwise a copy in `rows`.
template <class T>
std::span<const T> asRows(const MatrixView<T>& x, std::vector<T>& rows) {
  const std::size_t n = elementCount(x);
  if (isRowMajor(x)) return {x.data, n};
  try {
    rows.resize(n);
  } catch (const std::bad_alloc&) {
    throw Error(ErrorCode::OutOfMemory, "a row-major copy of " + std::to_string(n) +
                                            " elements needs more memory than is available");
  }
  T* o = rows.data();
  for (std::size_t i = 0; i < x.rows; ++i) {
    const T* row = x.data + static_cast<std::ptrdiff_t>(i) * x.rowStride;
    for (std::size_t k = 0; k < x.cols; ++k)
      *o++ = row[static_cast<std::ptrdiff_t>(k) * x.colStride];
  }
  return rows;
}

template <class T>
std::vector<T> pdistView(const MatrixView<T>& x, Metric metric, const Options& options) {
  std::vector<T> rows;
  return pdist(asRows(x, rows), x.rows, x.cols, metric, options);
}

template <class T>
void pdistViewInto(const MatrixView<T>& x, Metric metric, const Options& options,
                   std::span<T> out) {
  std::vector<T> rows;
  pdist(asRows(x, rows), x.rows, x.cols, metric, options, out);
}

void checkSameColumns(std::size_t a, std::size_t b) {
  if (a != b)
    throw Error(ErrorCode::BadShape, "the first set has " + std::to_string(a) +
                                         " variables, the second " + std::to_string(b));
}

template <class T>
std::vector<T> cdistView(const MatrixView<T>& a, const MatrixView<T>& b, Metric metric,
                         const Options& options) {
  checkSameColumns(a.cols, b.cols);
  std::vector<T> rowsA;
  std::vector<T> rowsB;
  const std::span<const T> ra = asRows(a, rowsA);
  const std::span<const T> rb = asRows(b, rowsB);
  return cdist(ra, a.rows, rb, b.rows, a.cols, metric, options);
}

template <class T>
void cdistViewInto(const MatrixView<T>& a, const MatrixView<T>& b, Metric metric,
                   const Options& options, std::span<T> out, std::size_t rowStride) {
  checkSameColumns(a.cols, b.cols);
  std::vector<T> rowsA;
  std::vector<T> rowsB;
  const std::span<const T> ra = asRows(a, rowsA);
  const std::span<const T> rb = asRows(b, rowsB);
  cdist(ra, a.rows, rb, b.rows, a.cols, metric, options, out, rowStride);
}

}  // namespace

std::vector<double> pdist(const MatrixView<double>& x, Metric metric, const Options& options) {
  return pdistView(x, metric, options);
}
std::vector<float> pdist(const MatrixView<float>& x, Metric metric, const Options& options) {
  return pdistView(x, metric, options);
}
void pdist(const MatrixView<double>& x, Metric metric, const Options& options,
           std::span<double> out) {
  pdistViewInto(x, metric, options, out);
}
void pdist(const MatrixView<float>& x, Metric metric, const Options& options,
           std::span<float> out) {
  pdistViewInto(x, metric, options, out);
}
std::vector<double> cdist(const MatrixView<double>& a, const MatrixView<double>& b, Metric metric,
                          const Options& options) {
  return cdistView(a, b, metric, options);
}
std::vector<float> cdist(const MatrixView<float>& a, const MatrixView<float>& b, Metric metric,
                         const Options& options) {
  return cdistView(a, b, metric, options);
}

void cdist(const MatrixView<double>& a, const MatrixView<double>& b, Metric metric,
           const Options& options, std::span<double> out, std::size_t rowStride) {
  cdistViewInto(a, b, metric, options, out, rowStride);
}
void cdist(const MatrixView<float>& a, const MatrixView<float>& b, Metric metric,
           const Options& options, std::span<float> out, std::size_t rowStride) {
  cdistViewInto(a, b, metric, options, out, rowStride);
}

}  // namespace pairdist
