// Every metric as the kernel tests drive it: the range form with its parameter
// (and, for the NaN-guarded metrics, markers filled from the data) captured,
// the whole-matrix form where it needs no host, and the reference pair loop;
// and a way to run a test on every instruction-set path the kernels have.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "isa.h"
#include "kernels.h"
#include "metric_table.h"
#include "reference.h"
#include "whole_matrix.h"

namespace kernel_tests {

/// Runs body once on every instruction-set path this CPU can run, then puts
/// back the path that was active.
template <class Body>
void onEveryPath(Body&& body) {
  const kernels::Isa active = kernels::activeIsa();
  for (kernels::Isa isa : kernels::supportedIsas()) {
    ASSERT_TRUE(kernels::forceIsa(isa));
    SCOPED_TRACE(std::string("path ") + kernels::isaName(isa));
    body();
  }
  kernels::forceIsa(active);
}

/// A range kernel as the library runs it: the metric table row's column, on
/// the active path (its vector form where it has one, else the scalar loop).
template <class T>
void tableRows(kernels::MetricId id, const kernels::RowsCall<T>& c) {
  kernels::formsOf<T>(kernels::metricRow(id)).runRows(c);
}
template <class T>
void tableCross(kernels::MetricId id, const kernels::CrossCall<T>& c) {
  kernels::formsOf<T>(kernels::metricRow(id)).runCross(c);
}

template <class T>
using RowsKernel = std::function<void(const T* x, std::size_t nobs, std::size_t nvars,
                                      kernels::RowRange rows, T* out)>;
template <class T>
using WholeKernel =
    std::function<void(const T* x, std::uint32_t nobs, std::uint32_t nvars, T* out)>;
template <class T>
using PairReference = std::function<T(const T* a, const T* b, std::size_t nvars)>;

template <class T>
struct Metric {
  RowsKernel<T> rows;
  WholeKernel<T> whole;  // empty for the NaN-guarded metrics: their whole form needs the host
  PairReference<T> pair;
  // Only the NaN-guarded metrics define which NaN a pair gets (a marker or the
  // Jaccard constant). Elsewhere a NaN comes out of arithmetic on NaNs, whose
  // payload IEEE 754 leaves to the operand order the compiler picked.
  bool nanBitsDefined = false;
};

template <class T>
Metric<T> euclidean() {
  return {[](const T* x, std::size_t n, std::size_t v, kernels::RowRange r, T* o) {
            tableRows<T>(kernels::MetricId::Euclidean,
                         {.x = x, .nobs = n, .nvars = v, .rows = r, .out = o});
          },
          [](const T* x, std::uint32_t n, std::uint32_t v, T* o) {
            kernels::distEuclidean(x, n, v, o);
          },
          [](const T* a, const T* b, std::size_t v) { return reference::euclidean(a, b, v); }};
}

/// weights may hold more than nvars elements; the kernel must ignore the rest.
template <class T>
Metric<T> seuclidean(std::vector<T> weights) {
  auto w = std::make_shared<const std::vector<T>>(std::move(weights));
  return {[w](const T* x, std::size_t n, std::size_t v, kernels::RowRange r, T* o) {
            tableRows<T>(kernels::MetricId::SEuclidean,
                         {.x = x, .nobs = n, .nvars = v, .param = w->data(), .rows = r, .out = o});
          },
          [w](const T* x, std::uint32_t n, std::uint32_t v, T* o) {
            kernels::distSEuclidean(x, n, v, w->data(), o);
          },
          [w](const T* a, const T* b, std::size_t v) {
            return reference::seuclidean(a, b, v, w->data());
          }};
}

template <class T>
Metric<T> cityblock() {
  return {[](const T* x, std::size_t n, std::size_t v, kernels::RowRange r, T* o) {
            tableRows<T>(kernels::MetricId::Cityblock,
                         {.x = x, .nobs = n, .nvars = v, .rows = r, .out = o});
          },
          [](const T* x, std::uint32_t n, std::uint32_t v, T* o) {
            kernels::distCityblock(x, n, v, o);
          },
          [](const T* a, const T* b, std::size_t v) { return reference::cityblock(a, b, v); }};
}

template <class T>
Metric<T> minkowski(T p) {
  return {[p](const T* x, std::size_t n, std::size_t v, kernels::RowRange r, T* o) {
            tableRows<T>(kernels::MetricId::Minkowski,
                         {.x = x, .nobs = n, .nvars = v, .exponent = p, .rows = r, .out = o});
          },
          [p](const T* x, std::uint32_t n, std::uint32_t v, T* o) {
            kernels::distMinkowski(x, n, v, p, o);
          },
          [p](const T* a, const T* b, std::size_t v) { return reference::minkowski(a, b, v, p); }};
}

template <class T>
Metric<T> oneMinusDot() {
  return {[](const T* x, std::size_t n, std::size_t v, kernels::RowRange r, T* o) {
            tableRows<T>(kernels::MetricId::Cosine,
                         {.x = x, .nobs = n, .nvars = v, .rows = r, .out = o});
          },
          [](const T* x, std::uint32_t n, std::uint32_t v, T* o) {
            kernels::distOneMinusDot(x, n, v, o);
          },
          [](const T* a, const T* b, std::size_t v) { return reference::oneMinusDot(a, b, v); }};
}

/// factor: nvars x nvars column-major; the kernel reads only its upper triangle.
template <class T>
Metric<T> mahalanobis(std::vector<T> factor) {
  auto q = std::make_shared<const std::vector<T>>(std::move(factor));
  return {[q](const T* x, std::size_t n, std::size_t v, kernels::RowRange r, T* o) {
            std::vector<T> scratch(kernels::mahalanobisScratchSize(v));
            tableRows<T>(kernels::MetricId::Mahalanobis, {.x = x,
                                                          .nobs = n,
                                                          .nvars = v,
                                                          .param = q->data(),
                                                          .scratch = scratch.data(),
                                                          .rows = r,
                                                          .out = o});
          },
          [q](const T* x, std::uint32_t n, std::uint32_t v, T* o) {
            kernels::distMahalanobis(x, n, v, q->data(), o);
          },
          [q](const T* a, const T* b, std::size_t v) {
            return reference::mahalanobis(a, b, v, q->data());
          }};
}

// The range forms of the NaN-guarded metrics take markers of every observation,
// whatever rows they compute.
#define KERNEL_TESTS_GUARDED(Name, Id, ReferenceName)                                            \
  template <class T>                                                                             \
  Metric<T> Name() {                                                                             \
    return {                                                                                     \
        [](const T* x, std::size_t n, std::size_t v, kernels::RowRange r, T* o) {                \
          std::vector<T> markers(n);                                                             \
          kernels::fillNaNMarkers(x, n, v, markers.data());                                      \
          tableRows<T>(                                                                          \
              kernels::MetricId::Id,                                                             \
              {.x = x, .nobs = n, .nvars = v, .markers = markers.data(), .rows = r, .out = o});  \
        },                                                                                       \
        {},                                                                                      \
        [](const T* a, const T* b, std::size_t v) { return reference::ReferenceName(a, b, v); }, \
        true};                                                                                   \
  }
KERNEL_TESTS_GUARDED(hamming, Hamming, hamming)
KERNEL_TESTS_GUARDED(jaccard, Jaccard, jaccard)
KERNEL_TESTS_GUARDED(chebychev, Chebychev, chebychev)
#undef KERNEL_TESTS_GUARDED

/// The metrics the random-data tests run, each with a parameter drawn for nvars.
inline const std::vector<std::string> kMetricNames = {
    "euclidean",         "seuclidean",    "seuclideanOddWeights", "cityblock",     "minkowskiP1",
    "minkowskiP2",       "minkowskiP3",   "minkowskiHalf",        "minkowskiP1_7", "minkowskiInf",
    "minkowskiNegative", "minkowskiZero", "oneMinusDot",          "hamming",       "jaccard",
    "chebychev",         "mahalanobis"};

template <class T>
Metric<T> makeMetric(const std::string& name, std::size_t nvars, std::uint32_t seed) {
  const T inf = std::numeric_limits<T>::infinity();
  const T nan = std::numeric_limits<T>::quiet_NaN();
  if (name == "euclidean") return euclidean<T>();
  if (name == "seuclidean" || name == "seuclideanOddWeights") {
    // Three NaNs past the end catch a kernel that reads more than nvars weights.
    std::vector<T> w = reference::randomData<T>(nvars, seed, name == "seuclidean" ? 0.0 : 0.3);
    if (name == "seuclidean")
      for (T& e : w) e = std::fabs(e);
    w.insert(w.end(), 3, nan);
    return seuclidean<T>(std::move(w));
  }
  if (name == "cityblock") return cityblock<T>();
  if (name == "minkowskiP1") return minkowski<T>(1);
  if (name == "minkowskiP2") return minkowski<T>(2);
  if (name == "minkowskiP3") return minkowski<T>(3);
  if (name == "minkowskiHalf") return minkowski<T>(0.5);
  if (name == "minkowskiP1_7") return minkowski<T>(static_cast<T>(1.7));
  if (name == "minkowskiInf") return minkowski<T>(inf);
  if (name == "minkowskiNegative") return minkowski<T>(static_cast<T>(-1.5));
  if (name == "minkowskiZero") return minkowski<T>(0);
  if (name == "oneMinusDot") return oneMinusDot<T>();
  if (name == "hamming") return hamming<T>();
  if (name == "jaccard") return jaccard<T>();
  if (name == "chebychev") return chebychev<T>();
  if (name == "mahalanobis") {
    // A random upper triangle; below the diagonal NaN and a huge value, which
    // would show in every result if the kernel read them.
    std::vector<T> q = reference::randomData<T>(nvars * nvars, seed);
    for (std::size_t c = 0; c < nvars; ++c)
      for (std::size_t r = c + 1; r < nvars; ++r)
        q[r + c * nvars] = (r + c) % 2 ? nan : static_cast<T>(1e30);
    return mahalanobis<T>(std::move(q));
  }
  ADD_FAILURE() << "unknown metric " << name;
  return euclidean<T>();
}

/// The reference condensed vector of the metric over the nobs observations of x.
template <class T>
std::vector<T> expected(const std::vector<T>& x, std::size_t nobs, std::size_t nvars,
                        const Metric<T>& metric) {
  return reference::condensed(x, nobs, nvars,
                              [&](const T* a, const T* b) { return metric.pair(a, b, nvars); });
}

/// Observations from reference::randomData, with about a third of the
/// coordinates copied from an earlier observation, so that equal coordinates
/// (equal infinities, +0 against -0, repeated NaNs) occur in many pairs.
template <class T>
std::vector<T> observationData(std::size_t nobs, std::size_t nvars, std::uint32_t seed,
                               double specialShare) {
  std::vector<T> x = reference::randomData<T>(nobs * nvars, seed, specialShare);
  std::mt19937 rng(seed ^ 0x5bd1e995u);
  for (std::size_t j = 1; j < nobs; ++j)
    for (std::size_t k = 0; k < nvars; ++k)
      if (rng() % 3 == 0) x[j * nvars + k] = x[(rng() % j) * nvars + k];
  return x;
}

// Quiet NaNs of distinct payloads and both signs, so that the marker's bits
// show which NaN of an observation it kept.
template <class T>
std::vector<T> dataWithPayloadNaNs(std::size_t nobs, std::size_t nvars, std::uint32_t seed) {
  std::vector<T> x = reference::randomData<T>(nobs * nvars, seed, 0.3);
  std::uint32_t payload = 1;
  for (T& e : x) {
    if (!std::isnan(e)) continue;
    ++payload;
    if constexpr (sizeof(T) == 8)
      e = std::bit_cast<T>(std::uint64_t{0x7FF8000000000000} | payload |
                           (std::uint64_t{payload % 2} << 63));
    else
      e = std::bit_cast<T>(std::uint32_t{0x7FC00000} | (payload & 0x3FFFFF) |
                           (std::uint32_t{payload % 2} << 31));
  }
  return x;
}

template <class T>
using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;

template <class T>
std::string hexBits(T v) {
  std::ostringstream s;
  s << v << " (0x" << std::hex << std::setw(sizeof(T) * 2) << std::setfill('0')
    << std::bit_cast<Bits<T>>(v) << ")";
  return s.str();
}

/// A bit pattern no kernel produces: a NaN with a payload of its own.
template <class T>
T sentinel() {
  if constexpr (sizeof(T) == 8)
    return std::bit_cast<T>(std::uint64_t{0x7FF4DEADBEEF0001});
  else
    return std::bit_cast<T>(std::uint32_t{0x7FA0BEEF});
}

template <class T>
bool sameValue(T got, T want, bool nanBitsDefined) {
  if (!nanBitsDefined && std::isnan(got) && std::isnan(want)) return true;
  return std::bit_cast<Bits<T>>(got) == std::bit_cast<Bits<T>>(want);
}

/// Equal bit for bit, element by element; NaN against NaN passes when the
/// metric leaves the NaN's bits open.
template <class T>
::testing::AssertionResult sameResults(const std::vector<T>& got, const std::vector<T>& want,
                                       bool nanBitsDefined = true) {
  if (nanBitsDefined && reference::sameBits(got, want)) return ::testing::AssertionSuccess();
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << "size " << got.size() << ", expected " << want.size();
  for (std::size_t i = 0; i < got.size(); ++i)
    if (!sameValue(got[i], want[i], nanBitsDefined))
      return ::testing::AssertionFailure()
             << "element " << i << ": " << hexBits(got[i]) << ", expected " << hexBits(want[i]);
  return ::testing::AssertionSuccess();
}

/// An output of n elements with sentinel-filled guards on both sides.
template <class T>
class GuardedOutput {
 public:
  static constexpr std::size_t kGuard = 3;
  explicit GuardedOutput(std::size_t n) : buffer_(n + 2 * kGuard, sentinel<T>()) {}
  T* data() { return buffer_.data() + kGuard; }
  std::vector<T> values() const {
    return std::vector<T>(buffer_.begin() + kGuard, buffer_.end() - kGuard);
  }
  /// Whether element i (counted from data()) still holds the sentinel.
  bool untouched(std::size_t i) const { return isSentinel(kGuard + i); }
  bool guardsIntact() const {
    for (std::size_t g = 0; g < kGuard; ++g)
      if (!isSentinel(g) || !isSentinel(buffer_.size() - 1 - g)) return false;
    return true;
  }

 private:
  bool isSentinel(std::size_t raw) const {
    return std::bit_cast<Bits<T>>(buffer_[raw]) == std::bit_cast<Bits<T>>(sentinel<T>());
  }
  std::vector<T> buffer_;
};

/// The metric on the one pair (a, b): two observations of a.size() coordinates.
template <class T>
T onePair(const Metric<T>& metric, const std::vector<T>& a, const std::vector<T>& b) {
  std::vector<T> x(a);
  x.insert(x.end(), b.begin(), b.end());
  GuardedOutput<T> out(1);
  metric.rows(x.data(), 2, a.size(), kernels::RowRange{0, 2}, out.data());
  EXPECT_TRUE(out.guardsIntact());
  return out.values()[0];
}

}  // namespace kernel_tests
