// The pairdist library: pairwise distances of the rows of a matrix, for every
// metric, in double or single precision, bit-identical to the module on the same
// prepared data and for every thread count.
//
// The API in one line: a MatrixView (any layout), a MetricSpec (the metric and
// only its own parameters) and an Execution (threads, progress, cancellation):
//
//     auto d = pairdist::pdist(pairdist::MatrixView<double>::columnMajor(m.data(), n, k),
//                              pairdist::MetricSpec::minkowski(3), {.threads = 4});
//
// pdist, cdist, knn and radius take those three. The forms further down that take
// spans and Options are older; each is a one-line wrapper over these.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pairdist {

/// Why a call was refused or stopped.
enum class ErrorCode {
  BadName,       // an unknown metric name
  BadParameter,  // an exponent, scale, covariance or other option out of its domain
  BadShape,      // sizes that disagree or overflow: data, parameter or output buffer
  OutOfMemory,   // an output or working buffer that cannot be allocated or addressed
  Cancelled,     // Options::cancel was set while the distances were computed
};

/// Every refusal of the library, with its code and a message naming the
/// problem. On a refusal nothing has been written to a caller's buffer; after
/// Cancelled the buffer holds a part of the distances (see Options::cancel).
class Error : public std::runtime_error {
 public:
  Error(ErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ErrorCode code() const noexcept { return code_; }

 private:
  ErrorCode code_;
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
  SqEuclidean,
  BrayCurtis,
  Canberra,
  JensenShannon,
  Dice,
  Kulczynski1,
  RogersTanimoto,
  RussellRao,
  SokalMichener,
  SokalSneath,
  Yule,
};

// ---- Metrics and their keywords ------------------------------------------------
// One table in the library knows every metric: its names, the keywords it takes,
// what it estimates when a keyword is absent. The command, the Python package and
// the Dask layer ask it, here, rather than keeping lists of their own.

/// A metric by any of its names, in any letter case: the canonical name
/// ("euclidean", ..., "chebychev"), SciPy 1.10's aliases ("chebyshev", "cos",
/// "e", "cb", "matching", "sqe", "js", ...) and scikit-learn's "manhattan", "l1"
/// and "l2". Throws Error (BadName) naming the nearest name, when one is near,
/// and listing the valid ones.
Metric metricFromName(std::string_view name);
const char* metricName(Metric metric);
/// Every name metricFromName takes for the metric, canonical first.
std::vector<std::string> metricAliases(Metric metric);
/// Every metric, in the enumeration's order.
std::vector<Metric> allMetrics();
/// The valid names, comma-separated, for messages and help texts.
const char* metricNameList();
/// The canonical name of the metric one of whose names is nearest to `given`
/// (a slip of a letter or two), or "" when none is near.
std::string suggestMetric(std::string_view given);
/// The candidate nearest to `given` by edit distance when it is near enough to
/// be a slip (fewer than max(2, length / 3) + 1 edits), or "": the rule
/// suggestMetric applies, for a caller's own names (a command's options).
std::string nearestName(std::string_view given, const std::vector<std::string>& candidates);

/// The keywords a metric may take, by SciPy's names.
enum class Keyword {
  P,     // "p": minkowski's exponent
  W,     // "w": one weight per variable
  V,     // "V": seuclidean's variances (or, in C++ and the command, their roots)
  VI,    // "VI": mahalanobis's inverse covariance (or the covariance itself)
  Base,  // "base": jensenshannon's logarithm base
};
/// "p", "w", "V", "VI" or "base".
const char* keywordName(Keyword keyword);
/// The keywords the metric takes, in Keyword's order.
std::vector<Keyword> metricKeywords(Metric metric);
bool takesKeyword(Metric metric, Keyword keyword);

/// Called with the number of pairs done so far and the total; may be called
/// from worker threads, never concurrently, with `done` increasing from call to
/// call and the last call having done == total. Not called when there are no
/// pairs. An exception it throws stops the computation (the output is then
/// partly written) and leaves compute() or pdist() after every worker stopped.
using ProgressCallback = std::function<void(std::size_t done, std::size_t total)>;

/// How a call runs; the output's bits never depend on it.
struct Execution {
  /// Worker threads for the distances and, on large data, for preparing the
  /// observations; 0 means every core the process may use. More threads than
  /// rows is allowed. Helper threads are started on first use and then kept,
  /// asleep, for later calls (up to 256 of them; a call that needs more, or
  /// runs while another call holds them, starts its own for its duration).
  unsigned threads = 0;
  ProgressCallback progress;
  /// When set, read between pieces of work: once it holds true the workers
  /// finish the pieces they are computing and the call throws Error with
  /// ErrorCode::Cancelled. A caller's buffer then holds some of the distances
  /// and unspecified values elsewhere.
  const std::atomic<bool>* cancel = nullptr;
};

/// A read-only matrix of `rows` observations of `cols` variables in any layout:
/// element (i, k) at data[i * rowStride + k * colStride], strides in elements
/// and possibly negative (a reversed NumPy view). Row-major data are read in
/// place; any other layout is copied once into rows before the computation,
/// so every layout gives the row-major bits.
template <class T>
struct MatrixView {
  const T* data = nullptr;
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::ptrdiff_t rowStride = 0;
  std::ptrdiff_t colStride = 1;

  static MatrixView rowMajor(const T* data, std::size_t rows, std::size_t cols) {
    return {data, rows, cols, static_cast<std::ptrdiff_t>(cols), 1};
  }
  /// Column-major (Fortran order, Eigen's default): variables contiguous.
  static MatrixView columnMajor(const T* data, std::size_t rows, std::size_t cols) {
    return {data, rows, cols, 1, static_cast<std::ptrdiff_t>(rows)};
  }
};

// ---- The request: what is computed, and how it runs ------------------------------
// A MetricSpec holds a metric and only the parameters that belong to it (no
// exponent can ride along with cosine, no covariance with euclidean), and
// Execution the threads, progress and cancellation.

struct Options;

/// Every setter checks that the metric takes its keyword (Error BadParameter
/// naming the keywords it does take) and the value's domain, as far as it can be
/// checked without the data; sizes are checked against the data at the call.
class MetricSpec {
 public:
  /// The metric without parameters: minkowski with p = 2, seuclidean and
  /// mahalanobis estimated from the data, jensenshannon with the natural log.
  MetricSpec(Metric metric) : metric_(metric) {}  // NOLINT: implicit, on purpose
  /// The metric and those of the options' parameters it takes (the older
  /// forms' request); weights are kept for every metric, so that one that
  /// takes none refuses them at the call, as before.
  MetricSpec(Metric metric, const Options& options);
  /// By name, as metricFromName; Error (BadName) for an unknown one.
  static MetricSpec named(std::string_view name);
  /// Exponent p: positive, not NaN (checked here); 1, 2 and infinity compute
  /// cityblock, euclidean and chebychev, as SciPy does.
  static MetricSpec minkowski(double p);
  /// Per-variable scales s (weights 1/s^2); empty means estimated.
  static MetricSpec seuclidean(std::vector<double> scale);
  /// An nvars x nvars row-major covariance; empty means estimated.
  static MetricSpec mahalanobis(std::vector<double> covariance);
  /// The inverse covariance instead (SciPy's VI), factored without inverting.
  static MetricSpec mahalanobisInverse(std::vector<double> inverseCovariance);
  /// The logarithm's base: positive, finite and not 1 (checked here).
  static MetricSpec jensenshannon(double base);
  /// The same metric with one weight per variable; Error (BadParameter) at
  /// once for a metric that takes none (seuclidean, mahalanobis, spearman,
  /// jensenshannon). The weights' count and values are checked at the call.
  MetricSpec weighted(std::vector<double> weights) const;

  // The same metric with one keyword's value (Keyword in brackets).
  /// [P] the exponent, as minkowski(p).
  MetricSpec withExponent(double p) const;
  /// [V] SciPy's variances: positive and finite; the scales are their roots.
  MetricSpec withVariances(std::vector<double> variances) const;
  /// [V] the scales s themselves (weights 1/s^2): positive and finite; empty
  /// means estimated.
  MetricSpec withScales(std::vector<double> scales) const;
  /// [VI] SciPy's inverse covariance, nvars x nvars row-major.
  MetricSpec withInverseCovariance(std::vector<double> inverseCovariance) const;
  /// [VI] the covariance instead; empty means estimated.
  MetricSpec withCovariance(std::vector<double> covariance) const;
  /// [Base] the logarithm's base: positive, finite and not 1.
  MetricSpec withBase(double base) const;

  Metric metric() const noexcept { return metric_; }
  /// The metric whose kernel computes the request: minkowski at p = 1, 2 and
  /// infinity is cityblock, euclidean and chebychev; every other is itself.
  Metric computedMetric() const noexcept;
  /// The Options of the span forms that compute the same: this MetricSpec's
  /// parameters, and the execution settings.
  Options options(const Execution& execution = {}) const;

 private:
  void require(Keyword keyword) const;

  Metric metric_;
  double exponent_ = 2.0;
  double base_ = 0;
  std::vector<double> scale_;
  std::vector<double> covariance_;
  std::vector<double> inverseCovariance_;
  std::vector<double> weights_;
};

/// The estimated cost of one pair of the request over nvars variables, in
/// units of one euclidean coordinate update (minkowski's powers and
/// mahalanobis's nvars^2 products cost far more): for a caller deciding whether
/// a call is worth handing to threads.
double pairCost(const MetricSpec& metric, std::size_t nvars);

// What preparation does, computed in double and stored in the data's precision:
//  - cosine: each observation scaled to unit Euclidean length. An all-zero
//    observation has no direction and becomes all NaN, so its distance to every
//    observation is NaN, as in SciPy. One with infinities points along their
//    limit direction; a NaN makes it all NaN.
//  - correlation: each observation centred, then scaled to unit length. A
//    constant observation becomes all NaN (its distance to every observation is
//    NaN, as in SciPy), and so does one holding a NaN or an infinity.
//  - spearman: each observation's coordinates replaced by their ranks (ties,
//    +0 and -0 among them, get the average rank; infinities rank as the
//    extremes), then as correlation. A constant observation (all ranks tied)
//    gives NaN against every observation, as correlation; one holding a NaN
//    becomes all NaN.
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
//    A caller's inverse covariance V, checked the same way, is factored
//    directly (never inverted) into the upper triangular U with V = U U^T.
//  - minkowski: the exponent, rounded to the data's precision; at p = 1, 2 and
//    infinity the pairs are computed as cityblock, euclidean and chebychev
//    (weighted alike), as SciPy computes them.
//  - jaccard: a pair with no nonzero coordinate (none at a positive weight) is
//    at distance 0, SciPy's rule; the module's kernel gives NaN there.
//  - every other metric uses the data as they are; NaN and infinities are
//    never refused and give what the kernels define.
//  - jensenshannon: each observation divided by the sum of its coordinates
//    (added in ascending order, in double), so an all-zero one becomes all NaN.
//  - weights w, in the data's precision: euclidean is seuclidean's sum with w
//    as its weights and sqeuclidean the same without the root; cityblock,
//    minkowski, braycurtis and canberra multiply each term by w[k] (in
//    double, the sum rounded to T); hamming and jaccard sum w[k] where they
//    would count 1 and hamming divides by the sum of w; the boolean metrics
//    sum w[k] into their four counts, russellrao's n being the sum of w;
//    chebychev keeps the variables with w[k] > 0; cosine scales coordinates by
//    sqrt(w[k]) before taking unit length, and correlation first subtracts the
//    w-weighted mean (an observation that is zero, or constant, where the
//    weights are positive becomes all NaN).
// A distance that any of this makes NaN is no error: it flows to the output.
// With nobs < 2 there are no pairs and nothing is estimated (an estimated
// weight or factor is NaN); a caller's scale or covariance is still checked.
// With nvars = 0 every pair gets the empty-sum value of its metric: 0 for
// euclidean, seuclidean, cityblock, minkowski, chebychev and mahalanobis, 1 for
// cosine, correlation and spearman, NaN for hamming, 0 for jaccard; 0 for
// sqeuclidean, canberra, jensenshannon and yule, NaN for braycurtis and the
// other boolean metrics.
//
// The rest of the family, for observations a, b (as SciPy 1.10 defines them):
//  - sqeuclidean: sum (a-b)^2, summed as euclidean, no root.
//  - braycurtis: sum |a-b| / sum |a+b|, both sums in T; 0/0 gives NaN.
//  - canberra: sum |a-b| / (|a|+|b|), a term whose denominator is 0 counts 0.
//  - jensenshannon: with p, q the normalised observations and m = (p+q)/2,
//    sqrt((sum e(p,m) + e(q,m)) / 2), e(x,y) = x log(x/y) with 0 for x = 0,
//    +inf for x < 0, and the base's logarithm dividing the sum when given.
//    Equal coordinates give 0 without logarithms. A negative coordinate gives
//    +inf. Differs from SciPy: its pdist and cdist give +inf for an all-zero
//    observation where ours gives NaN (like SciPy's own jensenshannon), and
//    take no base; the sum adds each coordinate's two terms together.
//  - the boolean metrics see a coordinate as true when it is nonzero (NaN
//    included, as SciPy's conversion to bool does); with tt, tf, ft, ff the
//    counts of (true, true), (true, false), ... and d = tf + ft:
//      dice d / (2tt + d); kulczynski1 tt / d; rogerstanimoto and
//      sokalmichener 2d / (tt + ff + 2d); russellrao (n - tt) * (1/n);
//      sokalsneath 2d / (tt + 2d); yule 2 tf ft / (tt ff + tf ft).
//    Each is formed in double from exact counts and rounded once to T, so for
//    unweighted double data it has SciPy's bits. A 0/0 gives NaN (dice and
//    sokalsneath of two all-false observations, kulczynski1 of two equal
//    all-false ones, every one but yule with nvars = 0), kulczynski1 with d = 0 < tt
//    gives +inf, and yule is 0 whenever tf ft = 0, all as SciPy's pdist (its
//    sokalsneath function raises instead of giving NaN).
//  - matching is hamming.
// Where ours still differs from SciPy 1.10, each for a reason:
//  - hamming, jaccard and chebychev give NaN to any pair holding a NaN (SciPy
//    counts a NaN coordinate as differing in hamming and jaccard, so a missing
//    value reads as a difference, and its chebyshev passes over it, so it reads
//    as agreement): a NaN is a missing value, and its distance is unknown.
//  - cosine and correlation clamp a result that rounding makes negative at 0
//    (SciPy's pdist may return -2e-16): a distance is never negative.
//  - a constant observation is at correlation distance NaN even where SciPy's
//    mean rounds away from the constant and it returns a number of rounding
//    noise for the same observation.
//  - a weighted cosine of an observation that is zero where the weights are
//    positive is NaN, as unweighted; SciPy's clip turns that NaN into 0.
//  - jensenshannon of proportional observations (always so with one variable)
//    is 0; SciPy's pdist may take the root of a sum rounded below 0 and give
//    NaN (its own jensenshannon function gives 0).
//  - a weighted correlation with one variable of positive weight is NaN (a
//    constant observation there); SciPy gives 0.
//  - the other metrics' differences are listed with them above (jensenshannon
//    of an all-zero observation; sokalsneath's function). SciPy 1.10's
//    deprecated kulsinski is not offered.
// Parameters SciPy passes silently are refused: p <= 0 or NaN, variances that
// are not positive and finite, a VI or covariance that is not symmetric positive
// definite, a logarithm base that is not positive, finite and other than 1.

// ---- pdist, cdist, knn and radius ---------------------------------------------------

/// The condensed distance vector of the rows of x: pair (i, j), i < j, at
/// condensedIndex(x.rows, i, j).
std::vector<double> pdist(const MatrixView<double>& x, const MetricSpec& metric,
                          const Execution& execution = {});
std::vector<float> pdist(const MatrixView<float>& x, const MetricSpec& metric,
                         const Execution& execution = {});
/// Into exactly pairCount(x.rows) elements, untouched on a refused call.
/// Unlike the vector forms, which zero-fill their result first, this lets the
/// worker threads touch fresh memory first.
void pdist(const MatrixView<double>& x, const MetricSpec& metric, const Execution& execution,
           std::span<double> out);
void pdist(const MatrixView<float>& x, const MetricSpec& metric, const Execution& execution,
           std::span<float> out);

/// Cross distances of the rows of a and of b (the same number of columns):
/// element i * b.rows + j is the distance of row i of a (the first
/// observation) and row j of b, bit-identical to the pair (i, a.rows + j) of
/// pdist of the two matrices stacked, on every instruction set and thread
/// count (a NaN formed by arithmetic, not by the NaN-guarded metrics' rule,
/// may carry another payload, as between pdist's own paths). Preparation
/// follows the per-observation rules above; estimated seuclidean scales and
/// mahalanobis covariance come from the rows of a and b stacked (and are not
/// estimated when either set is empty: there are no pairs). Threads take
/// blocks of rows of a, and of columns of b when a has too few rows; progress
/// counts pairs out of a.rows * b.rows.
std::vector<double> cdist(const MatrixView<double>& a, const MatrixView<double>& b,
                          const MetricSpec& metric, const Execution& execution = {});
std::vector<float> cdist(const MatrixView<float>& a, const MatrixView<float>& b,
                         const MetricSpec& metric, const Execution& execution = {});
/// Into the caller's buffer: row i at out[i * rowStride], rowStride >= b.rows,
/// the buffer at least (a.rows - 1) * rowStride + b.rows elements (none when
/// either set is empty); elements between rows are left untouched, as is the
/// whole buffer on a refused call.
void cdist(const MatrixView<double>& a, const MatrixView<double>& b, const MetricSpec& metric,
           const Execution& execution, std::span<double> out, std::size_t rowStride);
void cdist(const MatrixView<float>& a, const MatrixView<float>& b, const MetricSpec& metric,
           const Execution& execution, std::span<float> out, std::size_t rowStride);

// ---- Nearest neighbours ------------------------------------------------------
// Selected while the distances are computed: threads take blocks of rows, run
// them against tiles of the other observations through the cdist kernels into
// a small buffer of their own and keep each row's best candidates, so memory is
// O(rows * k) plus a tile per thread, never the full matrix. A distance is the
// one pdist (one set, each pair computed once for both its rows) or cdist (two
// sets) gives the pair, bit for bit; preparation is theirs: the one-set forms
// estimate from the set alone, the two-set forms from both stacked. Progress
// counts pairs examined out of rows * candidates; Options::cancel as for pdist.

/// Each row's k nearest neighbours: row i's at [i * k, (i + 1) * k), in
/// increasing distance, equal distances by the lower index, NaN distances
/// last (by index). Indices are 0-based rows of the searched set.
template <class T>
struct Neighbours {
  std::vector<T> distances;
  std::vector<std::int64_t> indices;
  std::size_t rows = 0;
  std::size_t k = 0;
};

/// Every pair (i[n], j[n]) at distance[n] <= r, sorted by i, then j. NaN
/// distances are never within any r.
template <class T>
struct RadiusPairs {
  std::vector<std::int64_t> i;
  std::vector<std::int64_t> j;
  std::vector<T> distances;
};

/// The k nearest *other* observations of each row of x: the row itself is
/// never its own neighbour, even when a duplicate row is at distance 0. k may
/// be 0; k > x.rows - 1 is refused (BadParameter).
Neighbours<double> knn(const MatrixView<double>& x, std::size_t k, const MetricSpec& metric,
                       const Execution& execution = {});
Neighbours<float> knn(const MatrixView<float>& x, std::size_t k, const MetricSpec& metric,
                      const Execution& execution = {});
/// The k nearest rows of b of each row of a; k > b.rows is refused.
Neighbours<double> knn(const MatrixView<double>& a, const MatrixView<double>& b, std::size_t k,
                       const MetricSpec& metric, const Execution& execution = {});
Neighbours<float> knn(const MatrixView<float>& a, const MatrixView<float>& b, std::size_t k,
                      const MetricSpec& metric, const Execution& execution = {});
/// The pairs of observations of x within r, each once with i < j, as in the
/// condensed vector; r must not be NaN (BadParameter). Progress counts pairs
/// out of pairCount(x.rows).
RadiusPairs<double> radius(const MatrixView<double>& x, double r, const MetricSpec& metric,
                           const Execution& execution = {});
RadiusPairs<float> radius(const MatrixView<float>& x, double r, const MetricSpec& metric,
                          const Execution& execution = {});
/// Row i of a and row j of b within r, for every i and j.
RadiusPairs<double> radius(const MatrixView<double>& a, const MatrixView<double>& b, double r,
                           const MetricSpec& metric, const Execution& execution = {});
RadiusPairs<float> radius(const MatrixView<float>& a, const MatrixView<float>& b, double r,
                          const MetricSpec& metric, const Execution& execution = {});

// ---- The older forms: spans and Options -------------------------------------------
// Options carries a metric's parameters and the execution settings together. Each
// call below is a one-line wrapper over the form above that computes the same:
// the span forms read nobs * nvars C-order elements (MatrixView::rowMajor), and
// MetricSpec(metric, options) and the options' execution settings make the request.

struct Options {
  /// Minkowski exponent: positive, not NaN (also once rounded to single for
  /// single data). As in SciPy, p = 1, 2 and infinity compute cityblock,
  /// euclidean and chebychev, with their bits.
  double exponent = 2.0;
  /// Standardised Euclidean: nvars per-variable scales s, each positive and
  /// finite (weights 1/s^2); empty means the sample standard deviations of the
  /// data (divisor nobs - 1).
  std::vector<double> scale;
  /// Mahalanobis: nvars x nvars covariance, row-major, symmetric positive
  /// definite; empty means the sample covariance of the data (divisor nobs - 1).
  std::vector<double> covariance;
  /// One weight per variable, each non-negative and finite, for minkowski,
  /// euclidean, sqeuclidean, cityblock, chebychev, cosine, correlation,
  /// hamming, jaccard, braycurtis, canberra and the boolean metrics; empty
  /// means unweighted. Refused (BadParameter) by the other metrics. See below.
  std::vector<double> weights;
  /// jensenshannon: the base of the logarithm, positive, finite and not 1; 0
  /// means e (MetricSpec::withBase refuses 0).
  double base = 0;
  /// Mahalanobis: the inverse of the covariance instead, nvars x nvars,
  /// row-major, symmetric positive definite, checked as `covariance` is; give
  /// at most one of the two.
  std::vector<double> inverseCovariance;
  /// Worker threads for the distances and, on large data, for preparing the
  /// observations; 0 means every core the process may use. More threads than
  /// rows is allowed. The output's bits do not depend on it. Helper threads
  /// are started on first use and then kept, asleep, for later calls (up to
  /// 256 of them; a call that needs more, or runs while another call holds
  /// them, starts its own for its duration).
  unsigned threads = 0;
  ProgressCallback progress;
  /// When set, read between pieces of work: once it holds true the workers
  /// finish the pieces they are computing and the call throws Error with
  /// ErrorCode::Cancelled. A caller's buffer then holds some of the distances
  /// and unspecified values elsewhere.
  const std::atomic<bool>* cancel = nullptr;
};

/// The execution settings of the options.
Execution executionOf(const Options& options);

/// pdist of nobs x nvars C-order data of exactly nobs * nvars elements.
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

/// cdist of C-order a (nA x nvars) and b (nB x nvars).
std::vector<double> cdist(std::span<const double> a, std::size_t nA, std::span<const double> b,
                          std::size_t nB, std::size_t nvars, Metric metric,
                          const Options& options = {});
std::vector<float> cdist(std::span<const float> a, std::size_t nA, std::span<const float> b,
                         std::size_t nB, std::size_t nvars, Metric metric,
                         const Options& options = {});
/// Into the caller's buffer with its own row stride.
void cdist(std::span<const double> a, std::size_t nA, std::span<const double> b, std::size_t nB,
           std::size_t nvars, Metric metric, const Options& options, std::span<double> out,
           std::size_t rowStride);
void cdist(std::span<const float> a, std::size_t nA, std::span<const float> b, std::size_t nB,
           std::size_t nvars, Metric metric, const Options& options, std::span<float> out,
           std::size_t rowStride);

/// knn of C-order x (nobs x nvars), and of a (nA x nvars) against b (nB x nvars).
Neighbours<double> knn(std::span<const double> x, std::size_t nobs, std::size_t nvars,
                       std::size_t k, Metric metric, const Options& options = {});
Neighbours<float> knn(std::span<const float> x, std::size_t nobs, std::size_t nvars, std::size_t k,
                      Metric metric, const Options& options = {});
Neighbours<double> knn(std::span<const double> a, std::size_t nA, std::span<const double> b,
                       std::size_t nB, std::size_t nvars, std::size_t k, Metric metric,
                       const Options& options = {});
Neighbours<float> knn(std::span<const float> a, std::size_t nA, std::span<const float> b,
                      std::size_t nB, std::size_t nvars, std::size_t k, Metric metric,
                      const Options& options = {});

/// radius of C-order x, and of a against b.
RadiusPairs<double> radius(std::span<const double> x, std::size_t nobs, std::size_t nvars, double r,
                           Metric metric, const Options& options = {});
RadiusPairs<float> radius(std::span<const float> x, std::size_t nobs, std::size_t nvars, double r,
                          Metric metric, const Options& options = {});
RadiusPairs<double> radius(std::span<const double> a, std::size_t nA, std::span<const double> b,
                           std::size_t nB, std::size_t nvars, double r, Metric metric,
                           const Options& options = {});
RadiusPairs<float> radius(std::span<const float> a, std::size_t nA, std::span<const float> b,
                          std::size_t nB, std::size_t nvars, double r, Metric metric,
                          const Options& options = {});

/// The view forms with Options.
std::vector<double> pdist(const MatrixView<double>& x, Metric metric, const Options& options = {});
std::vector<float> pdist(const MatrixView<float>& x, Metric metric, const Options& options = {});
void pdist(const MatrixView<double>& x, Metric metric, const Options& options,
           std::span<double> out);
void pdist(const MatrixView<float>& x, Metric metric, const Options& options, std::span<float> out);
/// Both views must have the same number of columns.
std::vector<double> cdist(const MatrixView<double>& a, const MatrixView<double>& b, Metric metric,
                          const Options& options = {});
std::vector<float> cdist(const MatrixView<float>& a, const MatrixView<float>& b, Metric metric,
                         const Options& options = {});
/// Into the caller's buffer with its own row stride, as the span form.
void cdist(const MatrixView<double>& a, const MatrixView<double>& b, Metric metric,
           const Options& options, std::span<double> out, std::size_t rowStride);
void cdist(const MatrixView<float>& a, const MatrixView<float>& b, Metric metric,
           const Options& options, std::span<float> out, std::size_t rowStride);

// ---- Blocks of rows and streams ----------------------------------------------
// The same bits as the whole call, computed a block of rows at a time, so that
// a result larger than memory can be written out while the next blocks compute.

/// Pairs whose first observation is a row in [firstRow, endRow), endRow <= nobs.
std::size_t rowsPairCount(std::size_t nobs, std::size_t firstRow, std::size_t endRow);

/// Those pairs of pdist (condensed elements from condensedIndex(nobs, firstRow,
/// firstRow + 1) on) into out of exactly rowsPairCount(nobs, firstRow, endRow)
/// elements. Preparation looks at every row, as pdist's does.
void pdistRows(std::span<const double> data, std::size_t nobs, std::size_t nvars, Metric metric,
               const Options& options, std::size_t firstRow, std::size_t endRow,
               std::span<double> out);
void pdistRows(std::span<const float> data, std::size_t nobs, std::size_t nvars, Metric metric,
               const Options& options, std::size_t firstRow, std::size_t endRow,
               std::span<float> out);

/// One block of a stream. Condensed: the pairs of first observations firstRow
/// ... endRow - 1, in condensed order. Square: rows firstRow ... endRow - 1 of
/// the full matrix, nobs values each.
template <class T>
struct StreamBlock {
  std::size_t index = 0;  // 0, 1, ... in output order
  std::size_t slot = 0;   // which of the stream's slots holds the block (< streamSlots)
  std::size_t firstRow = 0;
  std::size_t endRow = 0;
  std::span<const T> values;
};

/// What a stream does with its blocks. Blocks follow the vector walk's row
/// groups; each is computed into one of a fixed number of slots, and no block
/// is computed until the slot of the block that many places before it has been
/// written (the bounded queue: a slow writer holds the workers back).
template <class T>
struct Stream {
  /// Optional: called on the worker thread that computed a block, right after
  /// computing it; several blocks at once, in any order. Per-slot storage the
  /// caller keeps (slot < streamSlots) is this block's alone until written.
  std::function<void(const StreamBlock<T>&)> prepare;
  /// Called for every block in order, on the calling thread, after its
  /// prepare; the worker threads meanwhile compute the next blocks.
  std::function<void(const StreamBlock<T>&)> write;
  /// Values per block at most (a block has at least one row); 0: about a million.
  std::size_t blockValues = 0;
  /// Slots, at least 2; 0: two per worker thread.
  std::size_t slots = 0;
};

/// The slot count a stream with these settings uses.
std::size_t streamSlots(const Options& options, std::size_t slots);

/// Streams the condensed vector (pdistStream) or the square matrix, zero
/// diagonal (squareStream: each pair's bits as in the condensed vector, the
/// lower triangle computed again rather than kept, so memory stays a few blocks
/// whatever nobs is). Options::progress is called after each written block
/// with the values written so far (pairs, or matrix elements for the square)
/// and Options::cancel is read before each block is started. An exception
/// from prepare, write or progress, or the cancellation, stops the stream: no
/// later block is written, and the call rethrows it (Error with
/// ErrorCode::Cancelled) once every worker has stopped.
void pdistStream(std::span<const double> data, std::size_t nobs, std::size_t nvars, Metric metric,
                 const Options& options, const Stream<double>& stream);
void pdistStream(std::span<const float> data, std::size_t nobs, std::size_t nvars, Metric metric,
                 const Options& options, const Stream<float>& stream);
void squareStream(std::span<const double> data, std::size_t nobs, std::size_t nvars, Metric metric,
                  const Options& options, const Stream<double>& stream);
void squareStream(std::span<const float> data, std::size_t nobs, std::size_t nvars, Metric metric,
                  const Options& options, const Stream<float>& stream);
/// Cross distances as cdist gives them (element (i, j) the pair (i, nA + j) of
/// the two sets stacked), streamed in blocks of rows of a: a block holds rows
/// firstRow ... endRow - 1 of the nA x nB matrix, nB values each. Progress
/// counts matrix elements; otherwise as pdistStream.
void cdistStream(std::span<const double> a, std::size_t nA, std::span<const double> b,
                 std::size_t nB, std::size_t nvars, Metric metric, const Options& options,
                 const Stream<double>& stream);
void cdistStream(std::span<const float> a, std::size_t nA, std::span<const float> b, std::size_t nB,
                 std::size_t nvars, Metric metric, const Options& options,
                 const Stream<float>& stream);

/// Position of pair (i, j), i < j < nobs, in the condensed vector.
constexpr std::size_t condensedIndex(std::size_t nobs, std::size_t i, std::size_t j) {
  return i * nobs - i * (i + 1) / 2 + (j - i - 1);
}

/// nobs * (nobs - 1) / 2; throws Error when that many doubles could not be
/// addressed in memory.
std::size_t pairCount(std::size_t nobs);

/// The full symmetric nobs x nobs matrix (row-major, zero diagonal) of a
/// condensed vector of pairCount(nobs) elements.
std::vector<double> squareform(std::span<const double> condensed, std::size_t nobs);
std::vector<float> squareform(std::span<const float> condensed, std::size_t nobs);
/// The same matrix into the caller's buffer of exactly nobs * nobs elements,
/// every element written; throws Error, before writing, when a size is wrong.
void squareform(std::span<const double> condensed, std::size_t nobs, std::span<double> square);
void squareform(std::span<const float> condensed, std::size_t nobs, std::span<float> square);

/// The observations and parameter exactly as the kernels receive them, for a
/// caller (or a test) that wants to feed the same inputs elsewhere.
template <class T>
struct Prepared {
  std::vector<T> data;       // nobs x nvars, row-major (observation-contiguous)
  std::vector<T> parameter;  // seuclidean: nvars weights; mahalanobis: nvars x nvars
                             // factor, column-major, zero below the diagonal;
                             // weighted metrics: nvars weights, or empty;
                             // jensenshannon: log(base), or empty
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

// ---- The memory budget ---------------------------------------------------------
// Every allocation the library makes in proportion to the input or the output
// (prepared copies, the covariance, results, neighbours, the pairs within r) is
// checked against this budget before it is made, and refused with
// ErrorCode::OutOfMemory naming both figures, instead of growing into the OOM
// killer. The command checks its reading against the same budget.

/// What the process may still take, and which limit says so.
struct MemoryRoom {
  std::uint64_t bytes = 0;
  std::string source;
};
/// The tightest of: each cgroup's memory limit (from the process's own group up
/// to the root) less what the group holds beside its reclaimable page cache
/// (v2 memory.max, memory.current and memory.stat; v1 limit_in_bytes,
/// usage_in_bytes and memory.stat); MemAvailable plus SwapFree; RLIMIT_AS and
/// RLIMIT_DATA less what the process uses. None when no limit can be read.
/// The paths are for tests.
std::optional<MemoryRoom> memoryRoom(const std::string& proc = "/proc",
                                     const std::string& cgroupRoot = "/sys/fs/cgroup");
/// Throws Error (OutOfMemory), naming both figures, when `need` bytes do not fit
/// in memoryRoom(); `what` says what they are for ("the data of 20000 rows"),
/// and the message is "WHAT: N GB needed, but the process may take only ...".
/// Needs below 64 MiB are not checked: they cannot matter, and reading the
/// limits costs more than a small call.
void checkMemory(std::uint64_t need, const std::string& what);
/// A byte count for people: "14.4 GB", "512 kB".
std::string humanBytes(std::uint64_t bytes);

}  // namespace pairdist
