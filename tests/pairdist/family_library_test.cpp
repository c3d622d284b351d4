// The library's side of the metric family and of weights: names, the checks on
// weights and base, what preparation does with them (metamorphic checks
// against the unweighted metrics, bit for bit), and the empty-sum values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pairdist/pairdist.h"
#include "reference.h"

namespace {

using pairdist::ErrorCode;
using pairdist::Metric;
using pairdist::Options;

template <class T>
std::vector<T> pd(const std::vector<T>& x, std::size_t nobs, std::size_t nvars, Metric m,
                  const Options& o = {}) {
  return pairdist::pdist(std::span<const T>(x), nobs, nvars, m, o);
}

// Compares bits, so 0.0 and -0.0 count as different, while two NaN match whatever their sign or
// payload. Sizes are compared first because the loop indexes both vectors by the length of a.
template <class T>
bool sameOrBothNaN(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (!(std::isnan(a[k]) && std::isnan(b[k])) && std::memcmp(&a[k], &b[k], sizeof(T)) != 0)
      return false;
  return true;
}

TEST(FamilyNames, NewNamesAndSciPyAliasesSelectTheirMetric) {
  // Mixes canonical names, short aliases and one upper-case spelling, so lookup must ignore case
  // at least for that alias. "matching" maps to Hamming, whose canonical name stays "hamming" on
  // the way back.
  const struct {
    const char* name;
    Metric metric;
  } rows[] = {{"sqeuclidean", Metric::SqEuclidean}, {"SQE", Metric::SqEuclidean},
              {"sqeuclid", Metric::SqEuclidean},    {"braycurtis", Metric::BrayCurtis},
              {"canberra", Metric::Canberra},       {"jensenshannon", Metric::JensenShannon},
              {"js", Metric::JensenShannon},        {"dice", Metric::Dice},
              {"kulczynski1", Metric::Kulczynski1}, {"rogerstanimoto", Metric::RogersTanimoto},
              {"russellrao", Metric::RussellRao},   {"sokalmichener", Metric::SokalMichener},
              {"sokalsneath", Metric::SokalSneath}, {"yule", Metric::Yule},
              {"matching", Metric::Hamming}};
  for (const auto& row : rows)
    EXPECT_EQ(pairdist::metricFromName(row.name), row.metric) << row.name;
  EXPECT_STREQ(pairdist::metricName(Metric::Hamming), "hamming");
  EXPECT_STREQ(pairdist::metricName(Metric::JensenShannon), "jensenshannon");
  EXPECT_THROW(pairdist::metricFromName("kulsinski"), pairdist::Error);  // deprecated in SciPy
}

TEST(Weights, BadWeightsAndBasesAreRefusedBeforeAnyWrite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> x{1, 2, 3, 4, 5, 6};  // 2 x 3
  // Each row breaks one rule for a metric and names the code and a piece of the message. A wrong
  // number of weights is BadShape; a bad value, or weights on a metric that takes none, is
  // BadParameter.
  const struct {
    const char* what;
    Metric metric;
    std::vector<double> weights;
    double base;
    ErrorCode code;
    // Searched for inside what(), so the rest of the wording may change freely. Weights are
    // counted from 1 in the text: {1, -1, 1} is reported as weight 2.
    const char* message;
  } rows[] = {
      {"too few", Metric::Cityblock, {1, 1}, 0, ErrorCode::BadShape, "2 weights given for 3"},
      {"too many", Metric::Dice, {1, 1, 1, 1}, 0, ErrorCode::BadShape, "4 weights"},
      {"negative", Metric::Euclidean, {1, -1, 1}, 0, ErrorCode::BadParameter, "weight 2 is"},
      {"NaN", Metric::Canberra, {1, 1, nan}, 0, ErrorCode::BadParameter, "weight 3"},
      {"infinite", Metric::Hamming, {inf, 1, 1}, 0, ErrorCode::BadParameter, "weight 1"},
      {"seuclidean", Metric::SEuclidean, {1, 1, 1}, 0, ErrorCode::BadParameter, "takes no weights"},
      {"mahalanobis", Metric::Mahalanobis, {1, 1, 1}, 0, ErrorCode::BadParameter, "takes no"},
      {"jensenshannon", Metric::JensenShannon, {1, 1, 1}, 0, ErrorCode::BadParameter, "takes no"},
      {"spearman", Metric::Spearman, {1, 1, 1}, 0, ErrorCode::BadParameter, "takes no"},
      {"base 1", Metric::JensenShannon, {}, 1, ErrorCode::BadParameter, "not 1"},
      {"base negative", Metric::JensenShannon, {}, -2, ErrorCode::BadParameter, "positive"},
      {"base infinite", Metric::JensenShannon, {}, inf, ErrorCode::BadParameter, "finite"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Options o;
    o.weights = row.weights;
    o.base = row.base;
    // Two observations give one pair, so one element is the right size and the buffer cannot be
    // the cause of the refusal. The value 42 marks it as untouched.
    std::vector<double> out(1, 42.0);
    try {
      pairdist::pdist(std::span<const double>(x), 2, 3, row.metric, o, std::span<double>(out));
      ADD_FAILURE() << "accepted";
    } catch (const pairdist::Error& e) {
      EXPECT_EQ(e.code(), row.code);
      EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
    }
    // Stands after the catch so that it runs on every path: a refusal must come before the first
    // distance is stored.
    EXPECT_EQ(out[0], 42.0);
  }
}

// Unit weights give the unweighted bits for every metric whose weighted sum
// multiplies its terms by w (correlation's weighted mean is formed otherwise).
template <class T>
void expectUnitWeightsGiveUnweightedBits() {
  const std::size_t nobs = 29, nvars = 11;
  std::vector<T> x = reference::randomData<T>(nobs * nvars, 5, 0.1);
  // Plants exact zeros, which the random values alone might not give. As 4 and 11 share no factor,
  // the zeros shift between rows: variables 0, 4, 8 in the first, then 1, 5, 9 in the second.
  for (std::size_t k = 0; k < x.size(); k += 4) x[k] = 0;
  for (Metric m :
       {Metric::Minkowski, Metric::Euclidean, Metric::SqEuclidean, Metric::Cityblock,
        Metric::Chebychev, Metric::Cosine, Metric::Hamming, Metric::Jaccard, Metric::BrayCurtis,
        Metric::Canberra, Metric::Dice, Metric::Kulczynski1, Metric::RogersTanimoto,
        Metric::RussellRao, Metric::SokalMichener, Metric::SokalSneath, Metric::Yule}) {
    SCOPED_TRACE(pairdist::metricName(m));
    Options o;
    // Only Minkowski reads it here; 1.5 keeps that metric apart from cityblock (1) and euclidean
    // (2).
    o.exponent = 1.5;
    // Must be computed before the weights are assigned below, since both runs share the same
    // options.
    const auto plain = pd(x, nobs, nvars, m, o);
    o.weights.assign(nvars, 1.0);
    // Bits rather than a tolerance: multiplying by 1.0 is exact, so the weighted path may not
    // reorder or round its sums differently.
    EXPECT_TRUE(sameOrBothNaN(pd(x, nobs, nvars, m, o), plain));
  }
}
TEST(Weights, UnitWeightsGiveTheUnweightedBitsDouble) {
  expectUnitWeightsGiveUnweightedBits<double>();
}
TEST(Weights, UnitWeightsGiveTheUnweightedBitsSingle) {
  expectUnitWeightsGiveUnweightedBits<float>();
}

TEST(Weights, ChebychevKeepsTheVariablesWithPositiveWeight) {
  const std::size_t nobs = 17, nvars = 6;
  const auto x = reference::randomData<double>(nobs * nvars, 8, 0.1);
  // The same rows cut down to variables 1, 2 and 5, the ones with a positive weight below, stored
  // row by row as 17 x 3.
  std::vector<double> kept;
  for (std::size_t i = 0; i < nobs; ++i)
    for (std::size_t v : {1, 2, 5}) kept.push_back(x[i * nvars + v]);
  Options o;
  // The size of a positive weight must not matter: 1e-300 keeps its variable just as 7 does, and
  // none of them scales the difference.
  o.weights = {0, 3, 1e-300, 0, 0, 7};
  EXPECT_TRUE(reference::sameBits(pd(x, nobs, nvars, Metric::Chebychev, o),
                                  pd(kept, nobs, 3, Metric::Chebychev)));
  o.weights.assign(nvars, 0.0);  // no variable left: every distance 0
  for (double d : pd(x, nobs, nvars, Metric::Chebychev, o)) EXPECT_EQ(d, 0.0);
}

TEST(Weights, WeightedCosineIsCosineOfTheRootWeightedData) {
  // Double: x[k] * sqrt(w[k]) is the same double either way, so the bits agree.
  const std::size_t nobs = 21, nvars = 9;
  const auto x = reference::randomData<double>(nobs * nvars, 9);
  Options o;
  // Scaling both rows by the root works because w * a * b = (sqrt(w) * a) * (sqrt(w) * b), in the
  // dot product and in both norms. The set holds exact roots (0.25, 9, 4), inexact ones (0.5, 2,
  // 3) and a zero that drops its variable.
  o.weights = {0.5, 2, 0, 1, 3, 0.25, 9, 1, 4};
  std::vector<double> scaled(x);
  for (std::size_t i = 0; i < nobs; ++i)
    for (std::size_t v = 0; v < nvars; ++v) scaled[i * nvars + v] *= std::sqrt(o.weights[v]);
  EXPECT_TRUE(reference::sameBits(pd(x, nobs, nvars, Metric::Cosine, o),
                                  pd(scaled, nobs, nvars, Metric::Cosine)));
}

TEST(Weights, WeightedCorrelationCentresOnTheWeightedMean) {
  // Two observations: 1 - weighted Pearson correlation, computed here in long
  // double; a constant observation gives NaN, as unweighted.
  const std::vector<double> x{1, 4, 2, 8, 3, 1, 7, 2, 5, 5, 5, 5};
  const std::vector<double> w{1, 0.5, 2, 0.25};
  Options o;
  o.weights = w;
  const auto d = pd(x, 3, 4, Metric::Correlation, o);
  // The weights sum to 3.75; the weighted sums are 9 and 18, so the means come out as 2.4 and 4.8.
  long double sw = 0, ma = 0, mb = 0;
  for (int k = 0; k < 4; ++k) {
    sw += w[k];
    ma += w[k] * x[k];
    mb += w[k] * x[4 + k];
  }
  ma /= sw;
  mb /= sw;
  // Needs the finished means, hence a second pass. The sums are not divided by sw, because that
  // factor cancels between ab and the root of aa * bb.
  long double ab = 0, aa = 0, bb = 0;
  for (int k = 0; k < 4; ++k) {
    ab += w[k] * (x[k] - ma) * (x[4 + k] - mb);
    aa += w[k] * (x[k] - ma) * (x[k] - ma);
    bb += w[k] * (x[4 + k] - mb) * (x[4 + k] - mb);
  }
  EXPECT_NEAR(d[0], static_cast<double>(1 - ab / std::sqrt(aa * bb)), 1e-15);
  // Results run (0,1), (0,2), (1,2), so the second and third both involve the constant row.
  EXPECT_TRUE(std::isnan(d[1]));
  EXPECT_TRUE(std::isnan(d[2]));
}

TEST(JensenShannon, ObservationsAreNormalisedAndTheBaseDividesTheSum) {
  const std::vector<double> x{1, 3, 0, 2, 2, 4, 0, 0, 0};  // the last is all zero
  // Calls preparation on its own to look at the normalised rows directly. Row 0 sums to 4, giving
  // 0.25 and 0.75; row 1 sums to 8, so its first value is also 0.25; the zero row becomes 0/0.
  const auto p = pairdist::prepare(std::span<const double>(x), 3, 3, Metric::JensenShannon);
  EXPECT_EQ(p.data[0], 0.25);
  EXPECT_EQ(p.data[1], 0.75);
  EXPECT_EQ(p.data[3], 0.25);
  EXPECT_TRUE(std::isnan(p.data[6]));
  EXPECT_TRUE(p.parameter.empty());
  // Scaling an observation by a power of two changes nothing.
  std::vector<double> scaled(x);
  // Multiplying by 8 only moves the exponent, so the row sum grows from 4 to 32 exactly and 8/32
  // is the same double as 1/4. A factor such as 3 could round and break the bit comparison.
  for (int k = 0; k < 3; ++k) scaled[k] *= 8;
  EXPECT_TRUE(
      sameOrBothNaN(pd(scaled, 3, 3, Metric::JensenShannon), pd(x, 3, 3, Metric::JensenShannon)));
  const auto natural = pd(x, 3, 3, Metric::JensenShannon);
  Options o;
  o.base = 2;
  const auto base2 = pd(x, 3, 3, Metric::JensenShannon, o);
  // The base divides the sum under the root, so the distance itself is divided by sqrt(ln 2),
  // about 0.83, and not by ln 2.
  EXPECT_NEAR(base2[0], natural[0] / std::sqrt(std::log(2.0)), 1e-15);
  EXPECT_TRUE(std::isnan(base2[1]) && std::isnan(natural[2]));
}

TEST(EdgeCases, NoVariablesGiveTheFamilysEmptySums) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // With nothing to add up, plain sums give 0, while the ratios listed as NaN are 0/0. Yule is the
  // ratio that still gives 0, so the rows cannot be derived from one rule.
  const struct {
    Metric metric;
    double expected;
  } rows[] = {
      {Metric::SqEuclidean, 0},      {Metric::Canberra, 0},     {Metric::JensenShannon, 0},
      {Metric::BrayCurtis, nan},     {Metric::Dice, nan},       {Metric::Kulczynski1, nan},
      {Metric::RogersTanimoto, nan}, {Metric::RussellRao, nan}, {Metric::SokalMichener, nan},
      {Metric::SokalSneath, nan},    {Metric::Yule, 0}};
  const std::vector<double> none;
  for (const auto& row : rows) {
    SCOPED_TRACE(pairdist::metricName(row.metric));
    const auto d = pd(none, 3, 0, row.metric);
    // Three observations still have three pairs, even though the data is empty. ASSERT stops a
    // missing result from passing the loop below unnoticed.
    ASSERT_EQ(d.size(), 3u);
    for (double v : d) {
      // NaN never equals itself, so EXPECT_EQ could not check these rows.
      if (std::isnan(row.expected))
        EXPECT_TRUE(std::isnan(v));
      else
        EXPECT_EQ(v, row.expected);
    }
  }
}

}  // namespace
