// The pairdist library: pairwise distances of the rows of a C-order nobs x nvars
// matrix, for every metric, in double or single precision, bit-identical to
// the module on the same prepared data and for every thread count.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pairdist {

/// Every refusal of the library: a bad metric name, option, size or matrix.
class Error : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

enum class Metric {
  Euclidean,
  SEuclidean,
  Cityblock,
  Minkowski,
  Chebychev,
  Cosine,
  Correlation,
  Spearman,
  Hamming,
  Jaccard,
  Mahalanobis,
};

/// "euclidean", "seuclidean", ..., "chebychev" (also "chebyshev"); throws
/// Error listing the valid names.
Metric metricFromName(std::string_view name);
const char* metricName(Metric metric);

/// Called with the number of pairs done so far and the total; may be called
/// from worker threads, never concurrently.
using ProgressCallback = std::function<void(std::size_t done, std::size_t total)>;

struct Options {
  /// Minkowski exponent: positive and finite.
  double exponent = 2.0;
  /// Standardised Euclidean: per-variable scales s (weights 1/s^2); empty means
  /// the sample standard deviations of the data.
  std::vector<double> scale;
  /// Mahalanobis: nvars x nvars covariance, row-major; empty means the sample
  /// covariance of the data.
  std::vector<double> covariance;
  /// Worker threads; 0 means every core the process may use.
  unsigned threads = 0;
  ProgressCallback progress;
};

/// The condensed distance vector: pair (i, j), i < j, at
/// i*nobs - i*(i+1)/2 + (j - i - 1).
std::vector<double> pdist(std::span<const double> data, std::size_t nobs, std::size_t nvars,
                          Metric metric, const Options& options = {});
std::vector<float> pdist(std::span<const float> data, std::size_t nobs, std::size_t nvars,
                         Metric metric, const Options& options = {});
/// Into the caller's buffer of exactly pairCount(nobs) elements; on a refused
/// call the buffer is left untouched.
void pdist(std::span<const double> data, std::size_t nobs, std::size_t nvars, Metric metric,
           const Options& options, std::span<double> out);
void pdist(std::span<const float> data, std::size_t nobs, std::size_t nvars, Metric metric,
           const Options& options, std::span<float> out);

/// nobs * (nobs - 1) / 2; throws Error when it does not fit in memory sizes.
std::size_t pairCount(std::size_t nobs);

/// The full symmetric nobs x nobs matrix (row-major, zero diagonal).
std::vector<double> squareform(std::span<const double> condensed, std::size_t nobs);
std::vector<float> squareform(std::span<const float> condensed, std::size_t nobs);

/// The observations and parameter exactly as the kernels receive them, for a
/// caller (or a test) that wants to feed the same inputs elsewhere.
template <class T>
struct Prepared {
  std::vector<T> data;       // nobs x nvars, row-major (observation-contiguous)
  std::vector<T> parameter;  // seuclidean: weights; mahalanobis: factor, column-major
  T exponent = 2;            // minkowski
  std::size_t nobs = 0;
  std::size_t nvars = 0;
  Metric metric = Metric::Euclidean;
};
Prepared<double> prepare(std::span<const double> data, std::size_t nobs, std::size_t nvars,
                         Metric metric, const Options& options = {});
Prepared<float> prepare(std::span<const float> data, std::size_t nobs, std::size_t nvars,
                        Metric metric, const Options& options = {});
/// Distances of prepared inputs; out holds pairCount(nobs) elements.
void compute(const Prepared<double>& prepared, std::span<double> out, unsigned threads = 0,
             const ProgressCallback& progress = {});
void compute(const Prepared<float>& prepared, std::span<float> out, unsigned threads = 0,
             const ProgressCallback& progress = {});

/// Cores the process may run on (its affinity mask), at least 1.
unsigned availableCores();

}  // namespace pairdist
