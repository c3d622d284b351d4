// MetricSpec: each named constructor takes only its metric's parameters and
// checks what it can without the data; the calls turn a MetricSpec and an
// Execution into the Options of the view forms, so both compute alike.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"
#include "pairdist/pairdist.h"

namespace pairdist {

MetricSpec MetricSpec::named(std::string_view name) { return MetricSpec(metricFromName(name)); }

MetricSpec MetricSpec::minkowski(double p) {
  if (!(p > 0) || !std::isfinite(p))
    throw Error(ErrorCode::BadParameter, "minkowski: the exponent must be positive and finite (got " +
                                             std::to_string(p) +
                                             "); for the limit p = infinity use chebychev");
  MetricSpec s(Metric::Minkowski);
  s.exponent_ = p;
  return s;
}

MetricSpec MetricSpec::seuclidean(std::vector<double> scale) {
  MetricSpec s(Metric::SEuclidean);
  s.scale_ = std::move(scale);
  return s;
}

MetricSpec MetricSpec::mahalanobis(std::vector<double> covariance) {
  MetricSpec s(Metric::Mahalanobis);
  s.covariance_ = std::move(covariance);
  return s;
}

MetricSpec MetricSpec::mahalanobisInverse(std::vector<double> inverseCovariance) {
  MetricSpec s(Metric::Mahalanobis);
  s.inverseCovariance_ = std::move(inverseCovariance);
  return s;
}

MetricSpec MetricSpec::jensenshannon(double base) {
  if (!(base > 0) || !std::isfinite(base) || base == 1)
    throw Error(ErrorCode::BadParameter,
                "jensenshannon: the base must be positive, finite and not 1 (got " +
                    std::to_string(base) + ")");
  MetricSpec s(Metric::JensenShannon);
  s.base_ = base;
  return s;
}

MetricSpec MetricSpec::weighted(std::vector<double> weights) const {
  if (!detail::takesWeights(metric_))
    throw Error(ErrorCode::BadParameter, std::string(metricName(metric_)) + " takes no weights");
  MetricSpec s = *this;
  s.weights_ = std::move(weights);
  return s;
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

std::vector<double> pdist(const MatrixView<double>& x, const MetricSpec& metric,
                          const Execution& execution) {
  return pdist(x, metric.metric(), metric.options(execution));
}
std::vector<float> pdist(const MatrixView<float>& x, const MetricSpec& metric,
                         const Execution& execution) {
  return pdist(x, metric.metric(), metric.options(execution));
}
void pdist(const MatrixView<double>& x, const MetricSpec& metric, const Execution& execution,
           std::span<double> out) {
  pdist(x, metric.metric(), metric.options(execution), out);
}
void pdist(const MatrixView<float>& x, const MetricSpec& metric, const Execution& execution,
           std::span<float> out) {
  pdist(x, metric.metric(), metric.options(execution), out);
}
std::vector<double> cdist(const MatrixView<double>& a, const MatrixView<double>& b,
                          const MetricSpec& metric, const Execution& execution) {
  return cdist(a, b, metric.metric(), metric.options(execution));
}
std::vector<float> cdist(const MatrixView<float>& a, const MatrixView<float>& b,
                         const MetricSpec& metric, const Execution& execution) {
  return cdist(a, b, metric.metric(), metric.options(execution));
}
void cdist(const MatrixView<double>& a, const MatrixView<double>& b, const MetricSpec& metric,
           const Execution& execution, std::span<double> out, std::size_t rowStride) {
  cdist(a, b, metric.metric(), metric.options(execution), out, rowStride);
}
void cdist(const MatrixView<float>& a, const MatrixView<float>& b, const MetricSpec& metric,
           const Execution& execution, std::span<float> out, std::size_t rowStride) {
  cdist(a, b, metric.metric(), metric.options(execution), out, rowStride);
}

}  // namespace pairdist
