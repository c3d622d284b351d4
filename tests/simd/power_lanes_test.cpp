// The vector paths of Minkowski, weighted Minkowski and Jensen-Shannon (pow
// and log in lanes, simd/power_walk.h) on every path the CPU runs, reached
// through their table, against the plain reference loops: both precisions,
// row ranges and the cross form, bit for bit (NaN as NaN), on random data with
// zeros, equal coordinates, subnormals, huge values, infinities and NaN.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "family_reference.h"
#include "isa.h"
#include "reference.h"
#include "simd/power_kernels.h"

namespace {

using kernels::Isa;
using kernels::RowRange;

template <class T>
bool sameBits(T a, T b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>>(a) ==
         std::bit_cast<std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>>(b);
}

// Coordinates mostly uniform in [lo, 1), with every kind of awkward value
// mixed in (more of them with `awkward`).
template <class T>
std::vector<T> dataOf(std::size_t count, double lo, bool awkward, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(lo, 1.0);
  const T specials[] = {T(0), T(0.5), T(1), T(2), std::numeric_limits<T>::denorm_min(),
                        std::numeric_limits<T>::min() / 4, T(1e30), T(-3),
                        std::numeric_limits<T>::infinity(), std::numeric_limits<T>::quiet_NaN()};
  std::vector<T> x(count);
  for (auto& v : x) {
    const auto r = rng() % 64;
    if (r < (awkward ? 10u : 1u))
      v = specials[rng() % (awkward ? 10 : 4)];
    else
      v = static_cast<T>(u(rng));
  }
  // Repeated coordinates between observations.
  for (std::size_t i = 7; i < count; i += 11) x[i] = x[i - 7];
  return x;
}

struct Sizes {
  std::size_t nobs, nvars;
};
constexpr Sizes kSizes[] = {{2, 1}, {9, 3}, {33, 17}, {40, 64}};

// Each kernel of the table against `pair(a, b)` of the reference, over the
// whole condensed matrix, a range that starts mid-matrix and the cross form.
template <class T, class Rows, class Cross, class Pair>
void checkForms(const std::vector<T>& x, Sizes s, Rows&& rows, Cross&& cross, Pair&& pair,
                const std::string& what) {
  const std::size_t n = s.nobs, d = s.nvars;
  std::vector<T> out(n * (n - 1) / 2, T(-7));
  ASSERT_TRUE(rows(x.data(), n, d, RowRange{0, n}, out.data())) << what;
  std::size_t idx = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j, ++idx) {
      const T want = pair(&x[i * d], &x[j * d]);
      ASSERT_TRUE(sameBits(out[idx], want))
          << what << " pair (" << i << ", " << j << "): " << out[idx] << " vs " << want;
    }
  // Rows 1 .. n-1 alone write only their pairs.
  std::vector<T> part(out.size(), T(-7));
  ASSERT_TRUE(rows(x.data(), n, d, RowRange{1, n}, part.data())) << what;
  for (std::size_t k = 0; k < out.size(); ++k)
    ASSERT_TRUE(k < n - 1 ? part[k] == T(-7) : sameBits(part[k], out[k])) << what << " at " << k;
  // The first half against the second.
  const std::size_t nA = n / 2 + 1, nB = n - nA;
  if (nB == 0) return;
  const std::size_t stride = nB + 3;
  std::vector<T> rect(nA * stride, T(-7));
  const kernels::CrossSets<T> sets{x.data(), nA, x.data() + nA * d, nB, d, rect.data(), stride};
  ASSERT_TRUE(cross(sets, RowRange{0, nA})) << what;
  for (std::size_t i = 0; i < nA; ++i)
    for (std::size_t j = 0; j < stride; ++j) {
      if (j >= nB) {
        ASSERT_EQ(rect[i * stride + j], T(-7)) << what;
        continue;
      }
      const T want = pair(&x[i * d], &x[(nA + j) * d]);
      ASSERT_TRUE(sameBits(rect[i * stride + j], want))
          << what << " cross (" << i << ", " << j << "): " << rect[i * stride + j] << " vs "
          << want;
    }
}

class PowerPaths : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    table = kernels::simd::powerTableOf(GetParam());
    if (table == nullptr) GTEST_SKIP() << kernels::isaName(GetParam()) << " not built or run here";
  }
  const kernels::simd::PowerTable* table = nullptr;
};

template <class T>
void checkMinkowski(const kernels::simd::PowerTable& t) {
  std::mt19937_64 rng(29);
  std::vector<T> w;
  for (const T p : {T(1.5), T(3), T(0.5), T(7.3), T(0.001), T(100)})
    for (const bool awkward : {false, true})
      for (const Sizes s : kSizes) {
        const auto x = dataOf<T>(s.nobs * s.nvars, -1.0, awkward, rng);
        w = dataOf<T>(s.nvars, 0.0, false, rng);
        w[0] = 0;
        const auto& e = t.of<T>();
        const std::string what = "p=" + std::to_string(p) + " " + std::to_string(s.nobs) + "x" +
                                 std::to_string(s.nvars) + (awkward ? " awkward" : "");
        checkForms<T>(
            x, s,
            [&](const T* xp, std::size_t n, std::size_t d, RowRange r, T* o) {
              return e.minkowskiRows(xp, n, d, p, r, o);
            },
            [&](const kernels::CrossSets<T>& c, RowRange r) { return e.minkowskiCross(c, p, r); },
            [&](const T* a, const T* b) { return reference::minkowski(a, b, s.nvars, p); },
            "minkowski " + what);
        checkForms<T>(
            x, s,
            [&](const T* xp, std::size_t n, std::size_t d, RowRange r, T* o) {
              return e.weightedMinkowskiRows(xp, n, d, p, w.data(), r, o);
            },
            [&](const kernels::CrossSets<T>& c, RowRange r) {
              return e.weightedMinkowskiCross(c, p, w.data(), r);
            },
            [&](const T* a, const T* b) {
              return reference::weightedMinkowski(a, b, s.nvars, p, w.data());
            },
            "weighted minkowski " + what);
      }
}

template <class T>
void checkJensenShannon(const kernels::simd::PowerTable& t) {
  std::mt19937_64 rng(31);
  for (const T logBase : {T(0), static_cast<T>(std::log(2.0))})
    for (const bool awkward : {false, true})
      for (const Sizes s : kSizes) {
        const auto x = dataOf<T>(s.nobs * s.nvars, 0.0, awkward, rng);
        const auto& e = t.of<T>();
        checkForms<T>(
            x, s,
            [&](const T* xp, std::size_t n, std::size_t d, RowRange r, T* o) {
              e.jensenShannonRows(xp, n, d, logBase, r, o);
              return true;
            },
            [&](const kernels::CrossSets<T>& c, RowRange r) {
              e.jensenShannonCross(c, logBase, r);
              return true;
            },
            [&](const T* a, const T* b) { return reference::jensenshannon(a, b, s.nvars, logBase); },
            "jensenshannon base " + std::to_string(logBase) + " " + std::to_string(s.nobs) + "x" +
                std::to_string(s.nvars) + (awkward ? " awkward" : ""));
      }
}

TEST_P(PowerPaths, MinkowskiMatchesTheReference) {
  checkMinkowski<double>(*table);
  checkMinkowski<float>(*table);
}

TEST_P(PowerPaths, JensenShannonMatchesTheReference) {
  checkJensenShannon<double>(*table);
  checkJensenShannon<float>(*table);
}

// Exponents outside the lanes' range are declined, nothing written: the
// scalar kernel takes them.
TEST_P(PowerPaths, DeclinesExponentsItDoesNotServe) {
  const std::vector<double> x = {0.25, 1.0, 3.0, 0.5};
  for (const double p : {0x1p-30, 2000.0, 0.0, -2.0, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
    double out = -7;
    EXPECT_FALSE(table->d.minkowskiRows(x.data(), 2, 2, p, RowRange{0, 2}, &out)) << p;
    EXPECT_FALSE(table->d.weightedMinkowskiRows(x.data(), 2, 2, p, x.data(), RowRange{0, 2}, &out))
        << p;
    EXPECT_EQ(out, -7);
  }
}

// The lanes' functions on their own, where the data above rarely go: results
// on rounding boundaries (d^p for integers d: exact values and midpoints) and
// logarithms of ratios near 1, against the C library bit for bit.
TEST_P(PowerPaths, PowAndLogHaveTheLibraryBits) {
  std::mt19937_64 rng(37);
  std::vector<double> d(1 << 14), out(d.size());
  for (std::size_t i = 0; i < d.size(); ++i)
    d[i] = i % 2 ? static_cast<double>(rng() % 100000)
                 : 1 + std::ldexp(static_cast<double>(rng() % 2001) - 1000.0, -40);
  for (const double p : {3.0, 1.5, 0.5, 7.3}) {
    const std::uint64_t fb = table->powArray(d.data(), d.size(), p, false, out.data());
    EXPECT_LT(fb, d.size() / 2);  // the lanes answer most themselves
    for (std::size_t i = 0; i < d.size(); ++i)
      ASSERT_TRUE(sameBits(out[i], std::pow(d[i], p))) << d[i] << "^" << p;
    table->powArray(d.data(), d.size(), p, true, out.data());
    for (std::size_t i = 0; i < d.size(); ++i)
      ASSERT_TRUE(sameBits(out[i], double(float(std::pow(d[i], p))))) << d[i] << "^" << p;
  }
  const std::uint64_t fb = table->logArray(d.data(), d.size(), out.data());
  EXPECT_LT(fb, d.size() / 4);
  for (std::size_t i = 0; i < d.size(); ++i)
    ASSERT_TRUE(sameBits(out[i], std::log(d[i]))) << "log " << d[i];
}

INSTANTIATE_TEST_SUITE_P(EveryVectorPath, PowerPaths,
                         ::testing::Values(Isa::Sse4, Isa::Avx2, Isa::Avx512),
                         [](const auto& path) { return std::string(kernels::isaName(path.param)); });

}  // namespace
