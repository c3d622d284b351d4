// Validation and preparation: unit-length, centred or ranked observations,
// seuclidean weights and the Mahalanobis factor R^-1, computed in double on data
// scaled by powers of two (exact, no overflow), rounded once to T when stored.
#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "internal.h"
#include "parallel.h"

namespace pairdist::detail {
namespace {

// A Cholesky pivot this small relative to its diagonal element means the
// covariance is singular to working precision (dependent variables); its
// inverse factor would be rounding noise.
constexpr double kPivotTolerance = 64 * std::numeric_limits<double>::epsilon();
// How far apart a caller's covariance(i, j) and (j, i) may lie, relative to
// sqrt(covariance(i, i) * covariance(j, j)).
constexpr double kSymmetryTolerance = 1e-10;
// Elements each preparing thread should get, so that its share outweighs the
// cost of waking it (a few us for a kept helper; cosine and correlation take
// a few ns per element, ranking ten times that).
constexpr std::size_t kPrepareElementsPerThread = std::size_t{1} << 14;
constexpr std::size_t kRankElementsPerThread = std::size_t{1} << 13;

std::string str(std::size_t n) { return std::to_string(n); }

// Power-of-two exponent that brings the largest magnitude m into [1, 2).
int scaleExponent(double m) { return m > 0 ? std::ilogb(m) : 0; }

// Scale exponents e whose 2^-e is a normal double. Multiplying by that power
// rounds the exact product once, to nearest, as std::ldexp does, even when the
// product is subnormal; outside this range (largest magnitude subnormal, or
// 2^1023 and up) the power is not representable as a normal and ldexp stays.
constexpr int kMinMultipliedExponent = 1 - std::numeric_limits<double>::max_exponent;
constexpr int kMaxMultipliedExponent = 1 - std::numeric_limits<double>::min_exponent;

// x * 2^-e with ldexp's rounding, cheaper when 2^-e is a normal double.
class PowerScale {
 public:
  explicit PowerScale(int e)
      : e_(e),
        factor_(e >= kMinMultipliedExponent && e <= kMaxMultipliedExponent ? std::ldexp(1.0, -e)
                                                                           : 0.0) {}
  bool multiplies() const { return factor_ != 0; }
  double factor() const { return factor_; }
  double operator()(double x) const { return factor_ != 0 ? x * factor_ : std::ldexp(x, -e_); }

 private:
  int e_;
  double factor_;  // 2^-e, or 0 where ldexp is needed
};

// z = x * 2^-e element by element; the common case as a plain loop.
template <class S>
void scaleInto(const S* x, std::size_t n, int e, double* z) {
  const PowerScale scale(e);
  if (scale.multiplies()) {
    const double factor = scale.factor();
    for (std::size_t k = 0; k < n; ++k) z[k] = double{x[k]} * factor;
  } else {
    for (std::size_t k = 0; k < n; ++k) z[k] = std::ldexp(double{x[k]}, -e);
  }
}

template <class T>
void fillNaN(T* y, std::size_t n) {
  std::fill(y, y + n, std::numeric_limits<T>::quiet_NaN());
}

// Sort key of a value that is not NaN: unsigned, ordered as the values are,
// with -0 and +0 on one key (they tie).
inline std::uint64_t sortKey(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v == 0 ? 0.0 : v);
  return bits >> 63 != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}
inline std::uint32_t sortKey(float v) {
  const auto bits = std::bit_cast<std::uint32_t>(v == 0 ? 0.0f : v);
  return bits >> 31 != 0 ? ~bits : bits | (std::uint32_t{1} << 31);
}

template <class T>
using SortKey = decltype(sortKey(T{}));

template <class T>
struct RankItem {
  SortKey<T> key;
  std::size_t index;
};

// Below this many coordinates a comparison sort beats the radix passes.
constexpr std::size_t kRadixSortMin = 64;

// Ascending by key. Equal keys may come in any order: ranks only depend on
// where each run of equal keys lies. LSD radix on bytes, skipping a byte that
// every key shares.
template <class T>
void sortByKey(std::vector<RankItem<T>>& items, std::vector<RankItem<T>>& spare) {
  const std::size_t n = items.size();
  if (n < kRadixSortMin) {
    std::sort(items.begin(), items.end(),
              [](const RankItem<T>& a, const RankItem<T>& b) { return a.key < b.key; });
    return;
  }
  constexpr std::size_t kBytes = sizeof(SortKey<T>);
  std::size_t count[kBytes][256] = {};
  for (const RankItem<T>& item : items)
    for (std::size_t d = 0; d < kBytes; ++d) ++count[d][(item.key >> (8 * d)) & 0xFF];
  spare.resize(n);
  for (std::size_t d = 0; d < kBytes; ++d) {
    if (count[d][(items[0].key >> (8 * d)) & 0xFF] == n) continue;
    std::size_t offset[256];
    std::size_t sum = 0;
    for (std::size_t b = 0; b < 256; ++b) {
      offset[b] = sum;
      sum += count[d][b];
    }
    for (const RankItem<T>& item : items) spare[offset[(item.key >> (8 * d)) & 0xFF]++] = item;
    items.swap(spare);
  }
}

// Per-thread buffers, sized once per block of observations and overwritten by
// every observation before it reads them.
template <class T>
struct Workspace {
  std::vector<double> scaled;
  std::vector<double> weighted;  // weighted cosine and correlation
  std::vector<double> ranks;
  std::vector<RankItem<T>> items;
  std::vector<RankItem<T>> spare;

  Workspace(kernels::Prep prep, std::size_t n, bool weights) : scaled(n) {
    if (weights) weighted.resize(n);
    if (prep == kernels::Prep::Ranks) {
      ranks.resize(n);
      items.resize(n);
      spare.resize(n);
    }
  }
};

// y = z / |z|; z finite, not all zero, of magnitude near 1.
template <class T>
void storeUnit(const double* z, std::size_t n, T* y) {
  double s = 0;
  for (std::size_t k = 0; k < n; ++k) s += z[k] * z[k];
  const double norm = std::sqrt(s);
  for (std::size_t k = 0; k < n; ++k) y[k] = static_cast<T>(z[k] / norm);
}

// Cosine: unit length. Zero becomes NaN; with infinities the direction is their
// limit (the infinite coordinates share the length, the finite ones get 0).
template <class S, class T>
void prepareCosine(const S* x, std::size_t n, T* y, double* z) {
  // No early exit: a NaN only decides what happens after the scan, and a scan
  // without branches out runs faster. fabs makes the maximum order-free.
  double m = 0;
  bool infinite = false;
  bool nan = false;
  for (std::size_t k = 0; k < n; ++k) {
    const double v = x[k];
    nan = nan || std::isnan(v);
    infinite = infinite || std::isinf(v);
    m = std::max(m, std::fabs(v));
  }
  // A zero observation has no direction: 0/0, NaN, as SciPy gives it.
  if (nan || m == 0) return fillNaN(y, n);
  if (infinite) {
    for (std::size_t k = 0; k < n; ++k) z[k] = std::isinf(x[k]) ? std::copysign(1.0, x[k]) : 0.0;
  } else {
    scaleInto(x, n, scaleExponent(m), z);
  }
  storeUnit(z, n, y);
}

// Correlation, computed on the double values of x: centred, then unit length.
// A constant observation, and one that is not all finite, becomes NaN. z: n doubles of scratch.
template <class S, class T>
void prepareCentred(const S* x, std::size_t n, T* y, double* z) {
  double m = 0;
  bool finite = true;
  bool constant = true;
  for (std::size_t k = 0; k < n; ++k) {
    const double v = x[k];
    finite = finite && std::isfinite(v);
    m = std::max(m, std::fabs(v));
    constant = constant && v == double{x[0]};
  }
  // A constant observation has no deviations to correlate: 0/0, NaN.
  if (!finite || constant) return fillNaN(y, n);
  scaleInto(x, n, scaleExponent(m), z);
  double sum = 0;
  for (std::size_t k = 0; k < n; ++k) sum += z[k];
  double mean = sum / static_cast<double>(n);
  double residual = 0;  // one refinement step takes out most of the sum's rounding
  for (std::size_t k = 0; k < n; ++k) residual += z[k] - mean;
  mean += residual / static_cast<double>(n);
  for (std::size_t k = 0; k < n; ++k) z[k] -= mean;
  storeUnit(z, n, y);
}

template <class T>
void prepareCorrelation(const T* x, std::size_t n, T* y, Workspace<T>& w) {
  prepareCentred(x, n, y, w.scaled.data());
}

// Weighted cosine: coordinates times sqrt(w[k]) (in double), then unit length.
template <class T>
void prepareWeightedCosine(const T* x, std::size_t n, T* y, Workspace<T>& w, const double* rootW) {
  double* z = w.weighted.data();
  for (std::size_t k = 0; k < n; ++k) z[k] = double{x[k]} * rootW[k];
  prepareCosine(z, n, y, w.scaled.data());
}

// Weighted correlation: minus the w-weighted mean (on data scaled by a power
// of two, sums ascending), times sqrt(w[k]), then unit length. A constant
// observation, or one that is not all finite, becomes NaN.
template <class T>
void prepareWeightedCorrelation(const T* x, std::size_t n, T* y, Workspace<T>& w,
                                const double* weights, const double* rootW, double weightSum) {
  // Constant where the weights are positive is constant: the weighted
  // deviations are all zero whatever the mean rounds to.
  double m = 0;
  bool finite = true;
  bool constant = true;
  std::size_t first = n;  // the first coordinate of positive weight
  for (std::size_t k = 0; k < n; ++k) {
    const double v = x[k];
    finite = finite && std::isfinite(v);
    m = std::max(m, std::fabs(v));
    if (!(weights[k] > 0)) continue;
    if (first == n) first = k;
    constant = constant && v == double{x[first]};
  }
  if (!finite || constant) return fillNaN(y, n);
  double* z = w.weighted.data();
  scaleInto(x, n, scaleExponent(m), z);
  double sum = 0;
  for (std::size_t k = 0; k < n; ++k) sum += weights[k] * z[k];
  const double mean = sum / weightSum;
  for (std::size_t k = 0; k < n; ++k) z[k] = (z[k] - mean) * rootW[k];
  prepareCosine(z, n, y, w.scaled.data());
}

// Jensen-Shannon: each coordinate over the observation's sum, in double.
template <class T>
void prepareJensenShannon(const T* x, std::size_t n, T* y) {
  double sum = 0;
  for (std::size_t k = 0; k < n; ++k) sum += double{x[k]};
  for (std::size_t k = 0; k < n; ++k) y[k] = static_cast<T>(double{x[k]} / sum);
}

// Spearman: average ranks (1-based; tied values, +0 and -0 among them, share
// the mean of their positions), then as correlation.
template <class T>
void prepareSpearman(const T* x, std::size_t n, T* y, Workspace<T>& w) {
  for (std::size_t k = 0; k < n; ++k)
    if (std::isnan(x[k])) return fillNaN(y, n);
  std::vector<RankItem<T>>& items = w.items;
  items.resize(n);
  for (std::size_t k = 0; k < n; ++k) items[k] = {sortKey(x[k]), k};
  sortByKey(items, w.spare);
  double* rank = w.ranks.data();
  for (std::size_t first = 0; first < n;) {
    std::size_t last = first + 1;
    while (last < n && items[last].key == items[first].key) ++last;
    const double average = (static_cast<double>(first + 1) + static_cast<double>(last)) / 2;
    for (std::size_t k = first; k < last; ++k) rank[items[k].index] = average;
    first = last;
  }
  prepareCentred(rank, n, y, w.scaled.data());
}

// Per variable of the nobs x nvars data: power-of-two scale, whether it is
// constant, whether it is all finite, and its mean after scaling.
struct VariableSummary {
  std::vector<int> exponent;
  std::vector<PowerScale> scale;  // x * 2^-exponent
  std::vector<char> constant;
  std::vector<char> finite;
  std::vector<double> mean;
};

template <class T>
VariableSummary summarise(const T* x, std::size_t nobs, std::size_t nvars) {
  VariableSummary s{std::vector<int>(nvars),
                    {},
                    std::vector<char>(nvars, 1),
                    std::vector<char>(nvars, 1),
                    std::vector<double>(nvars, 0.0)};
  std::vector<double> m(nvars, 0.0);
  for (std::size_t i = 0; i < nobs; ++i) {
    const T* row = x + i * nvars;
    for (std::size_t v = 0; v < nvars; ++v) {
      const double value = row[v];
      if (!std::isfinite(value)) s.finite[v] = 0;
      if (value != double{x[v]}) s.constant[v] = 0;
      m[v] = std::max(m[v], std::fabs(value));
    }
  }
  for (std::size_t v = 0; v < nvars; ++v) {
    s.exponent[v] = scaleExponent(m[v]);
    s.scale.emplace_back(s.exponent[v]);
  }
  for (std::size_t i = 0; i < nobs; ++i)
    for (std::size_t v = 0; v < nvars; ++v) s.mean[v] += s.scale[v](double{x[i * nvars + v]});
  const double n = static_cast<double>(nobs);
  for (double& mv : s.mean) mv /= n;
  std::vector<double> residual(nvars, 0.0);
  for (std::size_t i = 0; i < nobs; ++i)
    for (std::size_t v = 0; v < nvars; ++v)
      residual[v] += s.scale[v](double{x[i * nvars + v]}) - s.mean[v];
  for (std::size_t v = 0; v < nvars; ++v) {
    s.mean[v] += residual[v] / n;
    // A constant variable's deviations must be exactly zero.
    if (s.constant[v]) s.mean[v] = std::ldexp(double{x[v]}, -s.exponent[v]);
  }
  return s;
}

template <class T>
std::vector<T> seuclideanWeights(const T* x, std::size_t nobs, std::size_t nvars,
                                 const std::vector<double>& scale) {
  std::vector<T> w(nvars);
  if (!scale.empty()) {
    if (scale.size() != nvars)
      throw Error(ErrorCode::BadShape, "seuclidean: " + str(scale.size()) + " scales given for " +
                                           str(nvars) + " variables");
    for (std::size_t v = 0; v < nvars; ++v) {
      const double s = scale[v];
      if (!(s > 0) || !std::isfinite(s))
        throw Error(ErrorCode::BadParameter, "seuclidean: scale " + str(v + 1) + " is " +
                                                 numberText(s) +
                                                 "; every scale must be positive and finite");
      w[v] = static_cast<T>(1.0 / (s * s));
    }
    return w;
  }
  if (nobs < 2) {
    fillNaN(w.data(), nvars);
    return w;
  }
  const VariableSummary sum = summarise(x, nobs, nvars);
  std::vector<double> squares(nvars, 0.0);
  for (std::size_t i = 0; i < nobs; ++i)
    for (std::size_t v = 0; v < nvars; ++v) {
      const double d = sum.scale[v](double{x[i * nvars + v]}) - sum.mean[v];
      squares[v] += d * d;
    }
  for (std::size_t v = 0; v < nvars; ++v) {
    if (!sum.finite[v]) {
      w[v] = std::numeric_limits<T>::quiet_NaN();
    } else if (sum.constant[v]) {
      w[v] = 0;
    } else {
      // 1/s^2 of the scaled deviation s, as a given scale's weight is formed,
      // so that passing s * 2^exponent as the scale reproduces these bits.
      const double deviation = std::sqrt(squares[v] / static_cast<double>(nobs - 1));
      w[v] = static_cast<T>(std::ldexp(1.0 / (deviation * deviation), -2 * sum.exponent[v]));
    }
  }
  return w;
}

using MatrixD = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic>;

// The lower Cholesky factor L of a scaled symmetric c (C = L L^T, L
// column-major, zero above the diagonal), refused when c is indefinite or
// singular to working precision. `what` names the matrix in messages; with
// `reversed`, c holds the caller's variables in reverse order.
//
// Written out rather than taken from Eigen: its factorisation and triangular
// solves reduce with vector partial sums and switch to blocked products from
// 32 variables, in an order that follows the vector width and the cache sizes
// it assumes, so two CPUs would give a covariance different factors. Here
// every element is one accumulator over ascending k, the same on every CPU.
std::vector<double> checkedCholesky(const MatrixD& c, const std::string& what, bool reversed) {
  const auto n = static_cast<std::size_t>(c.rows());
  const auto at = [&c](std::size_t i, std::size_t j) {
    return c(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
  };
  std::vector<double> l(n * n, 0.0);
  bool definite = true;
  for (std::size_t j = 0; j < n && definite; ++j) {
    double pivot = at(j, j);
    for (std::size_t k = 0; k < j; ++k) pivot -= l[j + k * n] * l[j + k * n];
    if (!(pivot > 0)) {
      definite = false;
      break;
    }
    const double diagonal = std::sqrt(pivot);
    l[j + j * n] = diagonal;
    for (std::size_t i = j + 1; i < n; ++i) {
      double s = at(i, j);  // the lower triangle is the one that is read
      for (std::size_t k = 0; k < j; ++k) s -= l[i + k * n] * l[j + k * n];
      l[i + j * n] = s / diagonal;
    }
  }
  if (!definite) {
    // Tell a singular matrix (dependent variables) from an indefinite one.
    const Eigen::SelfAdjointEigenSolver<MatrixD> eigen(c, Eigen::EigenvaluesOnly);
    const double largest = eigen.eigenvalues().cwiseAbs().maxCoeff();
    if (eigen.info() == Eigen::Success &&
        eigen.eigenvalues().minCoeff() >= -kPivotTolerance * static_cast<double>(n) * largest)
      throw Error(ErrorCode::BadParameter,
                  "mahalanobis: " + what + " is singular (its variables are linearly dependent)");
    throw Error(ErrorCode::BadParameter, "mahalanobis: " + what + " is not positive definite");
  }
  for (std::size_t k = 0; k < n; ++k) {
    const double pivot = l[k + k * n] * l[k + k * n];
    if (!(pivot > kPivotTolerance * static_cast<double>(n) * at(k, k))) {
      const auto variable = reversed ? n - k : k + 1;
      throw Error(ErrorCode::BadParameter, "mahalanobis: " + what + " is singular (variable " +
                                               str(variable) + " depends linearly on the ones " +
                                               (reversed ? "after" : "before") + " it)");
    }
  }
  return l;
}

// Column-major R^-1 for covariance = D C D, D = diag(2^e): with C = Rc^T Rc,
// R = Rc D and R^-1 = D^-1 Rc^-1. `what` names the covariance in messages.
// Rc = L^T; column j of Rc^-1 solves Rc x = e_j upwards from x_j = 1 / Rc(j, j),
// each x_r one accumulator over ascending k.
template <class T>
std::vector<T> inverseFactor(const MatrixD& c, const std::vector<int>& e, const std::string& what) {
  const auto n = static_cast<std::size_t>(c.rows());
  const std::vector<double> l = checkedCholesky(c, what, false);
  const auto rc = [&l, n](std::size_t r, std::size_t k) { return l[k + r * n]; };  // L(k, r)
  std::vector<double> x(n);
  std::vector<T> q(n * n, T{0});
  for (std::size_t col = 0; col < n; ++col) {
    x[col] = 1.0 / rc(col, col);
    for (std::size_t r = col; r-- > 0;) {
      double s = 0.0;
      for (std::size_t k = r + 1; k <= col; ++k) s -= rc(r, k) * x[k];
      x[r] = s / rc(r, r);
    }
    for (std::size_t r = 0; r <= col; ++r)
      q[r + col * n] = static_cast<T>(std::ldexp(x[r], -e[r]));
  }
  return q;
}

// Column-major upper triangular U with V = U U^T for an inverse covariance
// V = D C D: the Cholesky factor L of C with its variables reversed (P C P =
// L L^T, P the reversal) gives C = (P L P)(P L P)^T, P L P upper triangular,
// so U = D P L P. No inverse is formed.
template <class T>
std::vector<T> upperFactor(const MatrixD& c, const std::vector<int>& e) {
  const auto n = static_cast<std::size_t>(c.rows());
  const MatrixD reversed = c.reverse();
  const std::vector<double> l = checkedCholesky(reversed, "the inverse covariance", true);
  std::vector<T> q(n * n, T{0});
  for (std::size_t col = 0; col < n; ++col)
    for (std::size_t r = 0; r <= col; ++r)
      q[r + col * n] = static_cast<T>(std::ldexp(l[(n - 1 - r) + (n - 1 - col) * n], e[r]));
  return q;
}

// A caller's covariance or inverse covariance m (`name` in messages), checked
// to be finite, symmetric and of positive diagonal, as C with m = D C D,
// D = diag(2^e); C holds the mean of m's two triangles.
MatrixD scaledSymmetric(const std::vector<double>& m, std::size_t nvars, const std::string& name,
                        std::vector<int>& e) {
  const auto n = static_cast<Eigen::Index>(nvars);
  if (m.size() != nvars * nvars)
    throw Error(ErrorCode::BadShape, "mahalanobis: the " + name + " has " + str(m.size()) +
                                         " elements; " + str(nvars) + " variables need " +
                                         str(nvars) + " x " + str(nvars));
  e.assign(nvars, 0);
  for (std::size_t v = 0; v < nvars; ++v) {
    const double d = m[v * nvars + v];
    if (!(d > 0) || !std::isfinite(d))
      throw Error(ErrorCode::BadParameter, "mahalanobis: " + name + "(" + str(v + 1) + ", " +
                                               str(v + 1) + ") is " + numberText(d) +
                                               "; the diagonal of the " + name +
                                               " must be positive and finite");
    e[v] = scaleExponent(d) / 2;
  }
  MatrixD c(n, n);
  for (std::size_t i = 0; i < nvars; ++i)
    for (std::size_t j = 0; j < nvars; ++j) {
      const double a = m[i * nvars + j];
      const double b = m[j * nvars + i];
      if (!std::isfinite(a))
        throw Error(ErrorCode::BadParameter, "mahalanobis: " + name + "(" + str(i + 1) + ", " +
                                                 str(j + 1) + ") is not finite");
      // Two roots, not the root of a product: a product of diagonals near 1e300 overflows.
      const double scale = std::sqrt(m[i * nvars + i]) * std::sqrt(m[j * nvars + j]);
      if (std::fabs(a - b) > kSymmetryTolerance * scale)
        throw Error(ErrorCode::BadParameter,
                    "mahalanobis: the " + name + " is not symmetric: (" + str(i + 1) + ", " +
                        str(j + 1) + ") differs from (" + str(j + 1) + ", " + str(i + 1) + ")");
      c(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) =
          std::ldexp(a * 0.5 + b * 0.5, -e[i] - e[j]);
    }
  return c;
}

template <class T>
std::vector<T> mahalanobisFactor(const T* x, std::size_t nobs, std::size_t nvars,
                                 const Options& options) {
  const auto n = static_cast<Eigen::Index>(nvars);
  if (!options.covariance.empty() && !options.inverseCovariance.empty())
    throw Error(ErrorCode::BadParameter,
                "mahalanobis: give the covariance or its inverse, not both");
  if (!options.covariance.empty()) {
    std::vector<int> e;
    const MatrixD c = scaledSymmetric(options.covariance, nvars, "covariance", e);
    return inverseFactor<T>(c, e, "the covariance");
  }
  if (!options.inverseCovariance.empty()) {
    std::vector<int> e;
    const MatrixD c = scaledSymmetric(options.inverseCovariance, nvars, "inverse covariance", e);
    return upperFactor<T>(c, e);
  }

  if (nvars == 0) return {};  // nothing to estimate
  // Made only where it is the answer: nvars^2 elements are no small allocation
  // to make before a refusal.
  const auto nanFactor = [nvars] {
    std::vector<T> f = allocate<T>(nvars * nvars, "mahalanobis factor");
    std::fill(f.begin(), f.end(), std::numeric_limits<T>::quiet_NaN());
    return f;
  };
  if (nobs < 2) return nanFactor();
  const VariableSummary sum = summarise(x, nobs, nvars);
  for (std::size_t v = 0; v < nvars; ++v)
    if (!sum.finite[v]) return nanFactor();
  for (std::size_t v = 0; v < nvars; ++v)
    if (sum.constant[v])
      throw Error(ErrorCode::BadParameter,
                  "mahalanobis: variable " + str(v + 1) +
                      " is constant, so the sample covariance is singular; give a covariance");
  if (nobs <= nvars)
    throw Error(ErrorCode::BadParameter,
                "mahalanobis: the sample covariance of " + str(nobs) + " observations of " +
                    str(nvars) +
                    " variables is singular (it needs more observations than "
                    "variables); give a covariance");
  // C = sum of outer products of the scaled, centred observations, one
  // ascending sum per element over the rows in order: the same bits on every
  // CPU (a blocked product's order follows the cache sizes), and a sum that a
  // caller holding the rows in pieces can reproduce.
  MatrixD c = MatrixD::Zero(n, n);
  std::vector<double> d(nvars);
  for (std::size_t i = 0; i < nobs; ++i) {
    for (std::size_t v = 0; v < nvars; ++v)
      d[v] = sum.scale[v](double{x[i * nvars + v]}) - sum.mean[v];
    for (std::size_t b = 0; b < nvars; ++b)
      for (std::size_t a = b; a < nvars; ++a)
        c(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) += d[a] * d[b];
  }
  c /= static_cast<double>(nobs - 1);  // only its lower triangle is read from here on
  return inverseFactor<T>(c, sum.exponent, "the sample covariance of the data");
}

template <class T>
T minkowskiExponent(double p) {
  // Infinity never arrives here: it is chebychev (computedMetric).
  const T rounded = static_cast<T>(p);
  if (!(p > 0) || !std::isfinite(p))
    throw Error(ErrorCode::BadParameter,
                "minkowski: the exponent p must be positive (got " + numberText(p) + ")");
  if (!(rounded > 0) || !std::isfinite(rounded))
    throw Error(ErrorCode::BadParameter,
                "minkowski: the exponent " + numberText(p) + " is out of single precision's range");
  return rounded;
}

// The caller's weights, checked against the metric and nvars.
void checkWeights(const std::vector<double>& weights, Metric metric, std::size_t nvars) {
  if (weights.empty()) return;
  if (!takesWeights(metric))
    throw Error(ErrorCode::BadParameter, std::string(metricName(metric)) + " takes no weights");
  if (weights.size() != nvars)
    throw Error(ErrorCode::BadShape, std::string(metricName(metric)) + ": " + str(weights.size()) +
                                         " weights given for " + str(nvars) + " variables");
  for (std::size_t v = 0; v < nvars; ++v)
    if (!(weights[v] >= 0) || !std::isfinite(weights[v]))
      throw Error(ErrorCode::BadParameter, std::string(metricName(metric)) + ": weight " +
                                               str(v + 1) + " is " + numberText(weights[v]) +
                                               "; every weight must be non-negative and finite");
}

template <class T>
std::vector<T> jensenShannonParameter(double base) {
  if (base == 0) return {};
  if (!(base > 0) || !std::isfinite(base) || base == 1)
    throw Error(ErrorCode::BadParameter,
                "jensenshannon: the base must be positive, finite and "
                "not 1 (got " +
                    numberText(base) + ")");
  return {static_cast<T>(std::log(base))};
}

// Chebychev with weights: the variables with w[k] > 0, in order.
template <class T>
void keepWeightedVariables(const T* x, std::size_t nobs, std::size_t nvars,
                           const std::vector<double>& weights, Prepared<T>& p) {
  std::vector<std::size_t> kept;
  for (std::size_t v = 0; v < nvars; ++v)
    if (weights[v] > 0) kept.push_back(v);
  p.nvars = kept.size();
  p.data.resize(nobs * kept.size());
  for (std::size_t i = 0; i < nobs; ++i)
    for (std::size_t k = 0; k < kept.size(); ++k)
      p.data[i * kept.size() + k] = x[i * nvars + kept[k]];
}

}  // namespace

std::size_t checkShape(std::size_t size, std::size_t nobs, std::size_t nvars) {
  std::size_t n = 0;
  if (__builtin_mul_overflow(nobs, nvars, &n))
    throw Error(ErrorCode::BadShape,
                str(nobs) + " observations of " + str(nvars) + " variables overflow memory sizes");
  if (n != size)
    throw Error(ErrorCode::BadShape, "the data hold " + str(size) + " elements, but " + str(nobs) +
                                         " observations of " + str(nvars) + " variables need " +
                                         str(n));
  return n;
}

template <class T>
void prepareInto(std::span<const T> data, std::size_t nobs, std::size_t nvars, Metric metric,
                 const Options& options, bool copyPlain, Prepared<T>& prepared,
                 std::unique_ptr<T[]>* unset) {
  checkShape(data.size(), nobs, nvars);
  const T* x = data.data();
  checkWeights(options.weights, metric, nvars);  // before any costly estimate
  metric = computedMetric(metric, options);
  const kernels::MetricRow& row = rowOf(metric);
  Prepared<T> p;
  p.nobs = nobs;
  p.nvars = nvars;
  p.metric = metric;
  switch (row.param) {
    case kernels::Param::Exponent:
      p.exponent = minkowskiExponent<T>(options.exponent);
      break;
    case kernels::Param::Scales:
      p.parameter = seuclideanWeights(x, nobs, nvars, options.scale);
      break;
    case kernels::Param::Covariance:
      p.parameter = mahalanobisFactor(x, nobs, nvars, options);
      break;
    case kernels::Param::LogBase:
      p.parameter = jensenShannonParameter<T>(options.base);
      break;
    case kernels::Param::None:
      break;
  }
  const std::vector<double>& weights = options.weights;
  const bool weighted = !weights.empty();
  if (weighted && row.weights == kernels::Weights::KeptVariables) {
    keepWeightedVariables(x, nobs, nvars, weights, p);
    prepared = std::move(p);
    return;
  }
  if (weighted && row.weights == kernels::Weights::InKernel)
    p.parameter.assign(weights.begin(), weights.end());
  std::vector<double> rootW;
  double weightSum = 0;
  if (weighted) {
    for (double wv : weights) {
      rootW.push_back(std::sqrt(wv));
      weightSum += wv;
    }
  }
  if (row.prep == kernels::Prep::AsIs) {
    if (copyPlain) p.data.assign(data.begin(), data.end());
  } else {
    // Every element is written below; storage of the caller's is not
    // zero-filled first (its pages are first touched by the threads).
    T* target = nullptr;
    checkMemory(std::uint64_t{data.size()} * sizeof(T),
                "the prepared copy of " + str(nobs) + " observations");
    if (unset != nullptr) {
      unset->reset(new T[data.size()]);
      target = unset->get();
    } else {
      p.data.resize(data.size());
      target = p.data.data();
    }
    // Observations are prepared independently; on large data the threads share
    // them, since one thread here would otherwise rival the whole distance run.
    const kernels::Prep prep = row.prep;
    const std::size_t perThread =
        prep == kernels::Prep::Ranks ? kRankElementsPerThread : kPrepareElementsPerThread;
    // The cores are asked for only when the data would fill more than one thread.
    const unsigned requested = data.size() < 2 * perThread ? 1u : options.threads;
    const unsigned threads =
        threadsFor(data.size(), perThread, requested == 0 ? availableCores() : requested);
    parallelFor(nobs, threads, [&](std::size_t begin, std::size_t end) {
      Workspace<T> w(prep, nvars, weighted);
      for (std::size_t i = begin; i < end; ++i) {
        const T* a = x + i * nvars;
        T* y = target + i * nvars;
        switch (prep) {
          case kernels::Prep::UnitLength:
            if (weighted)
              prepareWeightedCosine(a, nvars, y, w, rootW.data());
            else
              prepareCosine(a, nvars, y, w.scaled.data());
            break;
          case kernels::Prep::Centred:
            if (weighted)
              prepareWeightedCorrelation(a, nvars, y, w, weights.data(), rootW.data(), weightSum);
            else
              prepareCorrelation(a, nvars, y, w);
            break;
          case kernels::Prep::Normalised:
            prepareJensenShannon(a, nvars, y);
            break;
          case kernels::Prep::Ranks:
            prepareSpearman(a, nvars, y, w);
            break;
          case kernels::Prep::AsIs:
            break;  // not reached: usesDataAsIs
        }
      }
    });
  }
  prepared = std::move(p);
}

#define PAIRDIST_PREPARE(T)                                                                       \
  template void prepareInto(std::span<const T>, std::size_t, std::size_t, Metric, const Options&, \
                            bool, Prepared<T>&, std::unique_ptr<T[]>*);
PAIRDIST_PREPARE(double)
PAIRDIST_PREPARE(float)
#undef PAIRDIST_PREPARE

}  // namespace pairdist::detail

namespace pairdist {

template <class T>
Prepared<T> prepareOf(std::span<const T> data, std::size_t nobs, std::size_t nvars, Metric metric,
                      const Options& options) {
  Prepared<T> p;
  detail::prepareInto(data, nobs, nvars, metric, options, true, p);
  return p;
}

Prepared<double> prepare(std::span<const double> data, std::size_t nobs, std::size_t nvars,
                         Metric metric, const Options& options) {
  return prepareOf(data, nobs, nvars, metric, options);
}
Prepared<float> prepare(std::span<const float> data, std::size_t nobs, std::size_t nvars,
                        Metric metric, const Options& options) {
  return prepareOf(data, nobs, nvars, metric, options);
}

}  // namespace pairdist
