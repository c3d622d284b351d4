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

/// Every refusal of the library: a bad metric name, option, size or matrix, or
/// an output that cannot be held in memory. Nothing has been written to a
/// caller's buffer when it is thrown.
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

/// "euclidean", "seuclidean", ..., "chebychev" (also "chebyshev"), in any
/// letter case; throws Error listing the valid names.
Metric metricFromName(std::string_view name);
const char* metricName(Metric metric);
/// The valid names, comma-separated, for messages and help texts.
const char* metricNameList();

/// Called with the number of pairs done so far and the total; may be called
/// from worker threads, never concurrently, with `done` increasing from call to
/// call and the last call having done == total. Not called when there are no
/// pairs. An exception it throws stops the computation (the output is then
/// partly written) and leaves compute() or pdist() after every worker stopped.
using ProgressCallback = std::function<void(std::size_t done, std::size_t total)>;

struct Options {
  /// Minkowski exponent: positive and finite (also once rounded to single for
  /// single data); use chebychev for the limit p = infinity.
  double exponent = 2.0;
  /// Standardised Euclidean: nvars per-variable scales s, each positive and
  /// finite (weights 1/s^2); empty means the sample standard deviations of the
  /// data (divisor nobs - 1).
  std::vector<double> scale;
  /// Mahalanobis: nvars x nvars covariance, row-major, symmetric positive
  /// definite; empty means the sample covariance of the data (divisor nobs - 1).
  std::vector<double> covariance;
  /// Worker threads for the distances and, on large data, for preparing the
  /// observations; 0 means every core the process may use. More threads than
  /// rows is allowed. The output's bits do not depend on it. Helper threads
  /// are started on first use and then kept, asleep, for later calls (up to
  /// 256 of them; a call that needs more, or runs while another call holds
  /// them, starts its own for its duration).
  unsigned threads = 0;
  ProgressCallback progress;
};

// What preparation does, computed in double and stored in the data's precision:
//  - cosine: each observation scaled to unit Euclidean length. An all-zero
//    observation stays zero, so its distance to every observation is 1. One
//    with infinities points along their limit direction; a NaN makes it all NaN.
//  - correlation: each observation centred, then scaled to unit length. A
//    constant observation becomes all zeros: its distance to every observation
//    is 1. One holding a NaN or an infinity becomes all NaN.
//  - spearman: each observation's coordinates replaced by their ranks (ties,
//    +0 and -0 among them, get the average rank; infinities rank as the
//    extremes), then as correlation. A constant observation (all ranks tied)
//    gives distance 1 to every observation; one holding a NaN becomes all NaN.
//  - seuclidean: weights 1/s^2 per variable. With estimated scales a constant
//    variable gets weight 0: every pair differs by 0 there, so it contributes
//    nothing (rather than 0/0). A variable holding a NaN or an infinity gets a
//    NaN weight, which makes every distance NaN.
//  - mahalanobis: the factor R^-1, column-major, R upper triangular with
//    covariance = R^T R. An estimated covariance needs more observations than
//    variables, no constant variable and no linear dependence among them; if
//    the data hold a NaN or infinity the factor is all NaN and so is every
//    distance. A caller's covariance must be finite, symmetric (to 1e-10 of
//    its scale; the mean of the two triangles is used) and positive definite.
//  - minkowski: the exponent, rounded to the data's precision.
//  - every other metric uses the data as they are; NaN and infinities are
//    never refused and give what the kernels define.
// A distance that any of this makes NaN is no error: it flows to the output.
// With nobs < 2 there are no pairs and nothing is estimated (an estimated
// weight or factor is NaN); a caller's scale or covariance is still checked.
// With nvars = 0 every pair gets the empty-sum value of its metric: 0 for
// euclidean, seuclidean, cityblock, minkowski, chebychev and mahalanobis, 1 for
// cosine, correlation and spearman, NaN for hamming and jaccard.

/// The condensed distance vector: pair (i, j), i < j, at
/// i*nobs - i*(i+1)/2 + (j - i - 1). data holds nobs * nvars elements.
std::vector<double> pdist(std::span<const double> data, std::size_t nobs, std::size_t nvars,
                          Metric metric, const Options& options = {});
std::vector<float> pdist(std::span<const float> data, std::size_t nobs, std::size_t nvars,
                         Metric metric, const Options& options = {});
/// Into the caller's buffer of exactly pairCount(nobs) elements; on a refused
/// call the buffer is left untouched. Unlike the vector forms, which zero-fill
/// their result first, this lets the worker threads touch fresh memory first.
void pdist(std::span<const double> data, std::size_t nobs, std::size_t nvars, Metric metric,
           const Options& options, std::span<double> out);
void pdist(std::span<const float> data, std::size_t nobs, std::size_t nvars, Metric metric,
           const Options& options, std::span<float> out);

/// nobs * (nobs - 1) / 2; throws Error when that many doubles could not be
/// addressed in memory.
std::size_t pairCount(std::size_t nobs);

/// The full symmetric nobs x nobs matrix (row-major, zero diagonal) of a
/// condensed vector of pairCount(nobs) elements.
std::vector<double> squareform(std::span<const double> condensed, std::size_t nobs);
std::vector<float> squareform(std::span<const float> condensed, std::size_t nobs);

/// The observations and parameter exactly as the kernels receive them, for a
/// caller (or a test) that wants to feed the same inputs elsewhere.
template <class T>
struct Prepared {
  std::vector<T> data;       // nobs x nvars, row-major (observation-contiguous)
  std::vector<T> parameter;  // seuclidean: nvars weights; mahalanobis: nvars x nvars
                             // factor, column-major, zero below the diagonal
  T exponent = 2;            // minkowski
  std::size_t nobs = 0;
  std::size_t nvars = 0;
  Metric metric = Metric::Euclidean;
};
Prepared<double> prepare(std::span<const double> data, std::size_t nobs, std::size_t nvars,
                         Metric metric, const Options& options = {});
Prepared<float> prepare(std::span<const float> data, std::size_t nobs, std::size_t nvars,
                        Metric metric, const Options& options = {});
/// Distances of prepared inputs; out holds pairCount(nobs) elements. Throws
/// Error, before writing, when the sizes do not agree.
void compute(const Prepared<double>& prepared, std::span<double> out, unsigned threads = 0,
             const ProgressCallback& progress = {});
void compute(const Prepared<float>& prepared, std::span<float> out, unsigned threads = 0,
             const ProgressCallback& progress = {});

/// Cores the process may run on (its affinity mask), at least 1.
unsigned availableCores();

}  // namespace pairdist
