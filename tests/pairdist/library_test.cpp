// The library's contract: names, dispatch (reference-loop bits on the prepared
// data), preparation against independent formulas, the documented edge cases,
// and refusals that leave the caller's buffer untouched.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "family_reference.h"
#include "long_double_formulas.h"
#include "metric_facts.h"
#include "pairdist/pairdist.h"
#include "reference.h"

namespace {

using pairdist::Metric;
using pairdist::Options;

// The loops over every metric draw on this one list, so a metric added to metric_facts enters them
// at once. It then also needs a case in referenceOf, because the fallback there returns an empty
// vector, and expectKernelBitsForEveryMetric compares that with the library's 253 distances and
// fails on the sizes.
const std::vector<Metric> kAllMetrics = metric_facts::allMetrics();
using metric_facts::nanGuarded;

// Bits equal; where the metric's NaN comes from arithmetic (payload left to
// operand order) any NaN matches any NaN.
template <class T>
::testing::AssertionResult sameResults(const std::vector<T>& a, const std::vector<T>& b,
                                       bool nanBitsMatter) {
  // The sizes must agree before the loop, which runs to a.size() and indexes b with the same k.
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
  for (std::size_t k = 0; k < a.size(); ++k) {
    // Callers pass nanGuarded(metric) as nanBitsMatter when comparing with the reference, and
    // plain true when both sides come from the library. With false, two NaNs pass whatever their
    // payload, but a NaN against a number still reaches the byte comparison and fails.
    if (!nanBitsMatter && std::isnan(a[k]) && std::isnan(b[k])) continue;
    // Comparing bytes instead of using == is stricter in one way and looser in another: 0.0 and
    // -0.0 count as different, while two NaNs with the same bits count as equal.
    if (std::memcmp(&a[k], &b[k], sizeof(T)) != 0)
      return ::testing::AssertionFailure() << "element " << k << ": " << a[k] << " vs " << b[k];
  }
  return ::testing::AssertionSuccess();
}

// The reference condensed vector of the prepared inputs.
template <class T>
std::vector<T> referenceOf(const pairdist::Prepared<T>& p) {
  // The expected vector is built from the output of prepare, not from the raw input. A comparison
  // with it therefore checks the choice of kernel and its arithmetic, while an error inside
  // prepare would appear on both sides and cancel. The Preparation tests cover that half with
  // formulas of their own.
  const std::size_t n = p.nvars;
  // An empty parameter vector is passed on as a null pointer. The Jensen-Shannon case below relies
  // on that, testing w before it reads w[0].
  const T* w = p.parameter.empty() ? nullptr : p.parameter.data();
  const T e = p.exponent;
  // Each case supplies only the function for two rows; the walk over the pairs is shared, so the
  // metrics cannot differ in the order of their condensed elements.
  auto pairs = [&](auto f) { return reference::condensed(p.data, p.nobs, n, f); };
  switch (p.metric) {
    case Metric::Euclidean:
      return pairs([&](const T* a, const T* b) { return reference::euclidean(a, b, n); });
    case Metric::SEuclidean:
      return pairs([&](const T* a, const T* b) { return reference::seuclidean(a, b, n, w); });
    case Metric::Cityblock:
      return pairs([&](const T* a, const T* b) { return reference::cityblock(a, b, n); });
    case Metric::Minkowski:
      return pairs([&](const T* a, const T* b) { return reference::minkowski(a, b, n, e); });
    // One formula serves three metrics because the preparation has already done what sets them
    // apart: rows are scaled to unit length for cosine, centred first for correlation, and
    // replaced by their ranks before that for spearman. What remains is one minus a dot product.
    case Metric::Cosine:
    case Metric::Correlation:
    case Metric::Spearman:
      return pairs([&](const T* a, const T* b) { return reference::oneMinusDot(a, b, n); });
    case Metric::Hamming:
      return pairs([&](const T* a, const T* b) { return reference::hamming(a, b, n); });
    case Metric::Jaccard:
      // The library's rule where the kernel's is 0/0: no nonzero coordinate in
      // either observation is distance 0.
      return pairs([&](const T* a, const T* b) {
        // The test c == 0 holds for -0.0 and fails for NaN, so a row holding a NaN is not taken
        // for a zero row and still goes to the kernel. With no variables all_of is true on the
        // empty range, which gives distance 0 there as well.
        const auto zero = [n](const T* v) { return std::all_of(v, v + n, [](T c) { return c == 0; }); };
        return zero(a) && zero(b) ? T{0} : reference::jaccard(a, b, n);
      });
    case Metric::Chebychev:
      return pairs([&](const T* a, const T* b) { return reference::chebychev(a, b, n); });
    case Metric::Mahalanobis:
      return pairs([&](const T* a, const T* b) { return reference::mahalanobis(a, b, n, w); });
    case Metric::SqEuclidean:
      return pairs([&](const T* a, const T* b) { return reference::sqeuclidean(a, b, n, w); });
    case Metric::BrayCurtis:
      return pairs([&](const T* a, const T* b) { return reference::braycurtis(a, b, n, w); });
    case Metric::Canberra:
      return pairs([&](const T* a, const T* b) { return reference::canberra(a, b, n, w); });
    case Metric::JensenShannon:
      return pairs([&](const T* a, const T* b) {
        // The parameter holds a single number here rather than one per variable, and 0 stands in
        // when the vector is empty.
        return reference::jensenshannon(a, b, n, w ? w[0] : T{0});
      });
    case Metric::Dice:
    case Metric::Kulczynski1:
    case Metric::RogersTanimoto:
    case Metric::RussellRao:
    case Metric::SokalMichener:
    case Metric::SokalSneath:
    // These seven metrics share one reference function that picks its formula by name, so the
    // string from metricName has to be one that reference::boolean knows.
    case Metric::Yule: {
      const std::string name = pairdist::metricName(p.metric);
      return pairs([&](const T* a, const T* b) { return reference::boolean(name, a, b, n, w); });
    }
  }
  // Reached only for a metric without a case above. The empty result then fails the size check in
  // sameResults as soon as there is a pair to compare.
  return {};
}

// Exponents 1, 2 and infinity are computed as cityblock, euclidean and chebychev, so they would
// bypass the Minkowski kernel. 3.5 is none of these, and it is exact in both float and double, so
// rounding the exponent to the data's precision does not change it.
Options optionsFor(Metric m) {
  Options o;
  if (m == Metric::Minkowski) o.exponent = 3.5;
  return o;
}

// Data on which every metric has something to do: continuous values with a
// few repeats (Hamming, Jaccard and Spearman ties) and zeros.
template <class T>
std::vector<T> mixedData(std::size_t nobs, std::size_t nvars, std::uint32_t seed) {
  std::vector<T> x = reference::randomData<T>(nobs * nvars, seed);
  // Element k = 3m becomes m mod 4, so elements 0, 3, 6, 9, 12 turn into 0, 1, 2, 3, 0. Small
  // whole numbers recur across rows and give exact ties, which continuous random values would
  // hardly ever do.
  for (std::size_t k = 0; k < x.size(); k += 3) x[k] = static_cast<T>((k / 3) % 4);
  // This pass runs second and wins where the two overlap: element 15 is first set to 5 mod 4 = 1
  // and then to 0.
  for (std::size_t k = 1; k < x.size(); k += 7) x[k] = 0;
  return x;
}

template <class T>
std::vector<T> values(std::initializer_list<double> v) {
  return std::vector<T>(v.begin(), v.end());
}

// ---- names -------------------------------------------------------------------

TEST(MetricNames, EveryNameSelectsItsMetricAndRoundTrips) {
  // Both spellings, chebychev and chebyshev, lead to the same enumerator, and the last two rows
  // show that case is ignored. The table is written out by hand so that it does not depend on the
  // library's own list of names.
  const struct {
    const char* name;
    Metric metric;
  } rows[] = {{"euclidean", Metric::Euclidean},     {"seuclidean", Metric::SEuclidean},
              {"cityblock", Metric::Cityblock},     {"minkowski", Metric::Minkowski},
              {"chebychev", Metric::Chebychev},     {"chebyshev", Metric::Chebychev},
              {"cosine", Metric::Cosine},           {"correlation", Metric::Correlation},
              {"spearman", Metric::Spearman},       {"hamming", Metric::Hamming},
              {"jaccard", Metric::Jaccard},         {"mahalanobis", Metric::Mahalanobis},
              {"Euclidean", Metric::Euclidean},     {"MAHALANOBIS", Metric::Mahalanobis}};
  for (const auto& row : rows) {
    EXPECT_EQ(pairdist::metricFromName(row.name), row.metric) << row.name;
  }
  // The name the library reports for a metric must itself be accepted as input, or a caller could
  // not store it and read it back.
  for (Metric m : kAllMetrics) EXPECT_EQ(pairdist::metricFromName(pairdist::metricName(m)), m);
}

TEST(MetricNames, UnknownNameIsRefusedWithTheValidOnes) {
  // The module would take "euc..." prefixes and give zeros for the rest; the
  // library takes only whole names and aliases.
  for (const char* bad : {"euc", "", "euclidian", "manhatan", "euclidean "}) {
    // The five inputs cover a prefix, an empty string, two misspellings and a trailing space, so
    // the lookup may neither complete, correct nor trim what it is given.
    try {
      pairdist::metricFromName(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const pairdist::Error& e) {
      const std::string msg = e.what();
      // The message must quote the offending name in single quotes. For the empty name the search
      // is for two adjacent quotes, which keeps the check meaningful where a search for the bare
      // name would match any message.
      EXPECT_NE(msg.find("'" + std::string(bad) + "'"), std::string::npos) << msg;
      for (Metric m : kAllMetrics) EXPECT_NE(msg.find(pairdist::metricName(m)), std::string::npos);
    }
  }
  EXPECT_EQ(pairdist::suggestMetric("euclidian"), "euclidean");
  // The misspelling is close to the alias manhattan, yet the suggestion is the metric's own name,
  // cityblock. Callers get the canonical name and not the alias that matched.
  EXPECT_EQ(pairdist::suggestMetric("manhatan"), "cityblock");
  EXPECT_EQ(pairdist::suggestMetric("cosin"), "cosine");
  EXPECT_EQ(pairdist::suggestMetric("x"), "");  // one-letter aliases are never suggested
  // With nothing close enough the result is an empty string, not an exception or a far-fetched
  // guess.
  EXPECT_EQ(pairdist::suggestMetric("quaternion"), "");
}

TEST(MetricNames, EveryAliasOfSciPyAndScikitLearnNamesItsMetric) {
  const struct {
    Metric metric;
    std::vector<const char*> aliases;
  } rows[] = {
      {Metric::Euclidean, {"euclidean", "euclid", "eu", "e", "l2"}},
      {Metric::SEuclidean, {"seuclidean", "se", "s"}},
      {Metric::Cityblock, {"cityblock", "cblock", "cb", "c", "manhattan", "l1"}},
      {Metric::Minkowski, {"minkowski", "mi", "m", "pnorm"}},
      {Metric::Chebychev, {"chebychev", "chebyshev", "cheby", "cheb", "ch"}},
      {Metric::Cosine, {"cosine", "cos"}},
      {Metric::Correlation, {"correlation", "co"}},
      {Metric::Hamming, {"hamming", "matching", "hamm", "ha", "h"}},
      {Metric::Jaccard, {"jaccard", "jacc", "ja", "j"}},
      {Metric::Mahalanobis, {"mahalanobis", "mahal", "mah"}},
      {Metric::SqEuclidean, {"sqeuclidean", "sqe", "sqeuclid"}},
      {Metric::JensenShannon, {"jensenshannon", "js"}},
  };
  for (const auto& row : rows) {
    // The order of the aliases is part of the check, since the lists are compared position by
    // position. Adding an alias in the library means adding it here at the same place.
    const std::vector<std::string> listed = pairdist::metricAliases(row.metric);
    // This has to be a fatal assertion: the loop below runs over listed and indexes row.aliases
    // with the same k, so a longer list from the library would read past the end of the table's
    // row.
    ASSERT_EQ(listed.size(), row.aliases.size()) << pairdist::metricName(row.metric);
    for (std::size_t k = 0; k < listed.size(); ++k) {
      EXPECT_EQ(listed[k], row.aliases[k]);
      EXPECT_EQ(pairdist::metricFromName(row.aliases[k]), row.metric) << row.aliases[k];
    }
  }
  // Every alias of every metric names that metric, in any case, and no other.
  for (Metric m : kAllMetrics)
    for (const std::string& alias : pairdist::metricAliases(m)) {
      std::string upper = alias;
      // std::toupper is undefined for negative values other than EOF, and plain char may be
      // signed, hence the detour through unsigned char.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // The lookup returns a single metric, so an alias listed under two metrics would fail for at
      // least one of them. That is how this loop also proves that no alias is shared.
      EXPECT_EQ(pairdist::metricFromName(upper), m) << alias;
    }
}

TEST(MetricNames, KeywordsComeFromTheTable) {
  using pairdist::Keyword;
  const struct {
    Metric metric;
    std::vector<Keyword> keywords;
  } rows[] = {{Metric::Minkowski, {Keyword::P, Keyword::W}},
              {Metric::SEuclidean, {Keyword::V}},
              {Metric::Mahalanobis, {Keyword::VI}},
              {Metric::JensenShannon, {Keyword::Base}},
              {Metric::Spearman, {}},
              {Metric::Cosine, {Keyword::W}},
              {Metric::Yule, {Keyword::W}}};
  for (const auto& row : rows)
    EXPECT_EQ(pairdist::metricKeywords(row.metric), row.keywords) << pairdist::metricName(row.metric);
  // keywordName hands back a C string, so the characters are compared here; EXPECT_EQ would
  // compare the pointers.
  EXPECT_STREQ(pairdist::keywordName(Keyword::VI), "VI");
}

// ---- dispatch, bit for bit -----------------------------------------------------

template <class T>
void expectKernelBitsForEveryMetric() {
  // The counts lie below, at and just past a multiple of four. A loop taking four elements per
  // step would see no full step for 1, no remainder for 4, and a remainder of one after one and
  // two full steps for 5 and 9.
  for (std::size_t nvars : {1u, 4u, 5u, 9u}) {
    const std::size_t nobs = 23;
    const auto x = mixedData<T>(nobs, nvars, static_cast<std::uint32_t>(40 + nvars));
    for (Metric m : kAllMetrics) {
      SCOPED_TRACE(std::string(pairdist::metricName(m)) + " nvars " + std::to_string(nvars));
      const Options o = optionsFor(m);
      // The span is spelled out because the functions are templates on the element type, and
      // template deduction does not convert a vector to a span.
      const auto prepared = pairdist::prepare(std::span<const T>(x), nobs, nvars, m, o);
      // referenceOf reads nobs * nvars elements through a bare pointer, so a shorter vector has to
      // stop the test before that call.
      ASSERT_EQ(prepared.data.size(), nobs * nvars);
      const std::vector<T> expected = referenceOf(prepared);
      const std::vector<T> got = pairdist::pdist(std::span<const T>(x), nobs, nvars, m, o);
      EXPECT_TRUE(sameResults(got, expected, nanGuarded(m)));
      // compute writes into a buffer the caller has sized and refuses one of the wrong length, so
      // the length is taken from the reference vector: 23 observations give 23 * 22 / 2 = 253
      // pairs.
      std::vector<T> viaCompute(expected.size());
      pairdist::compute(prepared, std::span<T>(viaCompute), 2);
      // Both sides now come from the library, one through pdist and one through prepare and
      // compute. NaN bits are therefore compared for every metric, including those whose NaN may
      // differ from the reference's.
      EXPECT_TRUE(sameResults(viaCompute, got, true));
    }
  }
}

TEST(Dispatch, EveryMetricGivesTheReferenceBitsOnItsPreparedDataDouble) {
  expectKernelBitsForEveryMetric<double>();
}
TEST(Dispatch, EveryMetricGivesTheReferenceBitsOnItsPreparedDataSingle) {
  expectKernelBitsForEveryMetric<float>();
}

TEST(Dispatch, SpecialValuesFlowThroughThePlainMetrics) {
  const std::size_t nobs = 30, nvars = 6;
  const auto x = reference::randomData<double>(nobs * nvars, 7, 0.15);
  for (Metric m : {Metric::Euclidean, Metric::Cityblock, Metric::Minkowski, Metric::Hamming,
                   Metric::Jaccard, Metric::Chebychev}) {
    SCOPED_TRACE(pairdist::metricName(m));
    const Options o = optionsFor(m);
    const auto prepared = pairdist::prepare(std::span<const double>(x), nobs, nvars, m, o);
    // The comparison is by bits because a NaN in the data would make an ordinary == fail even on
    // an exact copy.
    EXPECT_TRUE(reference::sameBits(prepared.data, x));  // used as they are
    EXPECT_TRUE(sameResults(pairdist::pdist(std::span<const double>(x), nobs, nvars, m, o),
                            referenceOf(prepared), nanGuarded(m)));
  }
}

TEST(Dispatch, SingleDataStaysSingle) {
  // 16777216 + 1 is 16777217 in double but rounds to 16777216 in single.
  const std::vector<float> x{0, 0, 16777216, 1};
  const std::vector<float> d =
      pairdist::pdist(std::span<const float>(x), 2, 2, Metric::Cityblock);
  ASSERT_EQ(d.size(), 1u);
  // Floats from 2^24 upward are 2 apart, so 16777217 lies halfway between two of them and rounds
  // to the even one, 16777216. A kernel that summed in double and rounded at the end would give
  // the same float, so the type of the result and the double run below complete the picture.
  EXPECT_EQ(d[0], 16777216.0f);
  const std::vector<double> xd(x.begin(), x.end());
  EXPECT_EQ(pairdist::pdist(std::span<const double>(xd), 2, 2, Metric::Cityblock)[0], 16777217.0);
}

// ---- preparation against independent formulas ------------------------------

TEST(Preparation, CosineCorrelationAndSpearmanMatchTheirDefinitions) {
  // Rows with ties (for Spearman), signed zeros tied, and wildly different scales.
  const std::size_t nvars = 6;
  // In the first row -0.0 and 0 share rank 1.5, the 1 has rank 3, the two 2s share 4.5 and the 3
  // has rank 6. The third and fourth rows square to about 1e400 and 1e-600, beyond what double can
  // hold in either direction, so a plain sum of squares would overflow or vanish.
  const std::vector<double> x{1,    2,   2,    3,   -0.0, 0,     //
                              5,    1,   1,    1,   4,    -2,    //
                              1e200, 3e200, -1e200, 2e200, 2e200, 0,  //
                              1e-300, 2e-300, 2e-300, 5e-301, 0, 7e-300,  //
                              0.3,  0.1, 0.2,  0.2, 0.2,  0.9};
  const std::size_t nobs = x.size() / nvars;
  auto row = [&](std::size_t i) {
    return std::vector<long double>(x.begin() + long(i * nvars), x.begin() + long((i + 1) * nvars));
  };
  const auto cosine = pairdist::pdist(std::span<const double>(x), nobs, nvars, Metric::Cosine);
  const auto correlation =
      pairdist::pdist(std::span<const double>(x), nobs, nvars, Metric::Correlation);
  const auto spearman =
      pairdist::pdist(std::span<const double>(x), nobs, nvars, Metric::Spearman);
  // The counter k moves with the inner loop and so follows the condensed order (0,1), (0,2), ...
  // (3,4), ten pairs for five rows. It has to be advanced in step with j, not with i.
  std::size_t k = 0;
  for (std::size_t i = 0; i < nobs; ++i)
    for (std::size_t j = i + 1; j < nobs; ++j, ++k) {
      SCOPED_TRACE("pair " + std::to_string(i) + "," + std::to_string(j));
      const auto a = row(i), b = row(j);
      long double dot = 0, aa = 0, bb = 0;
      for (std::size_t v = 0; v < nvars; ++v)  // long double holds 1e200 squared
        dot += a[v] * b[v], aa += a[v] * a[v], bb += b[v] * b[v];
      // The tolerance is absolute because these distances lie between 0 and 2, where 1e-15 amounts
      // to a few units in the last place of a double near 1.
      EXPECT_NEAR(cosine[k], static_cast<double>(1 - dot / std::sqrt(aa * bb)), 1e-15);
      EXPECT_NEAR(correlation[k], static_cast<double>(1 - reference::pearson(a, b)), 1e-15);
      // The reference ranks each row by counting and then takes the Pearson correlation of the
      // ranks, so it shares no sorting or tie handling with the library.
      const auto ra = reference::ranksByCounting<long double>(&x[i * nvars], nvars);
      const auto rb = reference::ranksByCounting<long double>(&x[j * nvars], nvars);
      EXPECT_NEAR(spearman[k], static_cast<double>(1 - reference::pearson(ra, rb)), 1e-15);
    }
}

TEST(Preparation, PreparedRowsAreUnitCentredAndRanked) {
  const std::vector<double> x{10, 20, 20, 40};  // ranks 1, 2.5, 2.5, 4
  // A single observation is enough, since the preparation of these metrics works on each row by
  // itself. There is no pair to compute, but the prepared row can be inspected.
  const auto s = pairdist::prepare(std::span<const double>(x), 1, 4, Metric::Spearman);
  const double c = 1.5 / std::sqrt(4.5);  // centred ranks -1.5, 0, 0, 1.5
  ASSERT_EQ(s.data.size(), 4u);
  EXPECT_DOUBLE_EQ(s.data[0], -c);
  // The tied middle values sit exactly on the mean rank 2.5, so they must come out as exact zeros,
  // while the outer two may differ from c by a few units in the last place.
  EXPECT_EQ(s.data[1], 0.0);
  EXPECT_EQ(s.data[2], 0.0);
  EXPECT_DOUBLE_EQ(s.data[3], c);

  const auto r = pairdist::prepare(std::span<const double>(x), 1, 4, Metric::Correlation);
  // The squares are 156.25, 6.25, 6.25 and 306.25, which add up to 475.
  const double n = std::sqrt(475.0);  // centred on 22.5: -12.5, -2.5, -2.5, 17.5
  EXPECT_DOUBLE_EQ(r.data[0], -12.5 / n);
  EXPECT_DOUBLE_EQ(r.data[1], -2.5 / n);
  EXPECT_DOUBLE_EQ(r.data[3], 17.5 / n);

  const std::vector<float> f{3, 4};
  const auto u = pairdist::prepare(std::span<const float>(f), 1, 2, Metric::Cosine);
  EXPECT_EQ(u.data[0], 0.6f);  // 0.6 and 0.8 rounded once to single
  EXPECT_EQ(u.data[1], 0.8f);
}

TEST(Preparation, SeuclideanWeightsAreOneOverTheSampleVariance) {
  // Variable 0: 1, 2, 4 (mean 7/3, variance 7/3); variable 1: 10, 10, 13
  // (mean 11, variance 3).
  const std::vector<double> x{1, 10, 2, 10, 4, 13};
  // For variable 0 the squared deviations are 16/9, 1/9 and 25/9, together 14/3. Divided by n - 1
  // = 2 this is 7/3, and its reciprocal 3/7 is the weight expected below.
  const auto p = pairdist::prepare(std::span<const double>(x), 3, 2, Metric::SEuclidean);
  ASSERT_EQ(p.parameter.size(), 2u);
  EXPECT_DOUBLE_EQ(p.parameter[0], 3.0 / 7.0);
  EXPECT_DOUBLE_EQ(p.parameter[1], 1.0 / 3.0);
  const auto d = pairdist::pdist(std::span<const double>(x), 3, 2, Metric::SEuclidean);
  EXPECT_DOUBLE_EQ(d[0], std::sqrt(1.0 * 3 / 7));            // (0,1): differences 1, 0
  EXPECT_DOUBLE_EQ(d[1], std::sqrt(9.0 * 3 / 7 + 9.0 / 3));  // (0,2): 3, 3
  EXPECT_DOUBLE_EQ(d[2], std::sqrt(4.0 * 3 / 7 + 9.0 / 3));  // (1,2): 2, 3

  Options user;
  user.scale = {2, 0.5};
  const auto q = pairdist::prepare(std::span<const double>(x), 3, 2, Metric::SEuclidean, user);
  // The caller gives standard deviations, not variances or weights. A scale s becomes the weight 1
  // / s^2, so 2 turns into 0.25 and 0.5 into 4, and both are exact.
  EXPECT_EQ(q.parameter, (std::vector<double>{0.25, 4}));
  const std::vector<float> xf(x.begin(), x.end());
  user.scale = {3, 1};
  const auto qf = pairdist::prepare(std::span<const float>(xf), 3, 2, Metric::SEuclidean, user);
  EXPECT_EQ(qf.parameter[0], static_cast<float>(1.0 / 9.0));  // computed in double, rounded once
}

TEST(Preparation, MahalanobisMatchesTheExplicitQuadraticForm) {
  const std::size_t nobs = 40, nvars = 5;
  std::vector<double> x = reference::randomData<double>(nobs * nvars, 99);
  // Adding twice variable 0 to variable 3 gives the covariance large elements off the diagonal.
  // Without them a version that ignored those elements could come close to the right distances.
  for (std::size_t i = 0; i < nobs; ++i) x[i * nvars + 3] += 2 * x[i * nvars];  // correlated
  // The sample covariance, worked out here in long double.
  std::vector<long double> mean(nvars, 0), cov(nvars * nvars, 0);
  for (std::size_t i = 0; i < nobs; ++i)
    for (std::size_t v = 0; v < nvars; ++v) mean[v] += x[i * nvars + v] / static_cast<long double>(nobs);
  for (std::size_t i = 0; i < nobs; ++i)
    for (std::size_t a = 0; a < nvars; ++a)
      for (std::size_t b = 0; b < nvars; ++b)
        cov[a * nvars + b] += (x[i * nvars + a] - mean[a]) * (x[i * nvars + b] - mean[b]) /
                              static_cast<long double>(nobs - 1);
  const auto inv = reference::inverse(cov, nvars);  // Sigma^-1, for the explicit form
  // This evaluates the square root of d^T Sigma^-1 d as a double sum, with no triangular factor
  // involved. The library works through a factor instead, so the two routes share only the
  // definition.
  auto explicitForm = [&](std::size_t i, std::size_t j) {
    long double s = 0;
    for (std::size_t a = 0; a < nvars; ++a)
      for (std::size_t b = 0; b < nvars; ++b)
        s += (x[i * nvars + a] - x[j * nvars + a]) * inv[a * nvars + b] *
             (x[i * nvars + b] - x[j * nvars + b]);
    return static_cast<double>(std::sqrt(s));
  };

  const auto estimated =
      pairdist::pdist(std::span<const double>(x), nobs, nvars, Metric::Mahalanobis);
  Options given;
  // assign converts each long double to double, so the library receives the covariance rounded
  // once. The inverse below is passed in the same way, which lets the three routes be held to the
  // same tolerance.
  given.covariance.assign(cov.begin(), cov.end());
  const auto supplied =
      pairdist::pdist(std::span<const double>(x), nobs, nvars, Metric::Mahalanobis, given);
  Options inverted;
  inverted.inverseCovariance.assign(inv.begin(), inv.end());
  const auto fromInverse =
      pairdist::pdist(std::span<const double>(x), nobs, nvars, Metric::Mahalanobis, inverted);
  const std::vector<float> xf(x.begin(), x.end());
  const auto single = pairdist::pdist(std::span<const float>(xf), nobs, nvars, Metric::Mahalanobis);
  std::size_t k = 0;
  for (std::size_t i = 0; i < nobs; ++i)
    for (std::size_t j = i + 1; j < nobs; ++j, ++k) {
      // The tolerances below are relative to e. The single-precision run gets the looser 1e-4
      // because its input was already rounded to float before the covariance was estimated.
      const double e = explicitForm(i, j);
      EXPECT_NEAR(estimated[k], e, 1e-12 * e);
      EXPECT_NEAR(supplied[k], e, 1e-12 * e);
      EXPECT_NEAR(fromInverse[k], e, 1e-12 * e);
      EXPECT_NEAR(single[k], e, 1e-4 * e);
    }
}

// The estimates are ascending sums over the rows in order: a caller forming the same sums
// (over row chunks, say) and giving back the scale or the covariance gets the same bits.
TEST(Preparation, EstimatesGivenBackFromTheirPlainSumsKeepTheirBits) {
  const std::size_t nobs = 1500, nvars = 7;  // more rows than any blocked product's panel
  std::vector<double> x = reference::randomData<double>(nobs * nvars, 31);
  for (std::size_t i = 0; i < nobs; ++i) {
    // The variables now differ by some 21 orders of magnitude, and variable 3 depends partly on
    // variable 0. This makes the scaling by powers of two below matter to the sums instead of
    // being a formality.
    x[i * nvars + 1] *= 1e-9;
    x[i * nvars + 4] *= 1e12;
    x[i * nvars + 3] += x[i * nvars];
  }
  const double n = static_cast<double>(nobs);
  std::vector<int> e(nvars);
  for (std::size_t v = 0; v < nvars; ++v) {
    double m = 0;
    for (std::size_t i = 0; i < nobs; ++i) m = std::max(m, std::fabs(x[i * nvars + v]));
    // e[v] is the binary exponent of the variable's largest magnitude. A largest value of 5, for
    // example, gives 2, and dividing by 4 brings it to 1.25, so the scaled maximum lies in [1, 2).
    e[v] = std::ilogb(m);
  }
  // Scaling by a power of two changes only the exponent, so unless a value becomes subnormal z
  // carries the same significant bits as the data.
  auto z = [&](std::size_t i, std::size_t v) { return std::ldexp(x[i * nvars + v], -e[v]); };
  std::vector<double> mean(nvars, 0), residual(nvars, 0), sums(nvars * nvars, 0);
  for (std::size_t i = 0; i < nobs; ++i)
    for (std::size_t v = 0; v < nvars; ++v) mean[v] += z(i, v);
  for (double& m : mean) m /= n;
  // The first mean carries the rounding error of a long sum. The deviations from it should add up
  // to zero, and what they add up to instead, divided by n, is the correction. The bits asserted
  // below depend on this second pass and on its order.
  for (std::size_t i = 0; i < nobs; ++i)
    for (std::size_t v = 0; v < nvars; ++v) residual[v] += z(i, v) - mean[v];
  for (std::size_t v = 0; v < nvars; ++v) mean[v] += residual[v] / n;
  // With the rows outermost, each element of sums is one accumulator fed in ascending row order.
  // Summing in chunks and adding the partial results would change the rounding and break the
  // equality at the end.
  for (std::size_t i = 0; i < nobs; ++i)
    for (std::size_t a = 0; a < nvars; ++a)
      for (std::size_t b = 0; b <= a; ++b)
        sums[a * nvars + b] += (z(i, a) - mean[a]) * (z(i, b) - mean[b]);
  Options scale, covariance;
  covariance.covariance.resize(nvars * nvars);
  for (std::size_t a = 0; a < nvars; ++a) {
    // The variance is taken in scaled units, so its square root is multiplied back by 2^e[a]. A
    // covariance carries the units of two variables and is multiplied back by 2^(e[a] + e[b])
    // below.
    scale.scale.push_back(std::ldexp(std::sqrt(sums[a * nvars + a] / (n - 1)), e[a]));
    // Only the lower triangle was summed. Both mirror elements are set from the same number, so
    // the matrix is symmetric to the last bit.
    for (std::size_t b = 0; b <= a; ++b)
      covariance.covariance[a * nvars + b] = covariance.covariance[b * nvars + a] =
          std::ldexp(sums[a * nvars + b] / (n - 1), e[a] + e[b]);
  }
  const std::span<const double> data(x);
  // Neither call may differ from the other in value anywhere, so no tolerance is used. A change to
  // how the library forms its estimates, even one that is more accurate, would show up here.
  EXPECT_EQ(pairdist::pdist(data, nobs, nvars, Metric::SEuclidean),
            pairdist::pdist(data, nobs, nvars, Metric::SEuclidean, scale));
  EXPECT_EQ(pairdist::pdist(data, nobs, nvars, Metric::Mahalanobis),
            pairdist::pdist(data, nobs, nvars, Metric::Mahalanobis, covariance));
}

TEST(Preparation, MahalanobisFactorIsTheInverseUpperCholeskyFactor) {
  // Covariance rows (1, 1) and (1, 2): R = [1 1; 0 1], R^-1 = [1 -1; 0 1].
  Options o;
  o.covariance = {1, 1, 1, 2};
  const std::vector<double> x{0, 0, 1, 1, 1, 0};
  const auto p = pairdist::prepare(std::span<const double>(x), 3, 2, Metric::Mahalanobis, o);
  // Stored by columns, the factor's first column (1, 0) comes before its second, (-1, 1). Reading
  // it by rows would place the -1 below the diagonal.
  EXPECT_EQ(p.parameter, (std::vector<double>{1, 0, -1, 1}));  // column-major
  const auto d = pairdist::pdist(std::span<const double>(x), 3, 2, Metric::Mahalanobis, o);
  // A row difference d is multiplied by the factor and the length of the product is the distance.
  // For (0,1), d = (-1, -1) gives (-1, 0) and length 1; for (0,2), d = (-1, 0) gives (-1, 1) and
  // length sqrt(2); for (1,2), d = (0, 1) gives (0, 1) and length 1.
  EXPECT_EQ(d, (std::vector<double>{1, std::sqrt(2.0), 1}));

  // Scaling a variable by a power of two scales its row of the factor exactly.
  o.covariance = {4, 2, 2, 2};  // variable 0 doubled
  const auto q = pairdist::prepare(std::span<const double>(x), 3, 2, Metric::Mahalanobis, o);
  EXPECT_EQ(q.parameter, (std::vector<double>{0.5, 0, -0.5, 1}));
}

// The factor's bits are fixed by its order of operations, not by the CPU: every
// element of the Cholesky factor and of its inverse is one accumulator over
// ascending k (a library factorisation's blocked, vectorised sums would differ
// between CPUs from a few tens of variables on). Checked against plain loops in
// that order, across the sizes where blocking would start.
TEST(Preparation, MahalanobisFactorsAreFixedOrderSums) {
  for (const std::size_t n : {1, 2, 7, 31, 32, 33, 64, 100}) {
    // A random positive definite covariance with variables of very different scales.
    const auto a = reference::randomData<double>(n * n, static_cast<std::uint32_t>(17 + n));
    std::vector<double> m(n * n, 0);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        // The matrix is A A^T plus 0.5 on the diagonal. The product alone cannot have a negative
        // direction, and the added 0.5 keeps it away from singular, so the square roots below
        // exist for each size.
        double s = i == j ? 0.5 : 0.0;
        for (std::size_t k = 0; k < n; ++k) s += a[i * n + k] * a[j * n + k];
        // Row i and column j are scaled by 2^(7 (i mod 5)) and 2^(7 (j mod 5)). Scaling rows and
        // columns alike keeps the matrix symmetric and positive definite while its diagonal
        // spreads over a factor of up to about 2^56.
        m[i * n + j] = std::ldexp(s, static_cast<int>(i % 5) * 7 + static_cast<int>(j % 5) * 7);
      }
    std::vector<int> e(n);
    // A variance has squared units, so half its exponent belongs to the variable: a diagonal
    // element of 1.5 * 2^28 gives 14. After scaling, the diagonal lies between 0.5 and 4, because
    // each element starts at 0.5 or more.
    for (std::size_t v = 0; v < n; ++v) e[v] = std::ilogb(m[v * n + v]) / 2;
    // L L^T = c, with c the scaled matrix in the given order of its variables.
    auto cholesky = [n](auto c) {
      std::vector<double> l(n * n, 0);  // l[i * n + k] = L(i, k)
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k <= i; ++k) {
          double s = c(i, k);
          // The terms are subtracted from c(i, k) one at a time in ascending t. Collecting them in
          // a separate sum and subtracting that once would be equal on paper but not in the last
          // bits.
          for (std::size_t t = 0; t < k; ++t) s -= l[i * n + t] * l[k * n + t];
          // The division needs the diagonal element of row k, which exists already because rows
          // are filled from the top and k < i here. For the covariance rows (1, 1) and (1, 2) the
          // steps give L(0,0) = 1, L(1,0) = 1 and L(1,1) = sqrt(2 - 1) = 1.
          l[i * n + k] = i == k ? std::sqrt(s) : s / l[k * n + k];
        }
      return l;
    };
    const auto scaled = [&](std::size_t i, std::size_t j) {
      return std::ldexp(m[i * n + j], -e[i] - e[j]);
    };
    const auto l = cholesky(scaled);
    std::vector<double> expected(n * n, 0);  // R^-1, R = L^T, column by column
    for (std::size_t col = 0; col < n; ++col) {
      std::vector<double> x(n, 0);
      // Column col of R^-1 solves R x = e_col, with e_col a column of the identity. The diagonal
      // element comes first, then the ones above it from the bottom up, each using those already
      // found.
      x[col] = 1 / l[col * n + col];
      // r is unsigned, so the decrement sits in the condition: the body sees col - 1 down to 0,
      // and for col = 0 it does not run at all.
      for (std::size_t r = col; r-- > 0;) {
        double s = 0;
        // R is the transpose of L, so R(r, k) is read as l[k * n + r].
        for (std::size_t k = r + 1; k <= col; ++k) s -= l[k * n + r] * x[k];
        x[r] = s / l[r * n + r];
      }
      // Undoing the scaling multiplies row r of the inverse factor by 2^-e[r]. The index changes
      // from row-major in l to column-major in expected, which is the layout of Prepared's
      // parameter.
      for (std::size_t r = 0; r <= col; ++r) expected[r + col * n] = std::ldexp(x[r], -e[r]);
    }
    // Three observations suffice even for 100 variables: with the matrix supplied nothing is
    // estimated from the data, so its values have no influence on the factor.
    const auto data = reference::randomData<double>(3 * n, 1);
    Options o;
    o.covariance = m;
    EXPECT_EQ(pairdist::prepare(std::span<const double>(data), 3, n, Metric::Mahalanobis, o)
                  .parameter,
              expected)
        << n << " variables, from the covariance";

    // From the inverse: the factor of the variables reversed, reversed back.
    const auto lr = cholesky([&](std::size_t i, std::size_t j) {
      return scaled(n - 1 - i, n - 1 - j);
    });
    // The cells below the diagonal are not written by the loop that follows, so they have to be
    // zero beforehand.
    std::fill(expected.begin(), expected.end(), 0);
    // The factor comes from the inverse covariance itself, so undoing the scaling multiplies row r
    // by 2^e[r], the opposite sign to the covariance case above.
    for (std::size_t col = 0; col < n; ++col)
      for (std::size_t r = 0; r <= col; ++r)
        expected[r + col * n] = std::ldexp(lr[(n - 1 - r) * n + (n - 1 - col)], e[r]);
    // Giving both matrices is refused, so the covariance must be emptied first. The same m can
    // serve as an inverse because only symmetry and positive definiteness are asked of it.
    o.covariance.clear();
    o.inverseCovariance = m;
    EXPECT_EQ(pairdist::prepare(std::span<const double>(data), 3, n, Metric::Mahalanobis, o)
                  .parameter,
              expected)
        << n << " variables, from the inverse";
  }
}

TEST(Preparation, InverseCovarianceFactorIsUpperTriangularWithUUTransposed) {
  // Inverse covariance rows (2, 1) and (1, 1) = U U^T with U = [1 1; 0 1].
  Options o;
  o.inverseCovariance = {2, 1, 1, 1};
  const std::vector<double> x{0, 0, 1, 1, 1, 0};
  const auto p = pairdist::prepare(std::span<const double>(x), 3, 2, Metric::Mahalanobis, o);
  EXPECT_EQ(p.parameter, (std::vector<double>{1, 0, 1, 1}));  // column-major
  const auto d = pairdist::pdist(std::span<const double>(x), 3, 2, Metric::Mahalanobis, o);
  // With U the row differences become (-1, -2), (-1, -1) and (0, 1), whose lengths are sqrt(5),
  // sqrt(2) and 1.
  EXPECT_EQ(d, (std::vector<double>{std::sqrt(5.0), std::sqrt(2.0), 1}));

  // Scaling a variable's row and column by 4 scales its row of the factor by 2.
  o.inverseCovariance = {8, 2, 2, 1};
  const auto q = pairdist::prepare(std::span<const double>(x), 3, 2, Metric::Mahalanobis, o);
  // Compared with the first matrix, the leading element is 4 times as large and the off-diagonal
  // ones twice as large. The factor's first row goes from (1, 1) to (2, 2) and its second row
  // stays as it was.
  EXPECT_EQ(q.parameter, (std::vector<double>{2, 0, 2, 1}));

  // An identity inverse gives the Euclidean bits, in both precisions.
  const std::size_t nobs = 30, nvars = 7;
  const auto y = reference::randomData<double>(nobs * nvars, 5);
  const std::vector<float> yf(y.begin(), y.end());
  // The options object is reused, so assign both replaces the 2 x 2 matrix and resizes it to 49
  // zeros before the diagonal is set.
  o.inverseCovariance.assign(nvars * nvars, 0);
  for (std::size_t v = 0; v < nvars; ++v) o.inverseCovariance[v * nvars + v] = 1;
  // Multiplying by 1 and adding zeros is exact, so nothing in the triangular product may disturb a
  // finite difference, and even the bits must match those of the Euclidean kernel.
  EXPECT_TRUE(sameResults(
      pairdist::pdist(std::span<const double>(y), nobs, nvars, Metric::Mahalanobis, o),
      pairdist::pdist(std::span<const double>(y), nobs, nvars, Metric::Euclidean), true));
  EXPECT_TRUE(sameResults(
      pairdist::pdist(std::span<const float>(yf), nobs, nvars, Metric::Mahalanobis, o),
      pairdist::pdist(std::span<const float>(yf), nobs, nvars, Metric::Euclidean), true));
}

TEST(Preparation, MinkowskiExponentIsRoundedToTheDataPrecision) {
  Options o;
  o.exponent = 0.1;
  const std::vector<float> x{1, 2};
  // 0.1 has no exact binary form, so 0.1f and 0.1 are different numbers. The prepared exponent
  // must be the one nearest in the data's own type, as that is what the kernel computes with.
  EXPECT_EQ(pairdist::prepare(std::span<const float>(x), 1, 2, Metric::Minkowski, o).exponent,
            0.1f);
  const std::vector<double> xd{1, 2};
  EXPECT_EQ(pairdist::prepare(std::span<const double>(xd), 1, 2, Metric::Minkowski, o).exponent,
            0.1);
}

// ---- documented edge cases -------------------------------------------------

// As SciPy computes them: minkowski at p = 1, 2 and infinity is cityblock,
// euclidean and chebychev, bit for bit, weighted or not, in every call.
template <class T>
void expectSpecialExponentsAsTheirMetrics() {
  const std::size_t nobs = 31, nvars = 7;
  const auto x = mixedData<T>(nobs, nvars, 91);
  const std::span<const T> all(x);
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double p;
    Metric as;
  } rows[] = {{1, Metric::Cityblock}, {2, Metric::Euclidean}, {inf, Metric::Chebychev}};
  for (const auto& row : rows)
    for (bool weighted : {false, true}) {
      SCOPED_TRACE(std::to_string(row.p) + (weighted ? " weighted" : ""));
      // The request for minkowski and the request for the metric it stands for are kept in
      // separate options, so only the first carries an exponent while both get the same weights.
      Options asked;
      asked.exponent = row.p;
      Options plain;
      // One weight per variable, with a zero and some fractions among them, so that a special
      // exponent which dropped the weights or treated them differently from the named metric would
      // be noticed.
      if (weighted) asked.weights = plain.weights = {1, 0.5, 0, 2, 3, 1, 0.25};
      EXPECT_TRUE(sameResults(pairdist::pdist(all, nobs, nvars, Metric::Minkowski, asked),
                              pairdist::pdist(all, nobs, nvars, row.as, plain), true));
      const std::size_t nA = 12;
      // The same observations are split into the first 12 and the other 19, which gives 228 cross
      // distances without a second data set.
      EXPECT_TRUE(sameResults(
          pairdist::cdist(all.first(nA * nvars), nA, all.subspan(nA * nvars), nobs - nA, nvars,
                          Metric::Minkowski, asked),
          pairdist::cdist(all.first(nA * nvars), nA, all.subspan(nA * nvars), nobs - nA, nvars,
                          row.as, plain),
          true));
      const auto k = pairdist::knn(all, nobs, nvars, 3, Metric::Minkowski, asked);
      const auto kr = pairdist::knn(all, nobs, nvars, 3, row.as, plain);
      EXPECT_TRUE(sameResults(k.distances, kr.distances, true));
      // Equal distances alone would not show that neighbours at the same distance are listed in
      // the same order, so the indices are compared too.
      EXPECT_EQ(k.indices, kr.indices);
      EXPECT_EQ(pairdist::MetricSpec::minkowski(row.p).computedMetric(), row.as);
    }
}

TEST(Minkowski, SpecialExponentsGiveTheirMetricsBitsDouble) {
  expectSpecialExponentsAsTheirMetrics<double>();
}
TEST(Minkowski, SpecialExponentsGiveTheirMetricsBitsSingle) {
  expectSpecialExponentsAsTheirMetrics<float>();
}

TEST(EdgeCases, ZeroOrConstantObservationsAreAtDistanceNaN) {
  // As SciPy: a zero observation has no direction, a constant one no deviations,
  // so their cosine, correlation and spearman distances are 0/0.
  struct Row {
    Metric metric;
    std::vector<double> x;  // three observations of three variables; 1 is ordinary
    std::vector<double> weights;
  };
  // In double, 0.1 + 0.1 + 0.1 divided by 3 is 0.10000000000000002, so simple centring leaves
  // small deviations that are not zero. Scaled to unit length they would give an ordinary-looking
  // distance, hence the demand for NaN on such rows.
  const Row rows[] = {
      {Metric::Cosine, {0, 0, 0, 1, 2, 3, -0.0, 0, 0}, {}},
      {Metric::Correlation, {0.1, 0.1, 0.1, 1, 2, 4, 7, 7, 7}, {}},  // the mean of 0.1s is inexact
      {Metric::Spearman, {5, 5, 5, 1, 2, 4, -1, -1, -1}, {}},
      // Zero, or constant, where the weights are positive.
      {Metric::Cosine, {0, 0, 4, 1, 2, 3, 0, 0, -1}, {1, 2, 0}},
      {Metric::Correlation, {3, 3, 9, 1, 2, 4, 0.1, 0.1, 5}, {1, 0.5, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(pairdist::metricName(row.metric)) +
                 (row.weights.empty() ? "" : ", weighted"));
    Options o;
    o.weights = row.weights;
    const auto d = pairdist::pdist(std::span<const double>(row.x), 3, 3, row.metric, o);
    ASSERT_EQ(d.size(), 3u);
    // Observations 0 and 2 are the degenerate ones, and each of the three pairs (0,1), (0,2) and
    // (1,2) contains at least one of them, so no finite value is acceptable.
    for (double v : d) EXPECT_TRUE(std::isnan(v)) << v;
    const std::vector<float> f(row.x.begin(), row.x.end());
    for (float v : pairdist::pdist(std::span<const float>(f), 3, 3, row.metric, o))
      EXPECT_TRUE(std::isnan(v)) << v;
    // cdist and knn see the same prepared observations.
    const auto c = pairdist::cdist(std::span<const double>(row.x).first(3), 1,
                                   std::span<const double>(row.x).subspan(3), 2, 3, row.metric, o);
    for (double v : c) EXPECT_TRUE(std::isnan(v)) << v;
  }
}

TEST(EdgeCases, JaccardOfObservationsWithoutNonzeroCoordinatesIsZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Observations 0 and 2 are all zero (-0 counts as zero); 3 holds a NaN.
  const std::vector<double> x{0, 0, 0, 1, 0, 2, -0.0, 0, 0, 0, nan, 0};
  // The value is the share of differing coordinates among those that are nonzero in either row.
  // Observations 0 and 1 differ in both of the two nonzero coordinates, which gives 2/2.
  const std::vector<double> expected{2.0 / 2, 0, nan, 1, nan, nan};  // (0,1) (0,2) (0,3) (1,2) ...
  // Expected NaNs are checked with isnan, since NaN compares unequal to itself. The lambda is
  // generic so that it takes float results too; 0 and 1 are exact there.
  const auto expectLike = [&](const auto& got, const char* what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t k = 0; k < got.size(); ++k) {
      if (std::isnan(expected[k]))
        EXPECT_TRUE(std::isnan(got[k])) << what << " pair " << k;
      else
        EXPECT_EQ(got[k], expected[k]) << what << " pair " << k;
    }
  };
  expectLike(pairdist::pdist(std::span<const double>(x), 4, 3, Metric::Jaccard), "double");
  const std::vector<float> f(x.begin(), x.end());
  expectLike(pairdist::pdist(std::span<const float>(f), 4, 3, Metric::Jaccard), "single");
  // Weighted: observation 1's nonzero coordinates have weight 0, so it has none
  // of positive weight either.
  Options w;
  w.weights = {1, 1, 0};
  const std::vector<double> y{0, 0, 0, 0, 0, 5};
  EXPECT_EQ(pairdist::pdist(std::span<const double>(y), 2, 3, Metric::Jaccard, w),
            std::vector<double>{0});
  // Cross distances, neighbours and radius: the pair is at 0 there too.
  const auto c = pairdist::cdist(std::span<const double>(x).first(3), 1,
                                 std::span<const double>(x).subspan(6, 3), 1, 3, Metric::Jaccard);
  EXPECT_EQ(c, std::vector<double>{0});
  const auto k = pairdist::knn(std::span<const double>(x), 4, 3, 1, Metric::Jaccard);
  // The nearest neighbour of observation 0 is observation 2 at distance 0. Observation 1 is at
  // distance 1, and the NaN distance to observation 3 must not win.
  EXPECT_EQ(k.indices[0], 2);
  EXPECT_EQ(k.distances[0], 0.0);
  const auto r = pairdist::radius(std::span<const double>(x), 4, 3, 0.0, Metric::Jaccard);
  // A radius of 0 still includes pairs at exactly 0, so the bound is inclusive. Pairs at NaN are
  // left out, which leaves the one pair, reported with the smaller index in i.
  ASSERT_EQ(r.i.size(), 1u);
  EXPECT_EQ(r.i[0], 0);
  EXPECT_EQ(r.j[0], 2);
}

TEST(EdgeCases, InfinitiesInPreparedObservations) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> x{inf, 1, -inf, 2};
  const auto c = pairdist::prepare(std::span<const double>(x), 1, 4, Metric::Cosine);
  const double h = 1 / std::sqrt(2.0);  // the limit direction of the two infinities
  // The finite values 1 and 2 vanish beside the infinities, which share the length equally and
  // keep their signs.
  EXPECT_EQ(c.data, (std::vector<double>{h, 0, -h, 0}));
  const auto s = pairdist::prepare(std::span<const double>(x), 1, 4, Metric::Spearman);
  const std::vector<double> ranks{4, 2, 1, 3};
  const auto r = pairdist::prepare(std::span<const double>(ranks), 1, 4, Metric::Correlation);
  // Ranking needs only the order of the values, so infinities are ordinary there. The row must
  // match its own ranks 4, 2, 1, 3 prepared as for correlation.
  EXPECT_EQ(s.data, r.data);
  const auto p = pairdist::prepare(std::span<const double>(x), 1, 4, Metric::Correlation);
  // The mean of a row holding both infinities is inf - inf, which is NaN, and it spreads to each
  // centred value, the finite ones included.
  for (double v : p.data) EXPECT_TRUE(std::isnan(v));
}

TEST(EdgeCases, ConstantVariableContributesNothingToSeuclidean) {
  // Variable 1 is constant at 0.1; the distances equal those of variable 0 alone.
  const std::vector<double> x{1, 0.1, 2, 0.1, 4, 0.1};
  const std::vector<double> alone{1, 2, 4};
  const auto p = pairdist::prepare(std::span<const double>(x), 3, 2, Metric::SEuclidean);
  // The reciprocal of a zero variance would be infinite, and infinity times a zero difference is
  // NaN. A weight of 0 takes the variable out of the sum instead.
  EXPECT_EQ(p.parameter[1], 0.0);
  EXPECT_EQ(pairdist::pdist(std::span<const double>(x), 3, 2, Metric::SEuclidean),
            pairdist::pdist(std::span<const double>(alone), 3, 1, Metric::SEuclidean));
}

TEST(EdgeCases, NaNInTheDataFlowsThroughPreparation) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> x{1, 2, 3, 4, nan, 6, 7, 9, 8, 1, 5, 2};  // observation 1 holds NaN
  for (Metric m : {Metric::Cosine, Metric::Correlation, Metric::Spearman}) {
    SCOPED_TRACE(pairdist::metricName(m));
    const auto d = pairdist::pdist(std::span<const double>(x), 4, 3, m);
    // Pairs (0,1), (1,2), (1,3) are NaN; the others are as without observation 1.
    const std::vector<double> others{1, 2, 3, 7, 9, 8, 1, 5, 2};
    const auto ref = pairdist::pdist(std::span<const double>(others), 3, 3, m);
    // In the condensed order of four observations the positions are (0,1), (0,2), (0,3), (1,2),
    // (1,3), (2,3), so observation 1 appears at 0, 3 and 4. What remains at 1, 2 and 5 lines up
    // with the three pairs of the shorter data set.
    EXPECT_TRUE(std::isnan(d[0]) && std::isnan(d[3]) && std::isnan(d[4]));
    EXPECT_EQ(d[1], ref[0]);
    EXPECT_EQ(d[2], ref[1]);
    EXPECT_EQ(d[5], ref[2]);
  }
  // A variable holding a NaN: its estimated weight is NaN, so every distance is.
  for (double d : pairdist::pdist(std::span<const double>(x), 4, 3, Metric::SEuclidean))
    EXPECT_TRUE(std::isnan(d));
  // A NaN reaching an estimated covariance flows on into the results, whereas a NaN in a
  // covariance the caller supplies is refused as not finite. Four observations of three variables
  // are just enough for the estimate to be attempted.
  for (double d : pairdist::pdist(std::span<const double>(x), 4, 3, Metric::Mahalanobis))
    EXPECT_TRUE(std::isnan(d));
}

TEST(EdgeCases, NoVariablesGiveEachMetricsEmptySum) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    Metric metric;
    double expected;
  } rows[] = {{Metric::Euclidean, 0}, {Metric::SEuclidean, 0}, {Metric::Cityblock, 0},
              {Metric::Minkowski, 0}, {Metric::Chebychev, 0},  {Metric::Mahalanobis, 0},
              {Metric::Cosine, 1},    {Metric::Correlation, 1}, {Metric::Spearman, 1},
              {Metric::Hamming, nan}, {Metric::Jaccard, 0}};
  const std::vector<double> none;
  for (const auto& row : rows) {
    SCOPED_TRACE(pairdist::metricName(row.metric));
    const auto d = pairdist::pdist(std::span<const double>(none), 3, 0, row.metric);
    ASSERT_EQ(d.size(), 3u);
    for (double v : d) {
      if (std::isnan(row.expected))
        EXPECT_TRUE(std::isnan(v));
      else
        EXPECT_EQ(v, row.expected);
    }
  }
}

TEST(EdgeCases, FewerThanTwoObservationsGiveNoPairsButOptionsAreStillChecked) {
  const std::vector<double> one{1, 2};
  for (Metric m : kAllMetrics) {
    // With no pairs wanted nothing has to be estimated, so even mahalanobis accepts a single
    // observation, although estimating a covariance needs more observations than variables.
    EXPECT_TRUE(pairdist::pdist(std::span<const double>(one), 1, 2, m).empty());
    EXPECT_TRUE(pairdist::pdist(std::span<const double>(), 0, 2, m).empty());
  }
  Options o;
  // One element cannot be a 2 x 2 matrix. The option is rejected even though there is no pair for
  // it to affect.
  o.covariance = {1};
  EXPECT_THROW(pairdist::pdist(std::span<const double>(one), 1, 2, Metric::Mahalanobis, o),
               pairdist::Error);
}

// ---- refusals ----------------------------------------------------------------

struct Refusal {
  // Used as the trace label, so a failing row can be found by name among the others.
  const char* what;
  Metric metric;
  std::size_t nobs, nvars;
  std::vector<double> data;
  Options options;
  const char* message;  // a part of the message
};

std::vector<Refusal> refusals() {
  const std::vector<double> x4x2{1, 2, 3, 5, 4, 4, 0, 1};
  auto withExponent = [](double p) { Options o; o.exponent = p; return o; };
  auto withScale = [](std::vector<double> s) { Options o; o.scale = std::move(s); return o; };
  auto withCov = [](std::vector<double> c) { Options o; o.covariance = std::move(c); return o; };
  auto withInverse = [](std::vector<double> c) {
    Options o;
    o.inverseCovariance = std::move(c);
    return o;
  };
  // Each matrix is the identity and valid on its own, so only their being given together can cause
  // the refusal.
  Options both = withCov({1, 0, 0, 1});
  both.inverseCovariance = {1, 0, 0, 1};
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the rows with 1e300 on the diagonal, the product of the two diagonal elements overflows to
  // infinity, and a symmetry tolerance built on it would let anything pass. The matrix {1, 2, 2,
  // 1} has determinant -3 and {1, 1, 1, 1} has 0, which separates indefinite from singular. In the
  // last row the third variable is the sum of the first two. Messages count variables and scales
  // from 1.
  return {
      {"data size", Metric::Euclidean, 4, 3, x4x2, {}, "need 12"},
      {"exponent 0", Metric::Minkowski, 4, 2, x4x2, withExponent(0), "must be positive"},
      {"exponent -1", Metric::Minkowski, 4, 2, x4x2, withExponent(-1), "must be positive"},
      {"exponent -inf", Metric::Minkowski, 4, 2, x4x2, withExponent(-inf), "must be positive"},
      {"exponent nan", Metric::Minkowski, 4, 2, x4x2, withExponent(nan), "must be positive"},
      {"scale length", Metric::SEuclidean, 4, 2, x4x2, withScale({1, 2, 3}),
       "3 scales given for 2"},
      {"scale zero", Metric::SEuclidean, 4, 2, x4x2, withScale({1, 0}), "scale 2"},
      {"scale negative", Metric::SEuclidean, 4, 2, x4x2, withScale({-1, 1}), "positive"},
      {"scale inf", Metric::SEuclidean, 4, 2, x4x2, withScale({1, inf}), "finite"},
      {"cov size", Metric::Mahalanobis, 4, 2, x4x2, withCov({1, 0, 0}), "2 x 2"},
      {"cov asymmetric", Metric::Mahalanobis, 4, 2, x4x2, withCov({2, 1, 0.5, 2}), "not symmetric"},
      {"cov asymmetric, huge diagonal", Metric::Mahalanobis, 4, 2, x4x2,
       withCov({1e300, 5e299, 0, 1e300}), "not symmetric"},
      {"cov indefinite", Metric::Mahalanobis, 4, 2, x4x2, withCov({1, 2, 2, 1}),
       "not positive definite"},
      {"cov singular", Metric::Mahalanobis, 4, 2, x4x2, withCov({1, 1, 1, 1}), "singular"},
      {"cov zero diagonal", Metric::Mahalanobis, 4, 2, x4x2, withCov({0, 0, 0, 1}), "diagonal"},
      {"cov nan", Metric::Mahalanobis, 4, 2, x4x2, withCov({1, nan, nan, 1}), "not finite"},
      {"inverse size", Metric::Mahalanobis, 4, 2, x4x2, withInverse({1, 0, 0}), "2 x 2"},
      {"inverse asymmetric", Metric::Mahalanobis, 4, 2, x4x2, withInverse({2, 1, 0.5, 2}),
       "not symmetric"},
      {"inverse asymmetric, huge diagonal", Metric::Mahalanobis, 4, 2, x4x2,
       withInverse({1e300, 5e299, 0, 1e300}), "not symmetric"},
      {"inverse indefinite", Metric::Mahalanobis, 4, 2, x4x2, withInverse({1, 2, 2, 1}),
       "not positive definite"},
      {"inverse singular", Metric::Mahalanobis, 4, 2, x4x2, withInverse({1, 1, 1, 1}), "singular"},
      {"inverse zero diagonal", Metric::Mahalanobis, 4, 2, x4x2, withInverse({1, 0, 0, 0}),
       "diagonal"},
      {"inverse inf", Metric::Mahalanobis, 4, 2, x4x2, withInverse({1, inf, inf, 1}), "not finite"},
      {"cov and inverse", Metric::Mahalanobis, 4, 2, x4x2, both, "not both"},
      {"too few observations",
       Metric::Mahalanobis,
       2,
       2,
       {1, 2, 3, 5},
       {},
       "more observations than variables"},
      {"constant variable",
       Metric::Mahalanobis,
       4,
       2,
       {1, 7, 2, 7, 4, 7, 0, 7},
       {},
       "variable 2 is constant"},
      {"dependent variables",
       Metric::Mahalanobis,
       4,
       3,
       {1, 2, 3, 2, 5, 7, 4, 1, 5, 0, 3, 3},
       {},
       "singular"},
  };
}

TEST(Refusals, BadInputsThrowAndLeaveTheCallersBufferUntouched) {
  for (const Refusal& r : refusals()) {
    SCOPED_TRACE(r.what);
    const std::size_t pairs = pairdist::pairCount(r.nobs);
    // The buffer has the right length for the observations, so its size cannot be the reason for
    // the refusal. It is filled with -7, which no distance here would produce, so a partial write
    // would be visible.
    std::vector<double> out(pairs, -7.0);
    try {
      pairdist::pdist(std::span<const double>(r.data), r.nobs, r.nvars, r.metric, r.options,
                      std::span<double>(out));
      ADD_FAILURE() << "accepted";
    } catch (const pairdist::Error& e) {
      // Checking the text as well as the exception type makes sure each input is refused for its
      // own reason and not by some earlier check.
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(out, std::vector<double>(pairs, -7.0));
    const std::vector<float> f(r.data.begin(), r.data.end());
    // The float overload must refuse the same inputs. This call returns its result instead of
    // filling a buffer, so both forms of pdist are exercised.
    EXPECT_THROW(pairdist::pdist(std::span<const float>(f), r.nobs, r.nvars, r.metric, r.options),
                 pairdist::Error);
  }
}

TEST(Refusals, ExponentsThatSingleCannotHoldAreRefusedForSingleData) {
  const std::vector<float> x{1, 2, 3, 4};
  // The largest float is about 3.4e38 and the smallest positive one about 1.4e-45. As floats these
  // exponents would become infinity, which means chebychev, and 0, which is not a valid exponent.
  for (double p : {1e39, 1e-50}) {
    Options o;
    o.exponent = p;
    EXPECT_THROW(pairdist::pdist(std::span<const float>(x), 2, 2, Metric::Minkowski, o),
                 pairdist::Error);
    const std::vector<double> xd{1, 2, 3, 4};
    EXPECT_NO_THROW(pairdist::pdist(std::span<const double>(xd), 2, 2, Metric::Minkowski, o));
  }
}

TEST(Refusals, WrongBufferOrPreparedSizesAreRefusedBeforeWriting) {
  const std::vector<double> x{1, 2, 3, 4, 5, 6};
  // Three observations have three pairs, so a buffer of two is one short.
  std::vector<double> small(2, -1.0);
  EXPECT_THROW(pairdist::pdist(std::span<const double>(x), 3, 2, Metric::Euclidean, {},
                               std::span<double>(small)),
               pairdist::Error);
  EXPECT_EQ(small, std::vector<double>(2, -1.0));

  auto p = pairdist::prepare(std::span<const double>(x), 3, 2, Metric::Mahalanobis,
                             [] { Options o; o.covariance = {1, 0, 0, 1}; return o; }());
  // Two variables need a factor of four elements. Prepared is a plain struct whose vectors a
  // caller can alter, so compute has to check the sizes again before reading.
  p.parameter.resize(3);
  std::vector<double> out(3, -1.0);
  EXPECT_THROW(pairdist::compute(p, std::span<double>(out)), pairdist::Error);
  // The parameter gets its proper length back, so the second refusal can only come from the data,
  // which now has five elements instead of six.
  p.parameter.resize(4);
  p.data.pop_back();
  EXPECT_THROW(pairdist::compute(p, std::span<double>(out)), pairdist::Error);
  EXPECT_EQ(out, std::vector<double>(3, -1.0));
}

TEST(Sizes, PairCountAndItsLimit) {
  EXPECT_EQ(pairdist::pairCount(0), 0u);
  EXPECT_EQ(pairdist::pairCount(1), 0u);
  EXPECT_EQ(pairdist::pairCount(2), 1u);
  // 65537 * 65536 / 2 exceeds 2^31 - 1, so a count kept in a signed 32-bit integer would be wrong
  // here.
  EXPECT_EQ(pairdist::pairCount(65537), 2147516416u);  // beyond the module's bound
  // The expected value is written as 2^29 * (2^30 - 1), halving before multiplying.
  EXPECT_EQ(pairdist::pairCount(std::size_t{1} << 30),
            (std::size_t{1} << 29) * ((std::size_t{1} << 30) - 1));
  try {
    // For 2^33 observations the count is about 2^65, more than a 64-bit size can hold. It must be
    // refused, with the number of observations in the message, instead of wrapping round.
    pairdist::pairCount(std::size_t{1} << 33);
    ADD_FAILURE() << "no refusal";
  } catch (const pairdist::Error& e) {
    EXPECT_NE(std::string(e.what()).find("8589934592 observations"), std::string::npos);
  }
  const std::vector<double> x(3, 0.0);
  EXPECT_THROW(pairdist::pdist(std::span<const double>(x), std::size_t{1} << 62, 0,
                               Metric::Euclidean),
               pairdist::Error);
}

TEST(Squareform, ExpandsTheCondensedOrderSymmetricallyWithZeroDiagonal) {
  const std::vector<double> c{1, 2, 3, 4, 5, 6};  // (0,1) (0,2) (0,3) (1,2) (1,3) (2,3)
  EXPECT_EQ(pairdist::squareform(std::span<const double>(c), 4),
            (std::vector<double>{0, 1, 2, 3,  //
                                 1, 0, 4, 5,  //
                                 2, 4, 0, 6,  //
                                 3, 5, 6, 0}));
  const std::vector<float> f{2.5f};
  EXPECT_EQ(pairdist::squareform(std::span<const float>(f), 2), (std::vector<float>{0, 2.5f, 2.5f, 0}));
  EXPECT_EQ(pairdist::squareform(std::span<const double>(), 1), std::vector<double>{0});
  // Six elements belong to four observations; five would need ten.
  EXPECT_THROW(pairdist::squareform(std::span<const double>(c), 5), pairdist::Error);
  // Into a buffer: every element written, the diagonal too; a buffer of the
  // wrong size refused before anything is written.
  std::vector<double> into(16, -1.0);
  pairdist::squareform(std::span<const double>(c), 4, std::span<double>(into));
  EXPECT_EQ(into, pairdist::squareform(std::span<const double>(c), 4));
  std::vector<double> short15(15, -1.0);
  EXPECT_THROW(pairdist::squareform(std::span<const double>(c), 4, std::span<double>(short15)),
               pairdist::Error);
  EXPECT_EQ(short15, std::vector<double>(15, -1.0));
}

}  // namespace

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these macros, while Clang answers through __has_feature. The
// query is nested in its own #if because a preprocessor that lacks __has_feature could not parse
// the call, even behind a defined() test on the same line.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Two observations of 30000 variables: the estimated covariance is refused for
// too few observations before its 30000^2 elements (7 GB) are asked for, so the
// refusal comes as BadParameter even in a process that may take only 1 GB.
TEST(Refusals, MahalanobisRefusesTooFewObservationsBeforeTheCovariance) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory needs more address space";
  // An address-space limit applies to the whole process, so it is set in a child and the rest of
  // the tests keep running without it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{std::size_t{1} << 30, std::size_t{1} << 30};
    // The child leaves through _exit with a number for each outcome, 3 meaning that the limit
    // could not be set. _exit skips exit handlers and the flushing of inherited stdio buffers,
    // which would otherwise repeat the parent's output.
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    std::vector<double> y(2 * 30000, 1.5);  // no variable constant: row 0 differs from 1.5
    for (std::size_t k = 0; k < 30000; ++k) y[k] = static_cast<double>(k % 7);
    try {
      pairdist::pdist(std::span<const double>(y), 2, 30000, Metric::Mahalanobis);
    } catch (const pairdist::Error& e) {
      // The error code tells the two refusals apart: running out of memory for the covariance
      // would also be an exception, but not a BadParameter. Anything that is not a pairdist::Error
      // ends in the handler below.
      _exit(e.code() == pairdist::ErrorCode::BadParameter ? 0 : 1);
    } catch (...) {
      _exit(2);
    }
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status, so this has to hold before WEXITSTATUS is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another refusal, 2: another exception, 4: accepted";
}

}  // namespace

namespace {

// Every pair of 4000 observations is within an infinite radius: 8 million
// pairs, 0.6 GB of result with the room to join them, in a process that may
// take 0.5 GB more. The search is refused as it fills the budget, instead of
// growing into the allocator's failure (or the OOM killer in a cgroup).
TEST(Refusals, RadiusResultsAreBoundedByTheMemoryBudget) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory needs more address space";
  // The data is made before the fork, so its memory is already part of what the child measures and
  // does not eat into the half gigabyte.
  const std::vector<double> x = reference::randomData<double>(4000 * 8, 5);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // What the process holds now, and half a gigabyte more.
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    unsigned long kb = 0;
    // Reads up to the VmSize line, which gives the address space in use in kB. If the file cannot
    // be opened or has no such line, kb stays 0 and the child exits with 3 below.
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
      if (std::sscanf(line, "VmSize: %lu kB", &kb) == 1) break;
    if (status != nullptr) std::fclose(status);
    // The cap is relative to the present size because the process may already have a large address
    // space mapped, and a fixed limit could fall below it.
    const rlim_t cap = static_cast<rlim_t>(kb) * 1024 + (rlim_t{1} << 29);
    const rlimit limit{cap, cap};
    if (kb == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    rlimit now{};
    // The limit is read back, since a successful setrlimit does not prove that it took effect.
    // Status 5 makes the parent skip the test instead of failing it.
    if (getrlimit(RLIMIT_AS, &now) != 0 || now.rlim_cur != cap) _exit(5);
    try {
      Options o;
      o.threads = 2;
      pairdist::radius(std::span<const double>(x), 4000, 8, INFINITY, Metric::Euclidean, o);
    } catch (const pairdist::Error& e) {
      // Both the code and the text are checked, so an OutOfMemory raised for some other allocation
      // does not count as the budget at work. A raw std::bad_alloc is not accepted either and
      // exits with 2.
      _exit(e.code() == pairdist::ErrorCode::OutOfMemory &&
                    std::string(e.what()).find("the pairs within r") != std::string::npos
                ? 0
                : 1);
    } catch (...) {
      _exit(2);
    }
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // qemu-user accepts RLIMIT_AS without applying it (the limit would bind its
  // own allocations too).
  if (WEXITSTATUS(status) == 5) GTEST_SKIP() << "the address-space limit is not in force here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another refusal, 2: another exception, 4: accepted";
}

}  // namespace
