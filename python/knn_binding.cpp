// pairdist._core.knn and radius: the library's knn and radius on arrays the
// Python layer has checked (float64 or float32, the same for both sets, any
// layout), run with the GIL released; results come back as new NumPy arrays.
#include "knn_binding.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace py = pybind11;

namespace pairdist_python {
namespace {

// Copies v into a new C-order array that owns its memory, so the library's vector may go out of
// scope afterwards. The product of shape must equal v.size(), since the copy writes v.size()
// elements whatever the shape says.
template <class E>
py::array_t<E> arrayOf(const std::vector<E>& v, std::vector<py::ssize_t> shape) {
  py::array_t<E> a(shape);
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// The searched set is Y when given, else X itself.
std::optional<py::array> secondOf(const py::array& x, const py::object& y) {
  checkData(x, "X");
  if (y.is_none()) return std::nullopt;
  const auto b = py::reinterpret_borrow<py::array>(y);
  checkData(b, "Y");
  // The callers choose T from X alone and view Y with it too, so a Y of another dtype would be
  // read as the wrong type.
  if (b.shape(1) != x.shape(1) || !x.dtype().is(b.dtype()))
    throw py::type_error("X and Y must have the same number of columns and dtype");
  return b;
}

// Counted in double, so the product cannot wrap as an integer's would. A search of X in itself
// counts n * n: 1,000 rows make 1,000,000 pairs.
double candidatePairs(const py::array& x, const std::optional<py::array>& y) {
  const auto n = static_cast<double>(x.shape(0));
  return n * (y ? static_cast<double>(y->shape(0)) : n);
}

template <class T>
py::tuple knnOf(const py::array& x, const std::optional<py::array>& y, std::size_t k,
                const pairdist::MetricSpec& spec, unsigned threads, const py::object& progress) {
  // The view points into x's memory and owns nothing, so x has to outlive the run.
  const pairdist::MatrixView<T> a = viewOf<T>(x);
  pairdist::Neighbours<T> r;
  runReleased(
      [&](const pairdist::Execution& e) {
        // r is assigned through the captured reference and is complete only once runReleased has
        // returned. The job runs without the GIL, so the Python arrays are built after it, not in
        // it.
        r = y ? pairdist::knn(a, viewOf<T>(*y), k, spec, e) : pairdist::knn(a, k, spec, e);
      },
      threads, progress, runsDirectly(candidatePairs(x, y), spec, a.cols, threads));
  // One row per row of X and one column per neighbour: 10 rows with k = 3 make two 10 x 3 arrays
  // from 30 values each.
  const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(a.rows),
                                       static_cast<py::ssize_t>(k)};
  return py::make_tuple(arrayOf(r.distances, shape), arrayOf(r.indices, shape));
}

template <class T>
py::tuple radiusOf(const py::array& x, const std::optional<py::array>& y, double radius,
                   const pairdist::MetricSpec& spec, unsigned threads, const py::object& progress) {
  const pairdist::MatrixView<T> a = viewOf<T>(x);
  pairdist::RadiusPairs<T> r;
  runReleased(
      [&](const pairdist::Execution& e) {
        r = y ? pairdist::radius(a, viewOf<T>(*y), radius, spec, e)
              : pairdist::radius(a, radius, spec, e);
      },
      threads, progress, runsDirectly(candidatePairs(x, y), spec, a.cols, threads));
  // The number of pairs is known only after the run. The three arrays have to share that length;
  // no pair gives three empty arrays.
  const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(r.i.size())};
  return py::make_tuple(arrayOf(r.i, shape), arrayOf(r.j, shape), arrayOf(r.distances, shape));
}

}  // namespace

void registerNeighbours(py::module_& m) {
  m.def(
      "knn",
      [](const py::array& x, const py::object& y, std::size_t k, const std::string& name,
         const py::dict& keywords, unsigned threads, const py::object& progress) {
        const std::optional<py::array> b = secondOf(x, y);
        const pairdist::MetricSpec spec = specOf(name, keywords);
        // secondOf lets through float64 and float32 only, so an array that does not hold double
        // holds float.
        return holds<double>(x) ? knnOf<double>(x, b, k, spec, threads, progress)
                                : knnOf<float>(x, b, k, spec, threads, progress);
      },
      py::arg("X"), py::arg("Y"), py::arg("k"), py::arg("metric"), py::arg("keywords"),
      py::arg("threads"), py::arg("progress"));
  m.def(
      "radius",
      [](const py::array& x, const py::object& y, double radius, const std::string& name,
         const py::dict& keywords, unsigned threads, const py::object& progress) {
        const std::optional<py::array> b = secondOf(x, y);
        const pairdist::MetricSpec spec = specOf(name, keywords);
        return holds<double>(x) ? radiusOf<double>(x, b, radius, spec, threads, progress)
                                : radiusOf<float>(x, b, radius, spec, threads, progress);
      },
      py::arg("X"), py::arg("Y"), py::arg("r"), py::arg("metric"), py::arg("keywords"),
      py::arg("threads"), py::arg("progress"));
}

}  // namespace pairdist_python
