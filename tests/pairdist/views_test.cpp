// Matrix views: every layout of the same matrix gives the row-major bits; a
// MetricSpec and an Execution compute what the matching Options do.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "pairdist/pairdist.h"
#include "reference.h"

namespace {

using pairdist::MatrixView;
using pairdist::Metric;

// Lays one matrix out in several ways and takes the row-major span call as the expected result for
// pdist, cdist, knn and radius. Bits are compared, so a view may not change even the order in
// which terms are added.
template <class T>
void expectEveryLayoutGivesTheRowMajorBits() {
  const std::size_t nobs = 37;
  const std::size_t nvars = 6;
  const auto x = reference::randomData<T>(nobs * nvars, 11, 0.05);
  // The same matrix column-major, and as every other row of a twice-as-tall,
  // column-reversed buffer.
  std::vector<T> columns(nobs * nvars);
  // The rows in between stay zero, so a view that ignored its row stride would read zeros and give
  // other distances.
  std::vector<T> spread(2 * nobs * nvars);
  for (std::size_t i = 0; i < nobs; ++i)
    for (std::size_t k = 0; k < nvars; ++k) {
      columns[k * nobs + i] = x[i * nvars + k];
      // With 6 variables, row i starts at 12 * i and variable k sits at offset 5 - k: row 1,
      // variable 0 is element 17.
      spread[2 * i * nvars + (nvars - 1 - k)] = x[i * nvars + k];
    }
  // The second view points at the last element of its first row and steps 12 forward per row and 1
  // back per variable, so element (1, 0) is 5 + 12 = 17, where the loop above put it.
  const MatrixView<T> views[] = {
      MatrixView<T>::columnMajor(columns.data(), nobs, nvars),
      {spread.data() + (nvars - 1), nobs, nvars, static_cast<std::ptrdiff_t>(2 * nvars), -1},
  };
  for (Metric m : {Metric::Euclidean, Metric::Cityblock, Metric::Correlation, Metric::Hamming,
                   Metric::Chebychev, Metric::SEuclidean}) {
    SCOPED_TRACE(pairdist::metricName(m));
    const auto expected = pairdist::pdist(std::span<const T>(x), nobs, nvars, m);
    EXPECT_TRUE(reference::sameBits(
        pairdist::pdist(MatrixView<T>::rowMajor(x.data(), nobs, nvars), m), expected));
    for (const auto& v : views) {
      EXPECT_TRUE(reference::sameBits(pairdist::pdist(v, m), expected));
      // The form that fills a caller's buffer is checked apart from the one that returns a vector.
      std::vector<T> out(expected.size());
      pairdist::pdist(v, m, {}, std::span<T>(out));
      EXPECT_TRUE(reference::sameBits(out, expected));
    }
    // Cross distances of the first 10 rows against the rest, each set in its
    // own layout.
    const std::span<const T> rows(x);
    const auto cross =
        pairdist::cdist(rows.first(10 * nvars), 10, rows.subspan(10 * nvars), nobs - 10, nvars, m);
    // Advancing the pointer by 10 row strides, 120 elements, makes old row 10 the new row 0. The
    // row count must shrink to 27 with it, or the view would run past the buffer.
    MatrixView<T> tail = views[1];
    tail.data += 10 * tail.rowStride;
    tail.rows = nobs - 10;
    // A packed copy of the first 10 rows, so its variables lie 10 elements apart, not 37 as in the
    // full column-major buffer.
    std::vector<T> headColumns(10 * nvars);
    for (std::size_t i = 0; i < 10; ++i)
      for (std::size_t k = 0; k < nvars; ++k) headColumns[k * 10 + i] = x[i * nvars + k];
    const auto head = MatrixView<T>::columnMajor(headColumns.data(), 10, nvars);
    // The two sets differ in layout within one call: the head is column-major, the tail has spaced
    // rows and reversed columns.
    EXPECT_TRUE(reference::sameBits(pairdist::cdist(head, tail, m), cross));
    // Neighbours and radius read the views in place too, with the span forms' bits.
    const auto k = pairdist::knn(rows, nobs, nvars, 4, m);
    for (const auto& v : views) {
      const auto kv = pairdist::knn(v, 4, m);
      EXPECT_TRUE(reference::sameBits(kv.distances, k.distances));
      // Indices are compared too, because equal distances alone would not show a tie resolved to
      // another neighbour.
      EXPECT_EQ(kv.indices, k.indices);
    }
    // Here the 10 head rows are matched against the 27 tail rows, so the indices count within the
    // tail.
    const auto k2 = pairdist::knn(rows.first(10 * nvars), 10, rows.subspan(10 * nvars), nobs - 10,
                                  nvars, 3, m);
    const auto kv2 = pairdist::knn(head, tail, 3, m);
    EXPECT_TRUE(reference::sameBits(kv2.distances, k2.distances));
    EXPECT_EQ(kv2.indices, k2.indices);
    // NaN is left out because nth_element needs a strict weak order, which NaN breaks.
    std::vector<double> finite;
    for (T d : expected)
      if (std::isfinite(d)) finite.push_back(static_cast<double>(d));
    // Puts the middle value in its place without a full sort. With no finite distance, all three
    // iterators are equal and the call does nothing.
    std::nth_element(finite.begin(), finite.begin() + finite.size() / 2, finite.end());
    // About half the pairs within (none where every distance is NaN).
    const double r = finite.empty() ? 0.0 : finite[finite.size() / 2];
    // The radius is itself one of the distances, so at least one pair lies exactly on the limit,
    // and both forms must decide it alike.
    const auto within = pairdist::radius(rows, nobs, nvars, r, m);
    const auto withinView = pairdist::radius(views[0], r, m);
    EXPECT_EQ(withinView.i, within.i);
    EXPECT_EQ(withinView.j, within.j);
    EXPECT_TRUE(reference::sameBits(withinView.distances, within.distances));
    const auto crossWithin = pairdist::radius(head, tail, r, m);
    const auto crossSpan = pairdist::radius(rows.first(10 * nvars), 10, rows.subspan(10 * nvars),
                                            nobs - 10, nvars, r, m);
    EXPECT_EQ(crossWithin.i, crossSpan.i);
    EXPECT_EQ(crossWithin.j, crossSpan.j);
  }
}

TEST(MatrixViews, EveryLayoutGivesTheRowMajorBitsDouble) {
  expectEveryLayoutGivesTheRowMajorBits<double>();
}
TEST(MatrixViews, EveryLayoutGivesTheRowMajorBitsSingle) {
  expectEveryLayoutGivesTheRowMajorBits<float>();
}

TEST(MatrixViews, RefusalsLeaveTheBufferUntouched) {
  const std::vector<double> x{1, 2, 3, 4, 5, 6};
  // No distance is negative, so -1 marks an element that was never written.
  std::vector<double> out(3, -1.0);
  // The shape is valid and the buffer holds the 3 pairs that 3 rows make, which leaves the null
  // data as the only reason to refuse.
  const MatrixView<double> noData{nullptr, 3, 2, 1, 3};
  EXPECT_THROW(pairdist::pdist(noData, Metric::Euclidean, {}, std::span<double>(out)),
               pairdist::Error);
  // One element short of the 3 pairs.
  std::vector<double> small(2, -1.0);
  EXPECT_THROW(pairdist::pdist(MatrixView<double>::columnMajor(x.data(), 3, 2), Metric::Euclidean,
                               {}, std::span<double>(small)),
               pairdist::Error);
  // Both refusals must come before the first write, so a caller's buffer is never left half
  // filled.
  EXPECT_EQ(out, std::vector<double>(3, -1.0));
  EXPECT_EQ(small, std::vector<double>(2, -1.0));
}

// Each MetricSpec against the Options it stands for, on a column-major view, pdist
// and cdist (into a buffer whose gaps between rows must stay untouched).
TEST(MetricSpecs, ComputeWhatTheirOptionsCompute) {
  using pairdist::MetricSpec;
  const std::size_t nobs = 29;
  const std::size_t nvars = 5;
  auto x = reference::randomData<double>(nobs * nvars, 5);
  for (double& v : x) v = std::fabs(v) + 0.5;  // jensenshannon wants non-negative data
  std::vector<double> columns(nobs * nvars);
  for (std::size_t i = 0; i < nobs; ++i)
    for (std::size_t k = 0; k < nvars; ++k) columns[k * nobs + i] = x[i * nvars + k];
  const auto view = MatrixView<double>::columnMajor(columns.data(), nobs, nvars);
  const std::vector<double> scale{0.5, 1, 2, 3, 4};
  const std::vector<double> weights{1, 0, 2, 0.5, 3};
  // The covariance is diagonal, 1 to 5, so its inverse is simply the reciprocals and can be
  // written down without a solver.
  std::vector<double> cov(nvars * nvars, 0.0);
  std::vector<double> inverse(nvars * nvars, 0.0);
  for (std::size_t k = 0; k < nvars; ++k) {
    cov[k * nvars + k] = static_cast<double>(k + 1);
    inverse[k * nvars + k] = 1.0 / static_cast<double>(k + 1);
  }
  // Each Options differs from the default in the one field set below, so a mismatch points to a
  // single parameter.
  pairdist::Options p3, scaled, covariance, inverted, base2, weighted;
  p3.exponent = 3;
  scaled.scale = scale;
  covariance.covariance = cov;
  inverted.inverseCovariance = inverse;
  base2.base = 2;
  weighted.weights = weights;
  // Pairs each spec with the metric and Options that must give the same bits. The seuclidean case
  // with an empty list goes with default Options, so neither side is given variances.
  const struct {
    MetricSpec metricSpec;
    Metric metric;
    pairdist::Options options;
  } cases[] = {
      {MetricSpec::minkowski(3), Metric::Minkowski, p3},
      {MetricSpec::seuclidean(scale), Metric::SEuclidean, scaled},
      {MetricSpec::seuclidean({}), Metric::SEuclidean, {}},
      {MetricSpec::mahalanobis(cov), Metric::Mahalanobis, covariance},
      {MetricSpec::mahalanobisInverse(inverse), Metric::Mahalanobis, inverted},
      {MetricSpec::jensenshannon(2), Metric::JensenShannon, base2},
      {MetricSpec(Metric::Cityblock).weighted(weights), Metric::Cityblock, weighted},
      {MetricSpec::named("cosine"), Metric::Cosine, {}},
  };
  const std::span<const double> rows(x);
  for (const auto& c : cases) {
    SCOPED_TRACE(pairdist::metricName(c.metric));
    // Stops here on a wrong metric, since the comparisons below would then be meaningless.
    ASSERT_EQ(c.metricSpec.metric(), c.metric);
    // The view side asks for two threads while the Options side keeps its default. That is a fair
    // comparison because the bits do not depend on the thread count.
    const pairdist::Execution twoThreads{2, {}, nullptr};
    EXPECT_TRUE(reference::sameBits(pairdist::pdist(view, c.metricSpec, twoThreads),
                                    pairdist::pdist(rows, nobs, nvars, c.metric, c.options)));
    const std::size_t nA = 9;
    const std::size_t nB = nobs - nA;
    const auto expected = pairdist::cdist(rows.first(nA * nvars), nA, rows.subspan(nA * nvars), nB,
                                          nvars, c.metric, c.options);
    const std::size_t stride = nB + 2;
    // Sized to end at the last distance: 8 rows of stride 22 and a final 20 make 196 elements. The
    // last row has no gap after it, so a write there would be out of bounds.
    std::vector<double> out((nA - 1) * stride + nB, -7.0);
    MatrixView<double> tail = MatrixView<double>::rowMajor(x.data() + nA * nvars, nB, nvars);
    pairdist::cdist(MatrixView<double>::rowMajor(x.data(), nA, nvars), tail, c.metricSpec, {},
                    std::span<double>(out), stride);
    // j runs over the gap as well as the values. The size test matters only in the last row, where
    // it stops j at 20.
    for (std::size_t i = 0; i < nA; ++i)
      for (std::size_t j = 0; j < stride && i * stride + j < out.size(); ++j) {
        // The expected result is packed, 20 per row, so the same pair has a different index in
        // each buffer: (1, 0) is at 22 in out and at 20 in expected.
        if (j < nB)
          EXPECT_TRUE(reference::sameBits(std::vector<double>{out[i * stride + j]},
                                          std::vector<double>{expected[i * nB + j]}));
        else
          EXPECT_EQ(out[i * stride + j], -7.0) << "a gap between rows was written";
      }
  }
}

TEST(MetricSpecs, ParametersThatDoNotBelongAreRefusedWhenTheSpecIsMade) {
  using pairdist::ErrorCode;
  using pairdist::MetricSpec;
  // Returns the code of the Error that make throws. If nothing is thrown it records a failure, and
  // the Cancelled it then returns matches none of the codes expected below.
  const auto codeOf = [](auto&& make) {
    try {
      make();
    } catch (const pairdist::Error& e) {
      return e.code();
    }
    ADD_FAILURE() << "not refused";
    return ErrorCode::Cancelled;
  };
  for (Metric m :
       {Metric::SEuclidean, Metric::Mahalanobis, Metric::Spearman, Metric::JensenShannon}) {
    SCOPED_TRACE(pairdist::metricName(m));
    // The weights are well formed, so the refusal is due to the metric and not to their values.
    EXPECT_EQ(codeOf([m] { (void)MetricSpec(m).weighted({1, 2}); }), ErrorCode::BadParameter);
  }
  for (double p : {0.0, -1.0, -double{INFINITY}, double{NAN}})
    EXPECT_EQ(codeOf([p] { (void)MetricSpec::minkowski(p); }), ErrorCode::BadParameter) << p;
  // A keyword the metric's row does not list, whatever its value.
  EXPECT_EQ(codeOf([] { (void)MetricSpec(Metric::Cosine).withExponent(3); }),
            ErrorCode::BadParameter);
  EXPECT_EQ(codeOf([] { (void)MetricSpec(Metric::Euclidean).withVariances({1, 2}); }),
            ErrorCode::BadParameter);
  EXPECT_EQ(codeOf([] { (void)MetricSpec(Metric::Cityblock).withInverseCovariance({1}); }),
            ErrorCode::BadParameter);
  EXPECT_EQ(codeOf([] { (void)MetricSpec(Metric::Minkowski).withBase(2); }),
            ErrorCode::BadParameter);
  // The bad value comes second, after a valid 1, so a check of the first entry alone would miss
  // it.
  for (double v : {0.0, -1.0, double{INFINITY}, double{NAN}})
    EXPECT_EQ(codeOf([v] { (void)MetricSpec(Metric::SEuclidean).withVariances({1, v}); }),
              ErrorCode::BadParameter)
        << v;
  // The refusal itself is checked above. This looks at the message, which must name the metric,
  // the rejected keyword and the one it does take.
  try {
    (void)MetricSpec(Metric::Cosine).withExponent(3);
  } catch (const pairdist::Error& e) {
    EXPECT_NE(std::string(e.what()).find("cosine takes no p (it takes w)"), std::string::npos)
        << e.what();
  }
  // Base 1 is refused along with the rest because its logarithm is 0, and changing base divides by
  // that logarithm.
  for (double b : {0.0, 1.0, -2.0, double{INFINITY}})
    EXPECT_EQ(codeOf([b] { (void)MetricSpec::jensenshannon(b); }), ErrorCode::BadParameter) << b;
  // An unknown name has its own code, distinct from that of a bad parameter.
  EXPECT_EQ(codeOf([] { (void)MetricSpec::named("nosuch"); }), ErrorCode::BadName);
}

TEST(MetricSpecs, TheExecutionCarriesProgressAndCancellation) {
  const std::vector<double> x = reference::randomData<double>(40 * 3, 2);
  const auto view = MatrixView<double>::rowMajor(x.data(), 40, 3);
  std::size_t last = 0;
  pairdist::Execution watched;
  watched.progress = [&](std::size_t done, std::size_t) { last = done; };
  // EXPECT_EQ takes last by reference and reads it after pdist has returned, so it sees the final
  // report: 780 for 40 rows.
  EXPECT_EQ(pairdist::pdist(view, Metric::Euclidean, watched).size(), last);
  // The flag can be const, so the library can only read it through the Execution and the caller
  // stays the one to set it.
  const std::atomic<bool> cancelled{true};
  pairdist::Execution stopped;
  stopped.cancel = &cancelled;
  try {
    (void)pairdist::pdist(view, Metric::Euclidean, stopped);
    ADD_FAILURE() << "not cancelled";
  } catch (const pairdist::Error& e) {
    EXPECT_EQ(e.code(), pairdist::ErrorCode::Cancelled);
  }
}

}  // namespace
