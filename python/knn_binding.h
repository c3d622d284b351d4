// What core.cpp shares with the nearest-neighbour functions of pairdist._core:
// the request built from a metric's name and keywords, the arrays as the
// library's views, and the run with the GIL released.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "pairdist/pairdist.h"

namespace pairdist_python {

/// The library's request from the metric's name and a dict of its keywords by
/// SciPy's names (pairdist::keywordName: "p", "w", "V", "VI", "base"), and the
/// library's other forms of two of them for a caller that holds estimated
/// parameters: "scales" (V as the roots of the variances) and "covariance" (VI
/// as the covariance itself). The library checks each keyword against the
/// metric and each value's domain.
pairdist::MetricSpec specOf(const std::string& name, const pybind11::dict& keywords);

/// Whether a call of `pairs` pairs is short enough to run on the calling thread
/// (GIL released) rather than be handed to a worker thread while this one polls
/// for signals and progress.
bool runsDirectly(double pairs, const pairdist::MetricSpec& spec, std::size_t nvars,
                  unsigned threads);

/// Runs job(execution) with the GIL released, the library on `threads` threads
/// (0: every core): directly when `direct`, else on a worker thread while this
/// thread takes the GIL in slices to run signal handlers and progress(done,
/// total); a Python exception raised meanwhile (KeyboardInterrupt among them)
/// cancels the job and is raised once it has stopped.
void runReleased(const std::function<void(const pairdist::Execution&)>& job, unsigned threads,
                 const pybind11::object& progress, bool direct);

template <class T>
bool holds(const pybind11::array& a) {
  return a.dtype().is(pybind11::dtype::of<T>());
}

/// A 2-D float64/float32 array, aligned, strides in whole elements (any order or
/// sign), as the library's view; TypeError for anything else. The Python layer
/// passes only such arrays; this guards the C++ side against a caller that skips it.
void checkData(const pybind11::array& x, const char* what);

template <class T>
pairdist::MatrixView<T> viewOf(const pybind11::array& x) {
  const auto size = static_cast<std::ptrdiff_t>(x.itemsize());
  return {static_cast<const T*>(x.data()), static_cast<std::size_t>(x.shape(0)),
          static_cast<std::size_t>(x.shape(1)), x.strides(0) / size, x.strides(1) / size};
}

/// Adds knn and radius to m.
void registerNeighbours(pybind11::module_& m);

}  // namespace pairdist_python
