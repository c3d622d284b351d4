// MetricSpec: a metric and the keywords its row of the table takes. Each setter
// refuses a keyword the metric does not take and checks what it can without the
// data; the calls turn a MetricSpec and an Execution into the Options the
// computations read.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"
#include "pairdist/pairdist.h"

namespace pairdist {
namespace detail {

// Walks the exponents for which the metric's row names another metric and returns the first match;
// a metric with no such entries comes back unchanged, whatever the exponent holds. An infinite p
// turns minkowski into chebychev this way, so the minkowski branch of the preparation does not
// meet it.
Metric computedMetric(Metric metric, const Options& options) {
  const kernels::MetricRow& row = rowOf(metric);
  // The comparison is exact: an exponent one rounding step away from a listed one stays with the
  // general metric.
  for (const kernels::SpecialExponent* s = row.specialsBegin(); s != row.specialsEnd(); ++s)
    if (options.exponent == s->p) return static_cast<Metric>(s->as);
  return metric;
}

// True when preparation has to derive the parameter from the observations themselves, so that it
// depends on the whole data set. An empty vector stands for "not given"; for mahalanobis either
// matrix is enough to make the answer false.
bool estimatesParameter(Metric metric, const Options& options) {
  switch (rowOf(metric).param) {
    case kernels::Param::Scales:
      return options.scale.empty();
    case kernels::Param::Covariance:
      return options.covariance.empty() && options.inverseCovariance.empty();
    default:
      return false;
  }
}

}  // namespace detail

namespace {

// "p, w", or "none".
std::string keywordList(Metric metric) {
  std::string list;
  for (Keyword k : metricKeywords(metric))
    list += (list.empty() ? "" : ", ") + std::string(keywordName(k));
  return list.empty() ? "none" : list;
}

// The test is written as !(value > 0) so that NaN, which compares false, is refused along with
// zero and negatives. Positions in the message count from 1, and an empty vector passes.
void checkPositiveFinite(Metric metric, const std::vector<double>& values, const char* what) {
  for (std::size_t k = 0; k < values.size(); ++k)
    if (!(values[k] > 0) || !std::isfinite(values[k]))
      throw Error(ErrorCode::BadParameter, std::string(metricName(metric)) + ": " + what + " " +
                                               std::to_string(k + 1) + " is " +
                                               detail::numberText(values[k]) +
                                               "; each must be positive and finite");
}

}  // namespace

MetricSpec::MetricSpec(Metric metric, const Options& options) : metric_(metric) {
  // Copied unchecked: the call checks them, in the order the older forms did.
  const unsigned keywords = detail::rowOf(metric).keywords();
  // Options for a keyword the metric does not take are dropped here without an error, and the
  // member keeps its default.
  if (keywords & kernels::keyword::P) exponent_ = options.exponent;
  if (keywords & kernels::keyword::Base) base_ = options.base;
  if (keywords & kernels::keyword::V) scale_ = options.scale;
  if (keywords & kernels::keyword::VI) {
    covariance_ = options.covariance;
    inverseCovariance_ = options.inverseCovariance;
  }
  // Copied for every metric, unlike the others: weights given to a metric that takes none must
  // still reach checkWeights, which refuses them.
  weights_ = options.weights;
}

// Each setter calls this before it looks at the value, so a keyword the metric does not take is
// reported ahead of a bad value for it.
void MetricSpec::require(Keyword keyword) const {
  if (!takesKeyword(metric_, keyword))
    throw Error(ErrorCode::BadParameter, std::string(metricName(metric_)) + " takes no " +
                                             keywordName(keyword) + " (it takes " +
                                             keywordList(metric_) + ")");
}

MetricSpec MetricSpec::named(std::string_view name) { return MetricSpec(metricFromName(name)); }

MetricSpec MetricSpec::minkowski(double p) { return MetricSpec(Metric::Minkowski).withExponent(p); }

MetricSpec MetricSpec::seuclidean(std::vector<double> scale) {
  return MetricSpec(Metric::SEuclidean).withScales(std::move(scale));
}

MetricSpec MetricSpec::mahalanobis(std::vector<double> covariance) {
  return MetricSpec(Metric::Mahalanobis).withCovariance(std::move(covariance));
}

MetricSpec MetricSpec::mahalanobisInverse(std::vector<double> inverseCovariance) {
  return MetricSpec(Metric::Mahalanobis).withInverseCovariance(std::move(inverseCovariance));
}

MetricSpec MetricSpec::jensenshannon(double base) {
  return MetricSpec(Metric::JensenShannon).withBase(base);
}

// Infinity passes, because computedMetric maps it to chebychev, while NaN fails the test. Whether
// p survives rounding to float is left to minkowskiExponent, since the element type is not known
// yet.
MetricSpec MetricSpec::withExponent(double p) const {
  require(Keyword::P);
  if (!(p > 0))
    throw Error(ErrorCode::BadParameter, std::string(metricName(metric_)) +
                                             ": the exponent p must be positive (got " +
                                             detail::numberText(p) + ")");
  // The setters change a copy and leave the original alone, so one spec can be the starting point
  // for several.
  MetricSpec s = *this;
  s.exponent_ = p;
  return s;
}

// The count has to equal nvars, which is unknown until the data arrive, so checkWeights tests both
// count and values during preparation. An empty vector makes the spec unweighted again.
MetricSpec MetricSpec::weighted(std::vector<double> weights) const {
  require(Keyword::W);
  MetricSpec s = *this;
  s.weights_ = std::move(weights);
  return s;
}

MetricSpec MetricSpec::withVariances(std::vector<double> variances) const {
  require(Keyword::V);
  // Checked before the roots are taken, so that the message shows the caller's own number and not
  // the NaN that a negative variance would become.
  checkPositiveFinite(metric_, variances, "variance");
  // Scales are standard deviations: a variance of 4 is kept as 2, and preparation turns that into
  // the weight 1 / (2 * 2) = 0.25.
  for (double& v : variances) v = std::sqrt(v);
  return withScales(std::move(variances));
}

MetricSpec MetricSpec::withScales(std::vector<double> scales) const {
  require(Keyword::V);
  checkPositiveFinite(metric_, scales, "scale");
  MetricSpec s = *this;
  s.scale_ = std::move(scales);
  return s;
}

MetricSpec MetricSpec::withInverseCovariance(std::vector<double> inverseCovariance) const {
  require(Keyword::VI);
  MetricSpec s = *this;
  // Preparation refuses a covariance and an inverse given together, so setting one clears the
  // other and the last setter called wins.
  s.covariance_.clear();
  s.inverseCovariance_ = std::move(inverseCovariance);
  return s;
}

MetricSpec MetricSpec::withCovariance(std::vector<double> covariance) const {
  require(Keyword::VI);
  MetricSpec s = *this;
  s.inverseCovariance_.clear();
  s.covariance_ = std::move(covariance);
  return s;
}

MetricSpec MetricSpec::withBase(double base) const {
  require(Keyword::Base);
  // Preparation stores the logarithm of the base, which is 0 for base 1. A base of 0 is refused
  // here too, although in Options it means that no logarithm is stored.
  if (!(base > 0) || !std::isfinite(base) || base == 1)
    throw Error(ErrorCode::BadParameter, std::string(metricName(metric_)) +
                                             ": the base must be positive, finite and not 1 (got " +
                                             detail::numberText(base) + ")");
  MetricSpec s = *this;
  s.base_ = base;
  return s;
}

Metric MetricSpec::computedMetric() const noexcept {
  // The lookup reads nothing of the Options but the exponent, so the vectors need not be copied.
  Options o;
  o.exponent = exponent_;
  return detail::computedMetric(metric_, o);
}

Options MetricSpec::options(const Execution& execution) const {
  Options o;
  o.exponent = exponent_;
  o.base = base_;
  o.scale = scale_;
  o.covariance = covariance_;
  o.inverseCovariance = inverseCovariance_;
  o.weights = weights_;
  o.threads = execution.threads;
  o.progress = execution.progress;
  o.cancel = execution.cancel;
  return o;
}

Execution executionOf(const Options& options) {
  return {options.threads, options.progress, options.cancel};
}

double pairCost(const MetricSpec& metric, std::size_t nvars) {
  // Measured single-thread costs relative to one euclidean update: a power per
  // coordinate for the p-norm, nvars products per coordinate for mahalanobis.
  constexpr double kPowerCost = 140;
  constexpr double kProductsPerUpdate = 0.25;
  // Zero variables count as one, so the estimate stays above zero.
  const double vars = static_cast<double>(nvars == 0 ? 1 : nvars);
  // Costed by the metric that will really run: an exponent with a metric of its own is not charged
  // for powers.
  switch (detail::rowOf(metric.computedMetric()).param) {
    case kernels::Param::Exponent:
      return vars * kPowerCost;
    case kernels::Param::Covariance:
      // The cost grows with the square of nvars: 4 variables give 4 * 4 * 0.25 = 4, the same as
      // the default case, but 100 give 2500 against 100.
      return vars * vars * kProductsPerUpdate;
    default:
      return vars;
  }
}

}  // namespace pairdist
