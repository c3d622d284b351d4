// C entry points over the library's knn for knn_bench.py (ctypes): the k
// nearest neighbours of each row of x among the other rows (y null) or among
// the rows of y, into the caller's buffers. Returns 0, or -1 with the reason
// in knnshimLastError().
#include <algorithm>
#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include "pairdist/pairdist.h"

#define KNNSHIM_API extern "C" __attribute__((visibility("default")))

namespace {
thread_local std::string lastError;
}  // namespace

KNNSHIM_API int knnshimDouble(const double* x, std::size_t nobs, const double* y, std::size_t nY,
                              std::size_t nvars, std::size_t k, const char* metric,
                              unsigned threads, double* distances, std::int64_t* indices) {
  try {
    pairdist::Options options;
    options.threads = threads;
    const pairdist::Metric m = pairdist::metricFromName(metric);
    const std::span<const double> xs(x, nobs * nvars);
    const pairdist::Neighbours<double> r =
        y == nullptr ? pairdist::knn(xs, nobs, nvars, k, m, options)
                     : pairdist::knn(xs, nobs, std::span<const double>(y, nY * nvars), nY, nvars, k,
                                     m, options);
    std::copy(r.distances.begin(), r.distances.end(), distances);
    std::copy(r.indices.begin(), r.indices.end(), indices);
    return 0;
  } catch (const std::exception& e) {
    lastError = e.what();
    return -1;
  }
}

KNNSHIM_API const char* knnshimLastError() { return lastError.c_str(); }
