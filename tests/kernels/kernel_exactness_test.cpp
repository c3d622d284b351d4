// Every kernel against the plain reference loops on random data, bit for bit:
// both precisions, nvars around the unroll width and beyond, few and several
// observations, with and without NaN, infinities, signed zeros and subnormals.
// The range form must give the whole vector's bits over any split of the rows
// and write nothing outside its own range.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernels.h"
#include "metric_catalogue.h"
#include "reference.h"

namespace {

using kernel_tests::GuardedOutput;
using kernel_tests::Metric;
using kernel_tests::makeMetric;
using kernel_tests::observationData;
using kernel_tests::sameResults;
using kernel_tests::sameValue;
using kernels::RowRange;

constexpr std::size_t kNvars[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 33};
// Zero and one observation have no pairs and test the empty output, two have exactly one, and 20
// have 190.
constexpr std::size_t kNobs[] = {0, 1, 2, 3, 7, 20};
constexpr double kSpecialShares[] = {0.0, 0.15};

// Derives the seed from the shape, so a failing case can be repeated. For nobs 2, nvars 3 and
// share 0.15 it is 15838 + 314187 + 1 = 330026. The size of a positive share does not matter, only
// that it is above zero.
std::uint32_t seedFor(std::size_t nobs, std::size_t nvars, double share) {
  return static_cast<std::uint32_t>(nobs * 7919 + nvars * 104729 + (share > 0 ? 1 : 0));
}

std::string where(std::size_t nobs, std::size_t nvars, double share) {
  return "nobs " + std::to_string(nobs) + ", nvars " + std::to_string(nvars) +
         (share > 0 ? ", with specials" : ", finite");
}

// The assertions return from this function at the first mismatch, which ends the metric's
// remaining shapes in this precision and on this path; the caller then goes on with the next.
template <class T>
void checkAgainstReference(const std::string& name) {
  for (double share : kSpecialShares)
    for (std::size_t nvars : kNvars)
      for (std::size_t nobs : kNobs) {
        SCOPED_TRACE(where(nobs, nvars, share));
        const std::uint32_t seed = seedFor(nobs, nvars, share);
        const Metric<T> metric = makeMetric<T>(name, nvars, seed);
        // Uses the seed after the parameter's, so weights or factor and observations are not drawn
        // from the same sequence.
        const std::vector<T> x = observationData<T>(nobs, nvars, seed + 1, share);
        // Computed through the metric's own pair function, which shares the captured parameter
        // with the kernel forms.
        const std::vector<T> want = kernel_tests::expected(x, nobs, nvars, metric);

        GuardedOutput<T> rows(want.size());
        metric.rows(x.data(), nobs, nvars, RowRange{0, nobs}, rows.data());
        ASSERT_TRUE(rows.guardsIntact()) << "range form wrote outside the output";
        ASSERT_TRUE(sameResults(rows.values(), want, metric.nanBitsDefined)) << "range form";

        // Calling an empty std::function throws, so metrics without a whole form stop at the range
        // check.
        if (metric.whole) {
          GuardedOutput<T> whole(want.size());
          metric.whole(x.data(), static_cast<std::uint32_t>(nobs),
                       static_cast<std::uint32_t>(nvars), whole.data());
          ASSERT_TRUE(whole.guardsIntact()) << "whole form wrote outside the output";
          ASSERT_TRUE(sameResults(whole.values(), want, metric.nanBitsDefined)) << "whole form";
        }
      }
}

// Runs the three ranges [0, a), [a, b), [b, nobs) for every a <= b, each alone
// into a fresh output and all three into one.
template <class T>
void checkRowSplits(const std::string& name) {
  // Kept to small shapes because the splits grow quadratically: 12 observations already give 13 *
  // 14 / 2 = 91 choices of a and b.
  for (std::size_t nvars : {0, 3, 5, 9})
    for (std::size_t nobs : {0, 1, 2, 7, 12}) {
      SCOPED_TRACE(where(nobs, nvars, 0.15));
      const std::uint32_t seed = seedFor(nobs, nvars, 0.15);
      const Metric<T> metric = makeMetric<T>(name, nvars, seed);
      const std::vector<T> x = observationData<T>(nobs, nvars, seed + 1, 0.15);
      const std::vector<T> want = kernel_tests::expected(x, nobs, nvars, metric);

      for (std::size_t a = 0; a <= nobs; ++a)
        for (std::size_t b = a; b <= nobs; ++b) {
          SCOPED_TRACE("split at " + std::to_string(a) + ", " + std::to_string(b));
          GuardedOutput<T> combined(want.size());
          for (RowRange part : {RowRange{0, a}, RowRange{a, b}, RowRange{b, nobs}}) {
            // Fresh for each part, so its sentinels show what this part alone wrote, while the
            // combined output collects all three.
            GuardedOutput<T> alone(want.size());
            metric.rows(x.data(), nobs, nvars, part, alone.data());
            metric.rows(x.data(), nobs, nvars, part, combined.data());
            ASSERT_TRUE(alone.guardsIntact());
            // The first and one-past-last elements owned by the part. With 7 observations, rows 0
            // and 1 have 6 and 5 pairs, so rows [2, 4) own elements 11 to 17.
            const std::size_t first = kernels::condensedOffset(nobs, part.begin);
            const std::size_t last = kernels::condensedOffset(nobs, part.end);
            const std::vector<T> got = alone.values();
            for (std::size_t i = 0; i < want.size(); ++i) {
              if (i < first || i >= last) {
                ASSERT_TRUE(alone.untouched(i)) << "rows [" << part.begin << ", " << part.end
                                                << ") wrote element " << i;
              } else {
                // Checked before the value, so a skipped element is reported as unwritten and not
                // as a wrong NaN.
                ASSERT_FALSE(alone.untouched(i)) << "element " << i << " not written";
                ASSERT_TRUE(sameValue(got[i], want[i], metric.nanBitsDefined))
                    << "element " << i << ": " << kernel_tests::hexBits(got[i]) << ", expected "
                    << kernel_tests::hexBits(want[i]);
              }
            }
          }
          ASSERT_TRUE(combined.guardsIntact());
          // Shows that a later part did not disturb what an earlier one had written.
          ASSERT_TRUE(sameResults(combined.values(), want, metric.nanBitsDefined));
        }
    }
}

// The parameter is a metric name from the catalogue, resolved by makeMetric once the precision is
// known.
class KernelExactness : public ::testing::TestWithParam<std::string> {};

TEST_P(KernelExactness, MatchesReferenceOnRandomData) {
  kernel_tests::onEveryPath([&] {
    {
      // The braces end this trace before the float run begins, so a failure carries one precision
      // label.
      SCOPED_TRACE("double");
      checkAgainstReference<double>(GetParam());
    }
    {
      SCOPED_TRACE("float");
      checkAgainstReference<float>(GetParam());
    }
  });
}

TEST_P(KernelExactness, AnySplitOfRowsGivesTheWholeBits) {
  kernel_tests::onEveryPath([&] {
    {
      SCOPED_TRACE("double");
      checkRowSplits<double>(GetParam());
    }
    {
      SCOPED_TRACE("float");
      checkRowSplits<float>(GetParam());
    }
  });
}

// The metric name becomes the test's suffix, so it must be unique and consist of letters, digits
// and underscores, as in minkowskiP1_7.
INSTANTIATE_TEST_SUITE_P(AllMetrics, KernelExactness,
                         ::testing::ValuesIn(kernel_tests::kMetricNames),
                         [](const auto& test) { return test.param; });

template <class T>
void checkMarkers() {
  for (std::size_t nvars : kNvars)
    for (std::size_t nobs : {0, 1, 7, 20}) {
      // Here 0.3 only labels the case and feeds the seed; the data function sets its own share of
      // specials.
      SCOPED_TRACE(where(nobs, nvars, 0.3));
      const std::vector<T> x =
          kernel_tests::dataWithPayloadNaNs<T>(nobs, nvars, seedFor(nobs, nvars, 0.3));
      std::vector<T> markers(nobs, T{0});
      kernels::fillNaNMarkers(x.data(), nobs, nvars, markers.data());
      std::vector<T> want;
      for (std::size_t j = 0; j < nobs; ++j)
        want.push_back(reference::marker(x.data() + j * nvars, nvars));
      // With the default flag NaNs are compared bit for bit, so a marker with the wrong payload or
      // sign fails.
      ASSERT_TRUE(sameResults(markers, want));
    }
}

TEST(NaNMarkers, KeepTheNaNOfTheHighestCoordinate) {
  kernel_tests::onEveryPath([&] {
    {
      SCOPED_TRACE("double");
      checkMarkers<double>();
    }
    {
      SCOPED_TRACE("float");
      checkMarkers<float>();
    }
  });
}

}  // namespace
