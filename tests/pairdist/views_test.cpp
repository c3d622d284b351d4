// Matrix views: every layout of the same matrix gives the row-major bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pairdist/pairdist.h"
#include "reference.h"

namespace {

using pairdist::MatrixView;
using pairdist::Metric;

template <class T>
void expectEveryLayoutGivesTheRowMajorBits() {
  const std::size_t nobs = 37;
  const std::size_t nvars = 6;
  const auto x = reference::randomData<T>(nobs * nvars, 11, 0.05);
  // The same matrix column-major, and as every other row of a twice-as-tall,
  // column-reversed buffer.
  std::vector<T> columns(nobs * nvars);
  std::vector<T> spread(2 * nobs * nvars);
  for (std::size_t i = 0; i < nobs; ++i)
    for (std::size_t k = 0; k < nvars; ++k) {
      columns[k * nobs + i] = x[i * nvars + k];
      spread[2 * i * nvars + (nvars - 1 - k)] = x[i * nvars + k];
    }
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
      std::vector<T> out(expected.size());
      pairdist::pdist(v, m, {}, std::span<T>(out));
      EXPECT_TRUE(reference::sameBits(out, expected));
    }
    // Cross distances of the first 10 rows against the rest, each set in its
    // own layout.
    const std::span<const T> rows(x);
    const auto cross =
        pairdist::cdist(rows.first(10 * nvars), 10, rows.subspan(10 * nvars), nobs - 10, nvars, m);
    MatrixView<T> tail = views[1];
    tail.data += 10 * tail.rowStride;
    tail.rows = nobs - 10;
    std::vector<T> headColumns(10 * nvars);
    for (std::size_t i = 0; i < 10; ++i)
      for (std::size_t k = 0; k < nvars; ++k) headColumns[k * 10 + i] = x[i * nvars + k];
    EXPECT_TRUE(reference::sameBits(
        pairdist::cdist(MatrixView<T>::columnMajor(headColumns.data(), 10, nvars), tail, m),
        cross));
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
  std::vector<double> out(3, -1.0);
  const MatrixView<double> noData{nullptr, 3, 2, 1, 3};
  EXPECT_THROW(pairdist::pdist(noData, Metric::Euclidean, {}, std::span<double>(out)),
               pairdist::Error);
  std::vector<double> small(2, -1.0);
  EXPECT_THROW(pairdist::pdist(MatrixView<double>::columnMajor(x.data(), 3, 2), Metric::Euclidean,
                               {}, std::span<double>(small)),
               pairdist::Error);
  EXPECT_EQ(out, std::vector<double>(3, -1.0));
  EXPECT_EQ(small, std::vector<double>(2, -1.0));
}

}  // namespace
