// pairdist._core.knn and radius: the library's knn and radius on arrays the
// Python layer has checked (C-order float64 or float32, the same for both
// sets), run with the GIL released; results come back as new NumPy arrays.
#include "knn_binding.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace py = pybind11;

namespace pairdist_python {
namespace {

// Below this many coordinate updates a call runs on the calling thread: it
// ends within milliseconds anyway (as core.cpp's estimate).
constexpr double kDirectUpdates = 2e7;

template <class T>
bool holds(const py::array& a) {
  return a.dtype().is(py::dtype::of<T>());
}

void checkData(const py::array& x, const char* what) {
  const bool typed = x.ndim() == 2 && (holds<double>(x) || holds<float>(x));
  const bool aligned = reinterpret_cast<std::uintptr_t>(x.data()) % x.itemsize() == 0;
  if (!typed || !aligned || !(x.flags() & py::array::c_style))
    throw py::type_error(std::string(what) + " must be a 2-D float64 or float32 array in C order");
}

template <class E>
py::array_t<E> arrayOf(const std::vector<E>& v, std::vector<py::ssize_t> shape) {
  py::array_t<E> a(shape);
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

struct Sets {
  std::size_t nA = 0, nB = 0, nvars = 0;
  bool two = false;
};

Sets setsOf(const py::array& x, const py::object& y) {
  checkData(x, "X");
  Sets s;
  s.nA = static_cast<std::size_t>(x.shape(0));
  s.nvars = static_cast<std::size_t>(x.shape(1));
  s.nB = s.nA;
  if (!y.is_none()) {
    const auto b = py::reinterpret_borrow<py::array>(y);
    checkData(b, "Y");
    if (static_cast<std::size_t>(b.shape(1)) != s.nvars || !x.dtype().is(b.dtype()))
      throw py::type_error("X and Y must have the same number of columns and dtype");
    s.nB = static_cast<std::size_t>(b.shape(0));
    s.two = true;
  }
  return s;
}

bool direct(const Sets& s) {
  return static_cast<double>(s.nA) * static_cast<double>(s.nB) *
             static_cast<double>(std::max<std::size_t>(s.nvars, 1)) <
         kDirectUpdates;
}

template <class T>
py::tuple knnOf(RunReleased run, const py::array& x, const py::object& y, const Sets& s,
                std::size_t k, pairdist::Metric metric, const pairdist::Options& options,
                const py::object& progress) {
  const std::span<const T> a(static_cast<const T*>(x.data()), s.nA * s.nvars);
  std::span<const T> b;
  if (s.two)
    b = {static_cast<const T*>(py::reinterpret_borrow<py::array>(y).data()), s.nB * s.nvars};
  pairdist::Neighbours<T> r;
  run(
      [&](const pairdist::Options& o) {
        r = s.two ? pairdist::knn(a, s.nA, b, s.nB, s.nvars, k, metric, o)
                  : pairdist::knn(a, s.nA, s.nvars, k, metric, o);
      },
      options, progress, direct(s));
  const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(s.nA), static_cast<py::ssize_t>(k)};
  return py::make_tuple(arrayOf(r.distances, shape), arrayOf(r.indices, shape));
}

template <class T>
py::tuple radiusOf(RunReleased run, const py::array& x, const py::object& y, const Sets& s,
                   double radius, pairdist::Metric metric, const pairdist::Options& options,
                   const py::object& progress) {
  const std::span<const T> a(static_cast<const T*>(x.data()), s.nA * s.nvars);
  std::span<const T> b;
  if (s.two)
    b = {static_cast<const T*>(py::reinterpret_borrow<py::array>(y).data()), s.nB * s.nvars};
  pairdist::RadiusPairs<T> r;
  run(
      [&](const pairdist::Options& o) {
        r = s.two ? pairdist::radius(a, s.nA, b, s.nB, s.nvars, radius, metric, o)
                  : pairdist::radius(a, s.nA, s.nvars, radius, metric, o);
      },
      options, progress, direct(s));
  const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(r.i.size())};
  return py::make_tuple(arrayOf(r.i, shape), arrayOf(r.j, shape), arrayOf(r.distances, shape));
}

}  // namespace

void registerNeighbours(py::module_& m, RunReleased run, OptionsOf optionsOf) {
  m.def(
      "knn",
      [run, optionsOf](const py::array& x, const py::object& y, std::size_t k,
                       const std::string& name, const py::dict& params,
                       const py::object& progress) {
        const Sets s = setsOf(x, y);
        const pairdist::Metric metric = pairdist::metricFromName(name);
        const pairdist::Options o = optionsOf(params);
        return holds<double>(x) ? knnOf<double>(run, x, y, s, k, metric, o, progress)
                                : knnOf<float>(run, x, y, s, k, metric, o, progress);
      },
      py::arg("X"), py::arg("Y"), py::arg("k"), py::arg("metric"), py::arg("params"),
      py::arg("progress"));
  m.def(
      "radius",
      [run, optionsOf](const py::array& x, const py::object& y, double radius,
                       const std::string& name, const py::dict& params,
                       const py::object& progress) {
        const Sets s = setsOf(x, y);
        const pairdist::Metric metric = pairdist::metricFromName(name);
        const pairdist::Options o = optionsOf(params);
        return holds<double>(x) ? radiusOf<double>(run, x, y, s, radius, metric, o, progress)
                                : radiusOf<float>(run, x, y, s, radius, metric, o, progress);
      },
      py::arg("X"), py::arg("Y"), py::arg("r"), py::arg("metric"), py::arg("params"),
      py::arg("progress"));
}

}  // namespace pairdist_python
