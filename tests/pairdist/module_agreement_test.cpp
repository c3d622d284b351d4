// The library and the module (through the host) give identical bits on the same
// prepared inputs, every metric, both precisions. The module's nvars x nobs
// column-major matrix is the library's row-major nobs x nvars data as it stands.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "metric_facts.h"
#include "module_call.h"
#include "pairdist/pairdist.h"
#include "reference.h"

namespace {

using pairdist::Metric;

struct Case {
  Metric metric;
  const char* selector;
};

const Case kCases[] = {
    {Metric::Euclidean, "euc"},   {Metric::SEuclidean, "seu"}, {Metric::Cityblock, "cit"},
    {Metric::Minkowski, "min"},   {Metric::Cosine, "cos"},     {Metric::Correlation, "cor"},
    {Metric::Spearman, "spe"},    {Metric::Hamming, "ham"},    {Metric::Jaccard, "jac"},
    {Metric::Chebychev, "che"},   {Metric::Mahalanobis, "mah"},
};

template <class T>
std::vector<T> throughModule(const pairdist::Prepared<T>& p, const char* selector,
                             double exponent) {
  const auto nobs = static_cast<zuSize>(p.nobs);
  const auto nvars = static_cast<zuSize>(p.nvars);
  zuhost::Array parameter;
  if (p.metric == Metric::Minkowski) {
    const double e[1] = {exponent};  // the module rounds it to the data's precision
    parameter = zuhost::makeMatrix<double>(zuDOUBLE_CLASS, 1, 1, std::span<const double>(e));
  } else if (p.metric == Metric::SEuclidean) {
    parameter = zuhost::makeMatrix<T>(testing_host::classOf<T>(), nvars, 1,
                                      std::span<const T>(p.parameter));
  } else if (p.metric == Metric::Mahalanobis) {
    parameter = zuhost::makeMatrix<T>(testing_host::classOf<T>(), nvars, nvars,
                                      std::span<const T>(p.parameter));
  }
  return testing_host::distances(p.data, nobs, nvars, selector, parameter.get());
}

template <class T>
void expectLibraryEqualsModule() {
  for (std::size_t nvars : {1u, 3u, 4u, 5u, 8u, 9u}) {
    const std::size_t nobs = 31;
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.selector) + " nvars " + std::to_string(nvars));
      // Specials only where the metric defines its NaN's bits (see the kernel
      // tests); the others get finite values only.
      const bool guarded = metric_facts::nanGuarded(c.metric);
      const auto x = reference::randomData<T>(nobs * nvars, static_cast<std::uint32_t>(nvars * 13),
                                              guarded ? 0.1 : 0.0);
      pairdist::Options o;
      o.exponent = 2.75;
      const auto prepared = pairdist::prepare(std::span<const T>(x), nobs, nvars, c.metric, o);
      std::vector<T> library(pairdist::pairCount(nobs));
      pairdist::compute(prepared, std::span<T>(library), 3);
      const std::vector<T> module = throughModule(prepared, c.selector, o.exponent);
      EXPECT_TRUE(reference::sameBits(library, module));
      // And pdist, which skips the copy for unprepared metrics, agrees too.
      EXPECT_TRUE(reference::sameBits(
          pairdist::pdist(std::span<const T>(x), nobs, nvars, c.metric, o), module));
    }
  }
}

TEST(LibraryAndModule, IdenticalBitsForEveryMetricDouble) { expectLibraryEqualsModule<double>(); }
TEST(LibraryAndModule, IdenticalBitsForEveryMetricSingle) { expectLibraryEqualsModule<float>(); }

}  // namespace
