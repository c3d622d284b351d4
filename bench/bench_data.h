// Inputs shared by the benchmarks: reproducible random observations and the
// parameters each metric needs, in the layout the kernels take.
#pragma once

#include <cstddef>
#include <vector>

namespace bench {

enum class Metric {
  Euclidean,
  SEuclidean,
  Cityblock,
  Minkowski,
  OneMinusDot,
  Hamming,
  Jaccard,
  Chebychev,
  Mahalanobis,
};
inline constexpr Metric kMetrics[] = {Metric::Euclidean, Metric::SEuclidean,  Metric::Cityblock,
                                      Metric::Minkowski, Metric::OneMinusDot, Metric::Hamming,
                                      Metric::Jaccard,   Metric::Chebychev,   Metric::Mahalanobis};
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
