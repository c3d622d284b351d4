// Hand-worked pairs, one table per kernel family, each row run in the
// precisions it holds for; then the properties no random comparison shows on its
// own: which NaN a pair gets, the single-precision Minkowski reciprocal, NaN
// confinement to the observation that holds it, parameters never read when no
// pair needs them, and the metamorphic identities with the Euclidean kernel.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernels.h"
#include "metric_catalogue.h"
#include "reference.h"

namespace {

using kernel_tests::Bits;
using kernel_tests::GuardedOutput;
using kernel_tests::hexBits;
using kernel_tests::Metric;
using kernel_tests::onePair;
using kernel_tests::sameResults;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// runCases skips a row only when its tag names the other precision, so kBoth rows run twice, once
// as double and once as float.
enum class Precision { kBoth, kDoubleOnly, kFloatOnly };

// Values are written as doubles and rounded to T (1.9 becomes the nearest
// single for float rows). A NaN expectation accepts any NaN; the rows whose NaN
// has fixed bits have tests of their own.
struct PairCase {
  // Goes into the failure trace with the precision, so it has to identify the row within its
  // table.
  const char* name;
  const char* metric;
  // Left empty for metrics without a parameter. A weight list may be longer than the observations,
  // which is how one row shows that the surplus is ignored.
  std::vector<double> parameter;  // weights, {p} or the factor
  std::vector<double> a;
  // Must have as many coordinates as a, because onePair joins the two vectors and takes nvars from
  // a alone.
  std::vector<double> b;
  // Rounded once to T before the comparison, so std::sqrt(26.0) stands for the nearest double in
  // one run and the nearest single in the other.
  double expected;
  // The default lets a row that holds in both precisions leave the field out.
  Precision precision = Precision::kBoth;
};

// The range constructor converts element by element. For float this rounds finite values and keeps
// infinities and NaNs, so one table can feed both precisions.
template <class T>
std::vector<T> toT(const std::vector<double>& v) {
  return std::vector<T>(v.begin(), v.end());
}

// Turns the metric's name into its kernel and reference, with the row's parameter captured after
// conversion to T. A misspelt name records a test failure and falls back to Euclidean, so that
// there is still a metric to return and the remaining rows run.
template <class T>
Metric<T> metricFor(const PairCase& row) {
  const std::string name = row.metric;
  if (name == "euclidean") return kernel_tests::euclidean<T>();
  if (name == "seuclidean") return kernel_tests::seuclidean<T>(toT<T>(row.parameter));
  if (name == "cityblock") return kernel_tests::cityblock<T>();
  // The checked at() throws for a row that forgot its exponent, where plain indexing would read
  // past an empty vector.
  if (name == "minkowski") return kernel_tests::minkowski<T>(static_cast<T>(row.parameter.at(0)));
  if (name == "oneMinusDot") return kernel_tests::oneMinusDot<T>();
  if (name == "hamming") return kernel_tests::hamming<T>();
  if (name == "jaccard") return kernel_tests::jaccard<T>();
  if (name == "chebychev") return kernel_tests::chebychev<T>();
  if (name == "mahalanobis") return kernel_tests::mahalanobis<T>(toT<T>(row.parameter));
  ADD_FAILURE() << "unknown metric " << name;
  return kernel_tests::euclidean<T>();
}

// Runs the rows through the range form alone, since that is what onePair calls. The whole-matrix
// form is tested separately further down.
template <class T>
void runCases(const std::vector<PairCase>& table) {
  // Holds the tag of the precision not being run. A kBoth row equals neither value and is
  // therefore kept in both runs.
  const Precision skipped = sizeof(T) == 8 ? Precision::kFloatOnly : Precision::kDoubleOnly;
  for (const PairCase& row : table) {
    if (row.precision == skipped) continue;
    SCOPED_TRACE(std::string(row.name) + (sizeof(T) == 8 ? " (double)" : " (float)"));
    const T got = onePair(metricFor<T>(row), toT<T>(row.a), toT<T>(row.b));
    const T want = static_cast<T>(row.expected);
    // A NaN expectation needs isnan, since the bits may differ. Other values are compared as bits,
    // so an expected 0 demands +0 and a result of -0 fails, which a floating-point comparison
    // would let through.
    if (std::isnan(want))
      EXPECT_TRUE(std::isnan(got)) << hexBits(got);
    else
      EXPECT_EQ(std::bit_cast<Bits<T>>(got), std::bit_cast<Bits<T>>(want))
          << hexBits(got) << ", expected " << hexBits(want);
  }
}

// Both precisions run inside one call of the body given to onEveryPath, so a path is tested
// completely before the next one is forced.
void runCasesInBoth(const std::vector<PairCase>& table) {
  runCases<double>(table);
  runCases<float>(table);
}

// The weighted row gives 2*9 + 0.5*16 = 26 before the root, where squared weights would give 4*9 +
// 0.25*16 = 40. The negative weight gives 1 - 2 = -1, whose root is NaN. An infinite difference
// under weight 0 forms 0 * inf, and a NaN weight times a zero difference is NaN too, so no term
// may be skipped for being zero. In single precision 1e20 squared is 1e40, above the largest
// finite float of about 3.4e38, so that row expects infinity.
const std::vector<PairCase> kEuclideanAndWeightedCases = {
    {"3-4-5", "euclidean", {}, {0, 0}, {3, 4}, 5},
    {"nvars 0 is 0", "euclidean", {}, {}, {}, 0},
    {"identical observations at +0", "euclidean", {}, {1.5, -2, 7}, {1.5, -2, 7}, 0},
    {"square formed in double before the single sum", "euclidean", {}, {1, 1.9}, {0, 0},
     2.1470912, Precision::kFloatOnly},
    {"single sum overflows though 1e20 is finite", "euclidean", {}, {1e20}, {0}, kInf,
     Precision::kFloatOnly},
    {"1e20 apart in double", "euclidean", {}, {1e20}, {0}, 1e20, Precision::kDoubleOnly},
    {"infinity against a finite value", "euclidean", {}, {kInf, 1}, {2, 1}, kInf},
    {"same infinity on both sides", "euclidean", {}, {kInf, 1}, {kInf, 1}, kNaN},
    {"NaN coordinate", "euclidean", {}, {1, kNaN, 3}, {1, 2, 3}, kNaN},
    {"unit weights", "seuclidean", {1, 1}, {0, 0}, {3, 4}, 5},
    {"weights scale the squares unsquared", "seuclidean", {2, 0.5}, {0, 0}, {3, 4},
     std::sqrt(26.0)},
    {"weights past nvars ignored", "seuclidean", {1, 1, kNaN}, {0, 0}, {3, 4}, 5},
    {"nvars 0 is 0 with no weight", "seuclidean", {}, {}, {}, 0},
    {"infinite difference under a zero weight", "seuclidean", {0, 1}, {kInf, 0}, {0, 0}, kNaN},
    {"NaN weight", "seuclidean", {1, kNaN}, {1, 1}, {1, 1}, kNaN},
    {"negative weight makes the sum negative", "seuclidean", {1, -2}, {0, 0}, {1, 1}, kNaN},
};

// The table is walked again on each supported path, so a vector form and the scalar loop have to
// meet the same expected bits.
TEST(KernelEdgeCases, EuclideanAndWeighted) {
  kernel_tests::onEveryPath([] { runCasesInBoth(kEuclideanAndWeightedCases); });
}

// With p = inf the reciprocal exponent is 0, and pow(s, 0) is 1 for any s, NaN included, which
// explains the three rows expecting 1. With p = 0.5 an infinite difference stays infinite through
// both powers. The p = 1 and p = 2 rows give 3 + 4 = 7 and sqrt(9 + 16) = 5. Equal infinities
// subtract to NaN, which the cityblock sum carries to the result.
const std::vector<PairCase> kCityblockAndMinkowskiCases = {
    {"cityblock 3-4", "cityblock", {}, {0, 0}, {3, 4}, 7},
    {"cityblock nvars 0", "cityblock", {}, {}, {}, 0},
    {"cityblock infinity", "cityblock", {}, {-kInf, 1}, {5, 1}, kInf},
    {"cityblock same infinity", "cityblock", {}, {kInf}, {kInf}, kNaN},
    {"cityblock NaN", "cityblock", {}, {1, kNaN}, {1, 1}, kNaN},
    {"minkowski p=1 through pow", "minkowski", {1}, {0, 0}, {3, 4}, 7},
    {"minkowski p=2 through pow", "minkowski", {2}, {0, 0}, {3, 4}, 5},
    {"minkowski p=inf gives 1", "minkowski", {kInf}, {0, 0}, {3, 4}, 1},
    {"minkowski p=inf gives 1 for identical", "minkowski", {kInf}, {2, 2}, {2, 2}, 1},
    {"minkowski p=inf gives 1 for a NaN pair", "minkowski", {kInf}, {kNaN, 0}, {3, 4}, 1},
    {"minkowski NaN coordinate", "minkowski", {3}, {kNaN, 0}, {3, 4}, kNaN},
    {"minkowski infinite difference", "minkowski", {0.5}, {kInf, 0}, {3, 4}, kInf},
    {"minkowski nvars 0", "minkowski", {2}, {}, {}, 0},
};

TEST(KernelEdgeCases, CityblockAndMinkowski) {
  kernel_tests::onEveryPath([] { runCasesInBoth(kCityblockAndMinkowskiCases); });
}

// The result is 1 - P, with P the dot product, held at 0 from below but not limited from above:
// (2,0) and (-1,0) give P = -2 and the distance 3. In the single-precision row P is 0.42 + 0.49 =
// 0.91, and rounding it to single before the subtraction sets the last digits of 0.089999974. The
// clamp must let NaN through, as the infinity-times-zero row shows, so it cannot be written in a
// form that turns NaN into 0.
const std::vector<PairCase> kOneMinusDotCases = {
    {"P = 1 exactly gives +0", "oneMinusDot", {}, {.5, .5, .5, .5}, {.5, .5, .5, .5}, 0},
    {"orthogonal", "oneMinusDot", {}, {.5, .5, .5, .5}, {.5, .5, -.5, -.5}, 1},
    {"opposite", "oneMinusDot", {}, {1, 0}, {-1, 0}, 2},
    {"no clamp below -1", "oneMinusDot", {}, {2, 0}, {-1, 0}, 3},
    {"P just above 1 clamps to 0", "oneMinusDot", {},
     {0.5773502691896258, 0.5773502691896258, 0.5773502691896258},
     {0.5773502691896258, 0.5773502691896258, 0.5773502691896258}, 0, Precision::kDoubleOnly},
    {"products summed in double, P rounded to single", "oneMinusDot", {}, {0.6, 0.7},
     {0.7, 0.7}, 0.089999974, Precision::kFloatOnly},
    {"all-zero observation", "oneMinusDot", {}, {0, 0, 0}, {1, 2, 3}, 1},
    {"nvars 0", "oneMinusDot", {}, {}, {}, 1},
    {"P = +inf clamps to 0", "oneMinusDot", {}, {kInf, 1}, {1, 1}, 0},
    {"P = -inf gives +inf", "oneMinusDot", {}, {-kInf, 1}, {1, 1}, kInf},
    {"infinity times zero", "oneMinusDot", {}, {kInf, 1}, {0, 1}, kNaN},
    {"infinite products of both signs", "oneMinusDot", {}, {kInf, kInf}, {1, -1}, kNaN},
    {"NaN coordinate", "oneMinusDot", {}, {kNaN, 1}, {1, 1}, kNaN},
};

TEST(KernelEdgeCases, OneMinusDot) {
  kernel_tests::onEveryPath([] { runCasesInBoth(kOneMinusDotCases); });
}

// Hamming divides the differing coordinates by nvars: 2 of 5 is 0.4. Jaccard divides by the
// coordinates where at least one side is nonzero: (1,0,0,2) and (1,3,0,0) have three of those, two
// of them different, hence 2/3. Chebychev starts from 0 and ignores a NaN that arises from inf -
// inf, so (inf,1) and (inf,4) give 3, yet a NaN already present in an observation must still make
// the distance NaN.
const std::vector<PairCase> kNaNGuardedCases = {
    {"hamming 2 of 5", "hamming", {}, {1, 2, 3, 4, 5}, {1, 0, 3, 0, 5}, 0.4},
    {"hamming: signed zeros and equal infinities agree", "hamming", {}, {0, kInf, -kInf, 2},
     {-0.0, kInf, -kInf, 2}, 0},
    {"hamming: opposite infinities differ", "hamming", {}, {kInf, 1}, {-kInf, 1}, 0.5},
    {"hamming nvars 0 is 0/0", "hamming", {}, {}, {}, kNaN},
    {"hamming NaN observation", "hamming", {}, {1, 2}, {1, kNaN}, kNaN},
    {"jaccard 2/3", "jaccard", {}, {1, 0, 0, 2}, {1, 3, 0, 0}, 2.0 / 3.0},
    {"jaccard: infinities are nonzero", "jaccard", {}, {kInf, 0}, {kInf, 1}, 0.5},
    {"jaccard identical with a nonzero", "jaccard", {}, {0, 3}, {0, 3}, 0},
    {"jaccard NaN observation", "jaccard", {}, {kNaN, 2}, {1, 2}, kNaN},
    {"chebychev largest difference", "chebychev", {}, {1, 5, -2}, {4, 5, 3}, 5},
    {"chebychev passes over inf - inf", "chebychev", {}, {kInf, 1}, {kInf, 4}, 3},
    {"chebychev opposite infinities", "chebychev", {}, {kInf}, {-kInf}, kInf},
    {"chebychev infinity against finite", "chebychev", {}, {1, 2}, {kInf, 2}, kInf},
    {"chebychev only NaN differences", "chebychev", {}, {kInf, -kInf}, {kInf, -kInf}, 0},
    {"chebychev identical", "chebychev", {}, {1, -2}, {1, -2}, 0},
    {"chebychev nvars 0", "chebychev", {}, {}, {}, 0},
    {"chebychev NaN observation", "chebychev", {}, {1, 2}, {1, kNaN}, kNaN},
};

TEST(KernelEdgeCases, NaNGuarded) {
  kernel_tests::onEveryPath([] { runCasesInBoth(kNaNGuardedCases); });
}

// Factor 1, 7, -1, 1 column-major: the 7 is below the diagonal.
const std::vector<double> kExampleFactor{1, 7, -1, 1};

// The difference d is multiplied by the upper triangle Q = (1 -1; 0 1), then the root of the
// summed squares is taken. For (0,0)-(1,1), d = (-1,-1) gives the products -1 and 1 - 1 = 0, so
// the distance is 1. Were the 7 read, the first product would be -1 - 7 = -8. For (0,0)-(1,0) the
// products are -1 and 1, hence sqrt(2).
const std::vector<PairCase> kMahalanobisCases = {
    {"(0,0)-(1,1)", "mahalanobis", kExampleFactor, {0, 0}, {1, 1}, 1},
    {"(0,0)-(1,0)", "mahalanobis", kExampleFactor, {0, 0}, {1, 0}, std::sqrt(2.0)},
    {"(1,1)-(1,0)", "mahalanobis", kExampleFactor, {1, 1}, {1, 0}, 1},
    {"nvars 1 is |d * Q(0,0)|", "mahalanobis", {-3}, {1}, {3}, 6},
    {"nvars 0", "mahalanobis", {}, {}, {}, 0},
    {"NaN coordinate", "mahalanobis", {1, 0, 0, 1}, {1, kNaN}, {1, 1}, kNaN},
};

TEST(KernelEdgeCases, Mahalanobis) {
  kernel_tests::onEveryPath([] { runCasesInBoth(kMahalanobisCases); });
}

// The three observations above as one matrix, in condensed order.
template <class T>
void checkMahalanobisExample() {
  // Observations lie one after another, two coordinates each, and the expected results follow the
  // pairs (0,1), (0,2), (1,2).
  const std::vector<T> x{0, 0, 1, 1, 1, 0};
  const std::vector<T> factor{1, 7, -1, 1};
  GuardedOutput<T> out(3);
  // Calls the whole-matrix form, which takes no scratch argument, whereas the table rows above
  // pass through the range form with scratch supplied by the catalogue.
  kernels::distMahalanobis(x.data(), 3, 2, factor.data(), out.data());
  EXPECT_TRUE(out.guardsIntact());
  EXPECT_TRUE(sameResults(out.values(), std::vector<T>{1, static_cast<T>(std::sqrt(2.0)), 1}));
}

TEST(KernelEdgeCases, MahalanobisThreeObservations) {
  kernel_tests::onEveryPath([&] {
    checkMahalanobisExample<double>();
    checkMahalanobisExample<float>();
  });
}

// Covers the ways to have no nonzero coordinate: plain zeros, zeros of mixed sign, which must not
// count as nonzero or as different, and no coordinates at all.
template <class T>
void checkJaccardNaNConstant(Bits<T> bits) {
  SCOPED_TRACE(sizeof(T) == 8 ? "double" : "float");
  const Metric<T> jaccard = kernel_tests::jaccard<T>();
  const std::vector<std::vector<T>> pairs[] = {
      {{0, 0, 0}, {0, 0, 0}}, {{-T{0}, T{0}}, {T{0}, -T{0}}}, {{}, {}}};
  for (const auto& pair : pairs) {
    const T got = onePair(jaccard, pair[0], pair[1]);
    // Compared as bits because isnan would also accept a NaN of the other sign or with another
    // payload.
    EXPECT_EQ(std::bit_cast<Bits<T>>(got), bits) << hexBits(got) << ", nvars " << pair[0].size();
  }
}

TEST(KernelEdgeCases, JaccardWithoutNonzeroGivesTheNaNConstant) {
  kernel_tests::onEveryPath([&] {
    // Both constants have the sign bit set, so a kernel returning a NaN with a clear sign fails
    // here.
    checkJaccardNaNConstant<double>(0xFFF8000000000000);
    checkJaccardNaNConstant<float>(0xFFC00000);
  });
}

// An observation with NaNs of two payloads at coordinates 1 and 3: its marker,
// and the distance of every pair with a clean observation, is the second NaN.
template <class T>
void checkMarkerPayload(Bits<T> first, Bits<T> last) {
  SCOPED_TRACE(sizeof(T) == 8 ? "double" : "float");
  const std::vector<T> marked{1, std::bit_cast<T>(first), 2, std::bit_cast<T>(last), 3};
  const std::vector<T> clean{1, 2, 3, 4, 5};
  std::vector<T> x(marked);
  x.insert(x.end(), clean.begin(), clean.end());
  // Prepared for two observations: element 0 belongs to the marked one, element 1 to the clean
  // one.
  std::vector<T> markers(2, T{0});
  kernels::fillNaNMarkers(x.data(), 2, 5, markers.data());
  EXPECT_EQ(std::bit_cast<Bits<T>>(markers[0]), last) << hexBits(markers[0]);
  // The clean observation's marker has to be +0 with all bits clear; -0 would fail the bit
  // comparison.
  EXPECT_EQ(std::bit_cast<Bits<T>>(markers[1]), Bits<T>{0}) << hexBits(markers[1]);

  // Each guarded metric runs with the marked observation first and then second, since the kernel
  // must pick up the marker from either side of the pair.
  for (const Metric<T>& metric :
       {kernel_tests::hamming<T>(), kernel_tests::jaccard<T>(), kernel_tests::chebychev<T>()}) {
    EXPECT_EQ(std::bit_cast<Bits<T>>(onePair(metric, marked, clean)), last);
    EXPECT_EQ(std::bit_cast<Bits<T>>(onePair(metric, clean, marked)), last);
  }
}

TEST(KernelEdgeCases, MarkerIsTheNaNOfTheHighestCoordinate) {
  kernel_tests::onEveryPath([&] {
    // The two NaNs differ in sign and in payload, so keeping the first, or mixing the bits of
    // both, cannot pass for the second.
    checkMarkerPayload<double>(0x7FF8000000000123, 0xFFF8000000000456);
    checkMarkerPayload<float>(0x7FC00123, 0xFFC00456);
  });
}

// Single precision, p = 3: the root uses q = 0.33333334, 1/3 rounded to single.
// Looks for a pair on which that q and the exact third give different singles.
TEST(KernelEdgeCases, SingleMinkowskiRootUsesTheSingleReciprocal) {
  kernel_tests::onEveryPath([&] {
    const float p = 3;
    const float q = 1.0f / p;
    // Stops the test if the division does not give the single the search relies on.
    ASSERT_EQ(q, 0.33333334f);
    // Created inside the body, so each path starts from the same seed and searches the same
    // sequence of pairs.
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> coordinate(0.0f, 10.0f);
    for (int attempt = 0; attempt < 10000; ++attempt) {
      const std::vector<float> a{coordinate(rng), coordinate(rng)};
      const std::vector<float> b{coordinate(rng), coordinate(rng)};
      float s = 0;
      // Follows the arithmetic expected of the kernel: the power is formed in double, rounded to
      // single, and then added in single. A sum kept in double could round differently and make
      // the expected value wrong.
      for (std::size_t k = 0; k < 2; ++k)
        s = s + static_cast<float>(std::pow(double{std::fabs(a[k] - b[k])}, double{p}));
      const float withSingleQ = static_cast<float>(std::pow(double{s}, double{q}));
      const float withThird = static_cast<float>(std::pow(double{s}, 1.0 / 3.0));
      // Equal results cannot show which reciprocal was used, so such a pair is passed over.
      if (withSingleQ == withThird) continue;
      const float got = onePair(kernel_tests::minkowski<float>(p), a, b);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(withSingleQ))
          << hexBits(got) << ", expected " << hexBits(withSingleQ) << " (the exact third gives "
          << hexBits(withThird) << ")";
      // One telling pair is enough. This leaves the body for the current path, so the failure
      // below is reached only when the attempts run out.
      return;
    }
    FAIL() << "no pair tells the single reciprocal from the exact third";
  });
}

// Four observations, a NaN in the third (index 2): the pairs (0,2), (1,2) and
// (2,3) are NaN, the others keep the bits they have without the NaN.
template <class T>
void checkNaNConfined(const std::string& name) {
  constexpr std::size_t kVars = 5;
  // One metric object serves both runs, so the parameter drawn from seed 99 is identical and the
  // NaN is the sole difference.
  const Metric<T> metric = kernel_tests::makeMetric<T>(name, kVars, 99);
  const std::vector<T> clean = reference::randomData<T>(4 * kVars, 17);
  std::vector<T> dirty(clean);
  // Observation 2, coordinate 3: element 2 * 5 + 3 = 13 of the 20 values.
  dirty[2 * kVars + 3] = std::numeric_limits<T>::quiet_NaN();
  GuardedOutput<T> withoutNaN(6);
  GuardedOutput<T> withNaN(6);
  metric.rows(clean.data(), 4, kVars, kernels::RowRange{0, 4}, withoutNaN.data());
  metric.rows(dirty.data(), 4, kVars, kernels::RowRange{0, 4}, withNaN.data());
  const std::vector<T> before = withoutNaN.values();
  const std::vector<T> after = withNaN.values();
  // Condensed order for four observations is (0,1), (0,2), (0,3), (1,2), (1,3), (2,3), so
  // observation 2 takes part in elements 1, 3 and 5.
  for (std::size_t pair : {1, 3, 5}) EXPECT_TRUE(std::isnan(after[pair])) << "pair " << pair;
  for (std::size_t pair : {0, 2, 4})
    EXPECT_TRUE(kernel_tests::sameValue(after[pair], before[pair], metric.nanBitsDefined))
        << "pair " << pair << ": " << hexBits(after[pair]) << ", without the NaN "
        << hexBits(before[pair]);
}

TEST(KernelEdgeCases, NaNReachesOnlyThePairsOfItsObservation) {
  kernel_tests::onEveryPath([&] {
    // pow(NaN, 0) = 1 and x^0 = 1 make Minkowski with p = 0 or inf ignore NaN.
    for (const std::string& name : kernel_tests::kMetricNames) {
      if (name == "minkowskiInf" || name == "minkowskiZero") continue;
      SCOPED_TRACE(name);
      checkNaNConfined<double>(name);
      checkNaNConfined<float>(name);
    }
  });
}

// With no pair to compute, or no coordinate, the kernels read neither the data
// nor the parameter: null pointers must do.
template <class T>
void checkNothingRead() {
  SCOPED_TRACE(sizeof(T) == 8 ? "double" : "float");
  const std::vector<T> one{1, 2, 3, 4};
  // With no elements the two guards touch, so even a write to the first output position damages
  // one and is noticed.
  GuardedOutput<T> none(0);
  // A single observation has no pair, so the null factor must not be followed. The next call has
  // no observation at all and passes null data as well.
  kernels::distMahalanobis(one.data(), 1, 4, static_cast<const T*>(nullptr), none.data());
  kernels::distMahalanobis(static_cast<const T*>(nullptr), 0, 4, nullptr, none.data());
  EXPECT_TRUE(none.guardsIntact());

  // Three observations without coordinates still make three pairs, each the root of an empty sum,
  // so the kernel has to write zeros over the sentinels while reading nothing.
  GuardedOutput<T> zeros(3);
  kernels::distMahalanobis(static_cast<const T*>(nullptr), 3, 0, nullptr, zeros.data());
  EXPECT_TRUE(sameResults(zeros.values(), std::vector<T>(3, T{0})));
  kernels::distSEuclidean(static_cast<const T*>(nullptr), 3, 0, nullptr, zeros.data());
  EXPECT_TRUE(sameResults(zeros.values(), std::vector<T>(3, T{0})));
  EXPECT_TRUE(zeros.guardsIntact());
}

TEST(KernelEdgeCases, NothingReadWhenNothingIsComputed) {
  kernel_tests::onEveryPath([&] {
    checkNothingRead<double>();
    checkNothingRead<float>();
  });
}

// Identity factor and unit weights give the Euclidean bits, on finite data.
template <class T>
void checkEuclideanIdentities() {
  for (std::size_t nvars : {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 33}) {
    SCOPED_TRACE("nvars " + std::to_string(nvars) + (sizeof(T) == 8 ? " double" : " float"));
    // Nine observations give 9 * 8 / 2 = 36 pairs for each nvars.
    constexpr std::uint32_t kObs = 9;
    const std::vector<T> x =
        reference::randomData<T>(kObs * nvars, static_cast<std::uint32_t>(nvars));
    std::vector<T> identity(nvars * nvars, T{0});
    // The diagonal sits at k * (nvars + 1), the same place in row and column order.
    for (std::size_t k = 0; k < nvars; ++k) identity[k * nvars + k] = 1;
    const std::vector<T> ones(nvars, T{1});
    std::vector<T> euclidean(kObs * (kObs - 1) / 2);
    std::vector<T> mahalanobis(euclidean.size());
    std::vector<T> weighted(euclidean.size());
    const auto n = static_cast<std::uint32_t>(nvars);
    kernels::distEuclidean(x.data(), kObs, n, euclidean.data());
    // The zeros above the diagonal contribute only zero terms because the data are finite; an
    // infinite difference times 0 would be NaN and break the identity. Bit equality also requires
    // the kernels to add their squares in the same order, so changing the summation in one of them
    // alone can fail this check.
    kernels::distMahalanobis(x.data(), kObs, n, identity.data(), mahalanobis.data());
    kernels::distSEuclidean(x.data(), kObs, n, ones.data(), weighted.data());
    EXPECT_TRUE(sameResults(mahalanobis, euclidean)) << "identity factor";
    EXPECT_TRUE(sameResults(weighted, euclidean)) << "unit weights";
  }
}

TEST(KernelEdgeCases, IdentityFactorAndUnitWeightsGiveEuclideanBits) {
  kernel_tests::onEveryPath([&] {
    checkEuclideanIdentities<double>();
    checkEuclideanIdentities<float>();
  });
}

}  // namespace
