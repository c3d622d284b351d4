// The nearest-neighbour functions of pairdist._core, registered by core.cpp
// with the helpers they share with pdist and cdist (GIL release, options).
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

#include "pairdist/pairdist.h"

namespace pairdist_python {

/// core.cpp's runReleased: job(options) with the GIL released, signals and
/// progress polled, direct for a short job.
using RunReleased = void (*)(const std::function<void(const pairdist::Options&)>&,
                             pairdist::Options, const pybind11::object&, bool);
/// core.cpp's optionsOf: the library's options from the Python layer's dict.
using OptionsOf = pairdist::Options (*)(const pybind11::dict&);

/// Adds knn and radius to m.
void registerNeighbours(pybind11::module_& m, RunReleased run, OptionsOf options);

}  // namespace pairdist_python
