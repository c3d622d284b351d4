// The module's accepted calls: the output's class, shape and slot, selector
// matching on the first three characters, the size bound, the condensed order,
// the exponent's conversions, the inputs it ignores, the host blocks it gives
// back, and the same bits as the kernels called directly for every selector.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entry_helpers.h"
#include "module_call.h"
#include "reference.h"
#include "zu_host.h"

namespace {

using entry_tests::arrays;
using entry_tests::callModule;
using entry_tests::direct;
using entry_tests::matrix;
using entry_tests::Parameters;
using entry_tests::pointers;
using entry_tests::scalar;
using entry_tests::zeros;
using testing_host::classOf;
using testing_host::values;
using zuhost::makeChar;

template <class T>
const char* precision() {
  return sizeof(T) == 8 ? "double" : "float";
}

/// The output is 1 x npairs of T's class in the first slot, and nothing else.
template <class T>
void expectOutputShape(const entry_tests::CallResult& r, std::size_t npairs) {
  ASSERT_EQ(r.error, "");
  ASSERT_NE(r.first, nullptr);
  EXPECT_EQ(r.second, nullptr) << "the module wrote a second output slot";
  EXPECT_EQ(r.first->classCode, static_cast<std::uint32_t>(classOf<T>()));
  EXPECT_EQ(r.first->dims[0], 1u);
  EXPECT_EQ(r.first->dims[1], npairs);
}

template <class T>
Parameters<T> randomParameters(std::uint32_t nvars, std::uint32_t seed) {
  Parameters<T> p;
  p.weights = reference::randomData<T>(nvars, seed, 0.1);
  p.weights.insert(p.weights.end(), 2, std::numeric_limits<T>::quiet_NaN());
  p.exponent = 3.0 + seed % 5 * 0.25;
  p.factor = reference::randomData<T>(std::size_t{nvars} * nvars, seed + 1);
  for (std::uint32_t c = 0; c < nvars; ++c)
    for (std::uint32_t r = c + 1; r < nvars; ++r)
      p.factor[r + c * nvars] = std::numeric_limits<T>::quiet_NaN();
  p.factor.insert(p.factor.end(), 2, std::numeric_limits<T>::quiet_NaN());
  return p;
}

/// The third input the module gets for a selector, or null when it takes none.
template <class T>
zuhost::Array parameterFor(const std::string& selector, const Parameters<T>& p) {
  if (selector == "seu")
    return matrix<T>(1, static_cast<zuSize>(p.weights.size()), p.weights);
  if (selector == "min") return scalar<double>(zuDOUBLE_CLASS, p.exponent);
  // The factor's shape is not its business: a row of nvars^2 + 2 elements.
  if (selector == "mah") return matrix<T>(1, static_cast<zuSize>(p.factor.size()), p.factor);
  return nullptr;
}

template <class T>
void checkEverySelectorAgainstTheKernels() {
  for (const std::string& selector : entry_tests::kSelectors)
    for (std::uint32_t nvars : {0u, 1u, 3u, 4u, 5u, 9u, 16u})
      for (std::uint32_t nobs : {0u, 1u, 2u, 7u, 12u}) {
        SCOPED_TRACE(selector + ", nobs " + std::to_string(nobs) + ", nvars " +
                     std::to_string(nvars) + ", " + precision<T>());
        const std::uint32_t seed = nobs * 100 + nvars;
        const std::vector<T> x = reference::randomData<T>(std::size_t{nobs} * nvars, seed, 0.1);
        const Parameters<T> p = randomParameters<T>(nvars, seed);
        const zuhost::Array data = matrix<T>(nvars, nobs, x);
        const zuhost::Array name = makeChar(selector);
        const zuhost::Array parameter = parameterFor<T>(selector, p);
        std::vector<const zuArray_tag*> in{data.get(), name.get()};
        if (parameter) in.push_back(parameter.get());

        const entry_tests::HostCounts before;
        const entry_tests::CallResult r = callModule(in);
        expectOutputShape<T>(r, kernels::pairCount(nobs));
        ASSERT_NE(r.first, nullptr);
        EXPECT_EQ(zuhost::liveBlockCount(), before.blocks) << "a zuCalloc block was kept";
        EXPECT_EQ(zuhost::liveArrayCount(), before.arrays + 1);
        EXPECT_TRUE(reference::sameBits(values<T>(r.first.get()),
                                        direct(selector, x, nobs, nvars, p)));
      }
}

TEST(ModuleResults, EverySelectorGivesTheKernelsBits) {
  checkEverySelectorAgainstTheKernels<double>();
  checkEverySelectorAgainstTheKernels<float>();
}

template <class T>
void checkZeroOutputsRequested() {
  const std::vector<T> x = reference::randomData<T>(15, 5);
  const zuhost::Array data = matrix<T>(3, 5, x);
  const zuhost::Array name = makeChar("cit");
  const entry_tests::CallResult none = callModule({data.get(), name.get()}, 0);
  expectOutputShape<T>(none, 10);
  ASSERT_NE(none.first, nullptr);
  EXPECT_TRUE(reference::sameBits(values<T>(none.first.get()), direct<T>("cit", x, 5, 3, {})));
}

TEST(ModuleResults, NoOutputRequestedStillFillsTheFirstSlot) {
  checkZeroOutputsRequested<double>();
  checkZeroOutputsRequested<float>();
}

// The first three characters decide; a shorter name, other case or anything
// but a character array selects nothing and leaves the zeros.
struct NameCase {
  const char* name;
  const char* selects;  // "" for none
};

const NameCase kNames[] = {
    {"euc", "euc"},        {"euclidean", "euc"},    {"eucalyptus", "euc"},
    {"seuclidean", "seu"}, {"cityblock", "cit"},    {"minkowski", "min"},
    {"cosine", "cos"},     {"correlation", "cor"},  {"spearman", "spe"},
    {"hamming", "ham"},    {"jaccard", "jac"},      {"chebychev", "che"},
    {"mahalanobis", "mah"}, {"EUC", ""},            {"Euclidean", ""},
    {"eu", ""},            {"e", ""},               {"", ""},
    {"xyz", ""},           {" euc", ""},            {"squaredeuclidean", ""},
};

template <class T>
void checkNames() {
  constexpr std::uint32_t kVars = 3, kObs = 5;
  const std::vector<T> x = reference::randomData<T>(kVars * kObs, 11);
  // One third input that serves every metric: 3 x 3, read as weights, as an
  // exponent (its first element) or as the factor.
  Parameters<T> p;
  p.factor = reference::randomData<T>(kVars * kVars, 12);
  p.weights = p.factor;
  p.exponent = static_cast<double>(p.factor[0]);
  const zuhost::Array data = matrix<T>(kVars, kObs, x);
  const zuhost::Array parameter = matrix<T>(kVars, kVars, p.factor);
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(std::string("name \"") + c.name + "\", " + precision<T>());
    const zuhost::Array name = makeChar(c.name);
    const entry_tests::CallResult r = callModule({data.get(), name.get(), parameter.get()});
    expectOutputShape<T>(r, 10);
    ASSERT_NE(r.first, nullptr);
    const std::vector<T> want =
        *c.selects ? direct<T>(c.selects, x, kObs, kVars, p) : std::vector<T>(10, T{0});
    EXPECT_TRUE(reference::sameBits(values<T>(r.first.get()), want));
  }
}

TEST(ModuleResults, NameSelectsByItsFirstThreeCharacters) {
  checkNames<double>();
  checkNames<float>();
}

template <class T>
void checkNamesThatSelectNothing() {
  const zuhost::Array data = matrix<T>(2, 5, reference::randomData<T>(10, 3));
  // The bytes of "euc" in a uint8 array and a double are no names; an empty
  // character array is the empty name.
  const std::vector<std::uint8_t> bytes{'e', 'u', 'c'};
  const zuhost::Array names[] = {
      zuhost::makeMatrix<std::uint8_t>(zuUINT8_CLASS, 1, 3, std::span<const std::uint8_t>(bytes)),
      scalar<double>(zuDOUBLE_CLASS, 1.0), zuhost::makeEmpty(zuCHAR_CLASS)};
  for (const zuhost::Array& name : names) {
    SCOPED_TRACE(std::string("class ") + zuhost::className(zuGetClassID(name.get())) + ", " +
                 precision<T>());
    const entry_tests::CallResult r = callModule({data.get(), name.get()});
    expectOutputShape<T>(r, 10);
    ASSERT_NE(r.first, nullptr);
    EXPECT_TRUE(reference::sameBits(values<T>(r.first.get()), std::vector<T>(10, T{0})));
  }
}

TEST(ModuleResults, NonCharacterOrEmptyNameSelectsNothing) {
  checkNamesThatSelectNothing<double>();
  checkNamesThatSelectNothing<float>();
}

// 65536 observations give npairs = 2147450880, just below the bound. The
// selector matches nothing, so no kernel touches the lazily mapped output.
template <class T>
void checkLargestOutput() {
  const zuhost::Array data = zeros(classOf<T>(), 0, 65536);
  const zuhost::Array name = makeChar("none");
  const entry_tests::HostCounts before;
  const entry_tests::CallResult r = callModule({data.get(), name.get()});
  expectOutputShape<T>(r, 2147450880u);
  EXPECT_EQ(zuhost::liveArrayCount(), before.arrays + 1);
}

TEST(ModuleResults, SixtyFiveThousandFiveHundredThirtySixObservationsFit) {
  checkLargestOutput<double>();
  checkLargestOutput<float>();
}

// Observations 0, 1, 3 and 7 on a line: every pair's city-block distance is
// distinct, so each lands where i*nobs - i*(i+1)/2 + (j-i-1) says.
template <class T>
void checkCondensedOrder() {
  const std::vector<T> x{0, 1, 3, 7};
  const zuhost::Array data = matrix<T>(1, 4, x);
  const zuhost::Array name = makeChar("cit");
  const entry_tests::CallResult r = callModule({data.get(), name.get()});
  expectOutputShape<T>(r, 6);
  ASSERT_NE(r.first, nullptr);
  std::vector<T> want(6);
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = i + 1; j < 4; ++j)
      want[i * 4 - i * (i + 1) / 2 + (j - i - 1)] = x[j] - x[i];
  EXPECT_EQ(values<T>(r.first.get()), want);
}

TEST(ModuleResults, PairsComeInCondensedOrder) {
  checkCondensedOrder<double>();
  checkCondensedOrder<float>();
}

template <class T>
void checkInnerProductSelectorsAgree() {
  const std::vector<T> x = reference::randomData<T>(6 * 9, 21, 0.2);
  const zuhost::Array data = matrix<T>(6, 9, x);
  std::vector<std::vector<T>> results;
  for (const char* selector : {"cos", "cor", "spe"}) {
    const zuhost::Array name = makeChar(selector);
    const entry_tests::CallResult r = callModule({data.get(), name.get()});
    ASSERT_NE(r.first, nullptr);
    results.push_back(values<T>(r.first.get()));
  }
  EXPECT_TRUE(reference::sameBits(results[0], results[1]));
  EXPECT_TRUE(reference::sameBits(results[0], results[2]));
}

TEST(ModuleResults, CosCorAndSpeGiveIdenticalBits) {
  checkInnerProductSelectorsAgree<double>();
  checkInnerProductSelectorsAgree<float>();
}

// The exponent is read as a double whatever its class, and rounded to single
// for single data.
template <class T>
std::vector<T> minkowskiThroughModule(const std::vector<T>& x, const zuArray_tag* exponent) {
  const zuhost::Array data = matrix<T>(4, 6, x);
  const zuhost::Array name = makeChar("minkowski");
  const entry_tests::CallResult r = callModule({data.get(), name.get(), exponent});
  EXPECT_EQ(r.error, "");
  return r.first ? values<T>(r.first.get()) : std::vector<T>{};
}

TEST(ModuleResults, MinkowskiExponentOfAnyClass) {
  const std::vector<double> xd = reference::randomData<double>(24, 31);
  const std::vector<float> xf = reference::randomData<float>(24, 31);
  auto withExponent = [](double p) {
    Parameters<double> d;
    d.exponent = p;
    return d;
  };
  auto withSingleExponent = [](double p) {
    Parameters<float> f;
    f.exponent = p;
    return f;
  };

  const zuhost::Array int32Three = scalar<std::int32_t>(zuINT32_CLASS, 3);
  EXPECT_TRUE(reference::sameBits(minkowskiThroughModule(xd, int32Three.get()),
                                  direct("min", xd, 6, 4, withExponent(3))));
  const zuhost::Array int8Negative = scalar<std::int8_t>(zuINT8_CLASS, -2);
  EXPECT_TRUE(reference::sameBits(minkowskiThroughModule(xf, int8Negative.get()),
                                  direct("min", xf, 6, 4, withSingleExponent(-2))));
  const zuhost::Array singleHalf = scalar<float>(zuSINGLE_CLASS, 2.5f);
  EXPECT_TRUE(reference::sameBits(minkowskiThroughModule(xd, singleHalf.get()),
                                  direct("min", xd, 6, 4, withExponent(2.5))));

  // 0.1 reaches the single kernel as 0.100000001490116, the single nearest it;
  // the next single up gives other bits on this data.
  const zuhost::Array doubleTenth = scalar<double>(zuDOUBLE_CLASS, 0.1);
  const std::vector<float> got = minkowskiThroughModule(xf, doubleTenth.get());
  ASSERT_EQ(double{static_cast<float>(0.1)}, 0.100000001490116119384765625);
  EXPECT_TRUE(reference::sameBits(got, direct("min", xf, 6, 4, withSingleExponent(0.1))));
  const double nextUp = std::nextafter(static_cast<float>(0.1), 1.0f);
  EXPECT_FALSE(reference::sameBits(got, direct("min", xf, 6, 4, withSingleExponent(nextUp))));
}

template <class T>
void checkIgnoredInputs() {
  SCOPED_TRACE(precision<T>());
  const std::vector<T> x = reference::randomData<T>(15, 41);
  const zuhost::Array data = matrix<T>(3, 5, x);
  const zuClassID other = classOf<T>() == zuDOUBLE_CLASS ? zuSINGLE_CLASS : zuDOUBLE_CLASS;

  // An empty third input of the other class, and an object that resolves to
  // the data's class, pass the class comparison; "euc" does not read either.
  const zuhost::Array euc = makeChar("euc");
  const std::vector<T> euclidean = direct<T>("euc", x, 5, 3, {});
  for (const zuhost::Array& third : {zuhost::makeEmpty(other), zuhost::makeObject(classOf<T>())}) {
    const entry_tests::CallResult r = callModule({data.get(), euc.get(), third.get()});
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(reference::sameBits(values<T>(r.first.get()), euclidean));
  }

  // Inputs after the third are never looked at, whatever their class.
  Parameters<T> p;
  p.weights = {1, 2, 3};
  const zuhost::Array seu = makeChar("seu");
  const zuhost::Array weights = matrix<T>(3, 1, p.weights);
  const zuhost::Array fourth = zeros(other, 2, 2);
  const zuhost::Array fifth = makeChar("mah");
  const entry_tests::CallResult r =
      callModule({data.get(), seu.get(), weights.get(), fourth.get(), fifth.get()});
  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(reference::sameBits(values<T>(r.first.get()), direct<T>("seu", x, 5, 3, p)));
}

TEST(ModuleResults, EmptyOrLaterInputsAreIgnored) {
  checkIgnoredInputs<double>();
  checkIgnoredInputs<float>();
}

}  // namespace
