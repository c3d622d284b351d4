// Inputs shared by the benchmarks: reproducible random observations and the
// parameters each metric needs, in the layout the kernels take.
#pragma once

#include <cstddef>
#include <vector>

#include "metric_table.h"

namespace bench {

using Metric = kernels::MetricId;
/// The metric's canonical name.
const char* metricName(Metric m);

/// nobs x nvars observations (observation-contiguous): uniform in [-1, 1), or
/// small integers 0..2 for the counting metrics so that equal and zero
/// coordinates occur.
template <class T>
std::vector<T> observations(Metric m, std::size_t nobs, std::size_t nvars);
/// Weights for seuclidean, a well-conditioned upper-triangular factor for
/// mahalanobis (column-major), nothing otherwise.
template <class T>
std::vector<T> parameter(Metric m, std::size_t nvars);

}  // namespace bench
