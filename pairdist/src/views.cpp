// The public calls. The recommended forms take a MatrixView, a MetricSpec and an
// Execution: a row-major view passes straight to the computation; any other
// layout is gathered once into rows, in the same element type, so the kernels
// see exactly the values a row-major caller would pass. The older forms (spans,
// Options) are one line each over them.
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "internal.h"
#include "pairdist/pairdist.h"

namespace pairdist {
namespace {

// Tells whether the elements already lie in C order with no gaps, so that asRows can hand out the
// caller's memory instead of copying. Strides count elements, not bytes: a 4 x 3 view needs
// colStride 1 and rowStride 3, while rowStride 4, a row with one padding element, sends it to the
// copy.
template <class T>
bool isRowMajor(const MatrixView<T>& x) {
  // A stride matters only when its axis has a second element to step to. A 1 x 5 view passes with
  // any rowStride; a 4 x 1 column passes with any colStride but still needs rowStride 1, so one
  // column cut from a wider matrix is gathered.
  return (x.cols <= 1 || x.colStride == 1) &&
         (x.rows <= 1 || x.rowStride == static_cast<std::ptrdiff_t>(x.cols));
}

// Validates a view before any element is read or memory reserved, and gives the length that asRows
// uses for both the direct span and the copy. Both failures are reported as BadShape.
template <class T>
std::size_t elementCount(const MatrixView<T>& x) {
  std::size_t n = 0;
  // The builtin returns true when the product does not fit in size_t. A plain multiplication would
  // wrap: with 64-bit sizes, 2^33 rows of 2^31 columns give 0, and the view would look empty.
  if (__builtin_mul_overflow(x.rows, x.cols, &n))
    throw Error(ErrorCode::BadShape, std::to_string(x.rows) + " x " + std::to_string(x.cols) +
                                         " elements overflow memory sizes");
  // A null pointer is accepted only with no elements, so an empty view such as 0 x 3 needs no
  // storage behind it.
  if (n > 0 && x.data == nullptr)
    throw Error(ErrorCode::BadShape,
                "a matrix view of " + std::to_string(n) + " elements has no data");
  return n;
}

// The view's elements as C-order rows: the caller's own memory when it already
// is, otherwise a copy in `rows`.
template <class T>
std::span<const T> asRows(const MatrixView<T>& x, std::vector<T>& rows) {
  // Runs ahead of the layout test, so a view passed through without a copy gets the same overflow
  // and null checks as one that is gathered.
  const std::size_t n = elementCount(x);
  // `rows` stays untouched here and the span aliases the caller's memory, which must therefore
  // stay valid for as long as the span is used.
  if (isRowMajor(x)) return {x.data, n};
  try {
    // Sized in full up front, so the loops below can write through a bare pointer without growing
    // the vector.
    rows.resize(n);
  } catch (const std::bad_alloc&) {
    // Turns the allocation failure into the library's own error, so a caller can tell it by its
    // code, as the Python module does when it raises MemoryError.
    throw Error(ErrorCode::OutOfMemory, "a row-major copy of " + std::to_string(n) +
                                            " elements needs more memory than is available");
  }
  T* o = rows.data();
  for (std::size_t i = 0; i < x.rows; ++i) {
    // The index is made signed before it is multiplied, so a negative stride steps backwards: with
    // rowStride -3, row 2 starts at data - 6. A transposed 2 x 3 view with rowStride 1 and
    // colStride 2 reads offsets 0, 2, 4 and then 1, 3, 5.
    const T* row = x.data + static_cast<std::ptrdiff_t>(i) * x.rowStride;
    for (std::size_t k = 0; k < x.cols; ++k)
      *o++ = row[static_cast<std::ptrdiff_t>(k) * x.colStride];
  }
  // The span points into `rows`, so the caller has to keep that vector alive and unresized while
  // the span is in use.
  return rows;
}

// Distances between two sets need the same variables in both. The message gives both counts, so
// the caller can see which set is off.
void checkSameColumns(std::size_t a, std::size_t b) {
  if (a != b)
    throw Error(ErrorCode::BadShape, "the first set has " + std::to_string(a) +
                                         " variables, the second " + std::to_string(b));
}

// Both sets as rows, after their columns are compared.
template <class T>
struct TwoSets {
  // Each vector stays empty when its set is already row-major; the two sets are decided
  // separately, so one may be copied and the other not.
  std::vector<T> copyA, copyB;
  // These may point into the vectors above. A copied TwoSets would have new vectors but spans
  // still aimed at the old ones, so use the object where it is built, as the functions below do.
  std::span<const T> a, b;
  TwoSets(const MatrixView<T>& va, const MatrixView<T>& vb) {
    // Comes first so that mismatched sets fail before either is gathered.
    checkSameColumns(va.cols, vb.cols);
    a = asRows(va, copyA);
    // If this throws, the first copy is released with the members already built.
    b = asRows(vb, copyB);
  }
};

// C-order data of exactly nobs * nvars elements as a view.
template <class T>
MatrixView<T> rowsOf(std::span<const T> data, std::size_t nobs, std::size_t nvars) {
  // Must precede the view: a MatrixView carries no length of its own, so elementCount can only
  // multiply rows by columns and could not notice a span that is too short.
  detail::checkShape(data.size(), nobs, nvars);
  return MatrixView<T>::rowMajor(data.data(), nobs, nvars);
}

// One of two sets, its shape error naming it as checkSets does.
template <class T>
MatrixView<T> setOf(std::span<const T> data, std::size_t rows, std::size_t nvars,
                    const char* which) {
  try {
    return rowsOf(data, rows, nvars);
  } catch (const Error& e) {
    // Keeps the error code and only prefixes the text, giving "the second set: ..." for `which` =
    // "second". Exceptions of other types pass through unchanged.
    throw Error(e.code(), std::string("the ") + which + " set: " + e.what());
  }
}

template <class T>
std::vector<T> pdistOf(const MatrixView<T>& x, const MetricSpec& m, const Execution& e) {
  // Declared outside the call expression because the span from asRows may point into it until the
  // computation returns.
  std::vector<T> copy;
  // Gathering keeps the row and column counts, so the view's own shape still describes the span.
  return detail::pdistVector(asRows(x, copy), x.rows, x.cols, m.metric(), m.options(e));
}
// Writes into the caller's `out`, but a view that is not row-major still costs a temporary copy of
// the input.
template <class T>
void pdistInto(const MatrixView<T>& x, const MetricSpec& m, const Execution& e, std::span<T> out) {
  std::vector<T> copy;
  detail::pdistBuffer(asRows(x, copy), x.rows, x.cols, m.metric(), m.options(e), out);
}
template <class T>
std::vector<T> cdistOf(const MatrixView<T>& a, const MatrixView<T>& b, const MetricSpec& m,
                       const Execution& e) {
  const TwoSets<T> s(a, b);
  // a.cols serves for both sets, since TwoSets has thrown if they differ.
  return detail::cdistVector(s.a, a.rows, s.b, b.rows, a.cols, m.metric(), m.options(e));
}
template <class T>
void cdistInto(const MatrixView<T>& a, const MatrixView<T>& b, const MetricSpec& m,
               const Execution& e, std::span<T> out, std::size_t rowStride) {
  const TwoSets<T> s(a, b);
  // This rowStride belongs to the output, not to either input view. The Python module passes the
  // second set's row count, which packs the result rows without gaps.
  detail::cdistBuffer(s.a, a.rows, s.b, b.rows, a.cols, m.metric(), m.options(e), out, rowStride);
}
template <class T>
Neighbours<T> knnOf(const MatrixView<T>& x, std::size_t k, const MetricSpec& m,
                    const Execution& e) {
  std::vector<T> copy;
  // k is handed on as given; only the view is checked on this side.
  return detail::knnOne(asRows(x, copy), x.rows, x.cols, k, m.metric(), m.options(e));
}
template <class T>
Neighbours<T> knnOf(const MatrixView<T>& a, const MatrixView<T>& b, std::size_t k,
                    const MetricSpec& m, const Execution& e) {
  const TwoSets<T> s(a, b);
  // Both spans stay valid through the call because `s` lives until the return is complete.
  return detail::knnTwo(s.a, a.rows, s.b, b.rows, a.cols, k, m.metric(), m.options(e));
}
template <class T>
RadiusPairs<T> radiusOf(const MatrixView<T>& x, double r, const MetricSpec& m, const Execution& e) {
  std::vector<T> copy;
  // The radius stays a double for float data too, so it is not rounded to the element type here.
  return detail::radiusOne(asRows(x, copy), x.rows, x.cols, r, m.metric(), m.options(e));
}
template <class T>
RadiusPairs<T> radiusOf(const MatrixView<T>& a, const MatrixView<T>& b, double r,
                        const MetricSpec& m, const Execution& e) {
  const TwoSets<T> s(a, b);
  // As in the other two-set calls, each set keeps its own row count and shares the column count.
  return detail::radiusTwo(s.a, a.rows, s.b, b.rows, a.cols, r, m.metric(), m.options(e));
}

}  // namespace

// One definition per element type of every public call.
#define PAIRDIST_CALLS(T)                                                                          \
  /* The recommended forms. */                                                                     \
  std::vector<T> pdist(const MatrixView<T>& x, const MetricSpec& m, const Execution& e) {          \
    return pdistOf(x, m, e);                                                                       \
  }                                                                                                \
  void pdist(const MatrixView<T>& x, const MetricSpec& m, const Execution& e, std::span<T> out) {  \
    pdistInto(x, m, e, out);                                                                       \
  }                                                                                                \
  std::vector<T> cdist(const MatrixView<T>& a, const MatrixView<T>& b, const MetricSpec& m,        \
                       const Execution& e) {                                                       \
    return cdistOf(a, b, m, e);                                                                    \
  }                                                                                                \
  void cdist(const MatrixView<T>& a, const MatrixView<T>& b, const MetricSpec& m,                  \
             const Execution& e, std::span<T> out, std::size_t rowStride) {                        \
    cdistInto(a, b, m, e, out, rowStride);                                                         \
  }                                                                                                \
  Neighbours<T> knn(const MatrixView<T>& x, std::size_t k, const MetricSpec& m,                    \
                    const Execution& e) {                                                          \
    return knnOf(x, k, m, e);                                                                      \
  }                                                                                                \
  Neighbours<T> knn(const MatrixView<T>& a, const MatrixView<T>& b, std::size_t k,                 \
                    const MetricSpec& m, const Execution& e) {                                     \
    return knnOf(a, b, k, m, e);                                                                   \
  }                                                                                                \
  RadiusPairs<T> radius(const MatrixView<T>& x, double r, const MetricSpec& m,                     \
                        const Execution& e) {                                                      \
    return radiusOf(x, r, m, e);                                                                   \
  }                                                                                                \
  RadiusPairs<T> radius(const MatrixView<T>& a, const MatrixView<T>& b, double r,                  \
                        const MetricSpec& m, const Execution& e) {                                 \
    return radiusOf(a, b, r, m, e);                                                                \
  }                                                                                                \
  /* The older forms, each one line over the above. */                                             \
  std::vector<T> pdist(const MatrixView<T>& x, Metric metric, const Options& o) {                  \
    return pdist(x, MetricSpec(metric, o), executionOf(o));                                        \
  }                                                                                                \
  void pdist(const MatrixView<T>& x, Metric metric, const Options& o, std::span<T> out) {          \
    pdist(x, MetricSpec(metric, o), executionOf(o), out);                                          \
  }                                                                                                \
  std::vector<T> cdist(const MatrixView<T>& a, const MatrixView<T>& b, Metric metric,              \
                       const Options& o) {                                                         \
    return cdist(a, b, MetricSpec(metric, o), executionOf(o));                                     \
  }                                                                                                \
  void cdist(const MatrixView<T>& a, const MatrixView<T>& b, Metric metric, const Options& o,      \
             std::span<T> out, std::size_t rowStride) {                                            \
    cdist(a, b, MetricSpec(metric, o), executionOf(o), out, rowStride);                            \
  }                                                                                                \
  std::vector<T> pdist(std::span<const T> x, std::size_t nobs, std::size_t nvars, Metric metric,   \
                       const Options& o) {                                                         \
    return pdist(rowsOf(x, nobs, nvars), MetricSpec(metric, o), executionOf(o));                   \
  }                                                                                                \
  void pdist(std::span<const T> x, std::size_t nobs, std::size_t nvars, Metric metric,             \
             const Options& o, std::span<T> out) {                                                 \
    pdist(rowsOf(x, nobs, nvars), MetricSpec(metric, o), executionOf(o), out);                     \
  }                                                                                                \
  std::vector<T> cdist(std::span<const T> a, std::size_t nA, std::span<const T> b, std::size_t nB, \
                       std::size_t nvars, Metric metric, const Options& o) {                       \
    return cdist(setOf(a, nA, nvars, "first"), setOf(b, nB, nvars, "second"),                      \
                 MetricSpec(metric, o), executionOf(o));                                           \
  }                                                                                                \
  void cdist(std::span<const T> a, std::size_t nA, std::span<const T> b, std::size_t nB,           \
             std::size_t nvars, Metric metric, const Options& o, std::span<T> out,                 \
             std::size_t rowStride) {                                                              \
    cdist(setOf(a, nA, nvars, "first"), setOf(b, nB, nvars, "second"), MetricSpec(metric, o),      \
          executionOf(o), out, rowStride);                                                         \
  }                                                                                                \
  Neighbours<T> knn(std::span<const T> x, std::size_t nobs, std::size_t nvars, std::size_t k,      \
                    Metric metric, const Options& o) {                                             \
    return knn(rowsOf(x, nobs, nvars), k, MetricSpec(metric, o), executionOf(o));                  \
  }                                                                                                \
  Neighbours<T> knn(std::span<const T> a, std::size_t nA, std::span<const T> b, std::size_t nB,    \
                    std::size_t nvars, std::size_t k, Metric metric, const Options& o) {           \
    return knn(setOf(a, nA, nvars, "first"), setOf(b, nB, nvars, "second"), k,                     \
               MetricSpec(metric, o), executionOf(o));                                             \
  }                                                                                                \
  RadiusPairs<T> radius(std::span<const T> x, std::size_t nobs, std::size_t nvars, double r,       \
                        Metric metric, const Options& o) {                                         \
    return radius(rowsOf(x, nobs, nvars), r, MetricSpec(metric, o), executionOf(o));               \
  }                                                                                                \
  RadiusPairs<T> radius(std::span<const T> a, std::size_t nA, std::span<const T> b,                \
                        std::size_t nB, std::size_t nvars, double r, Metric metric,                \
                        const Options& o) {                                                        \
    return radius(setOf(a, nA, nvars, "first"), setOf(b, nB, nvars, "second"), r,                  \
                  MetricSpec(metric, o), executionOf(o));                                          \
  }

// Each line defines the full set of overloads for one element type and thereby instantiates the
// templates above for it. An older call with 12 values as 4 x 3 goes through rowsOf to the view
// overload, then pdistOf and asRows, which copies nothing. In the two-set span forms the setOf
// arguments are evaluated in no fixed order, so when both sets are malformed either one may be
// named in the error.
PAIRDIST_CALLS(double)
PAIRDIST_CALLS(float)
#undef PAIRDIST_CALLS

}  // namespace pairdist
