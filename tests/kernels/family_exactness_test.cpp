// The family's kernels (sqeuclidean, braycurtis, canberra, jensenshannon, the
// boolean metrics and every weighted form) against the plain loops of
// family_reference.h, bit for bit, on every instruction-set path: both
// precisions, nvars around lane widths, 64-bit words and panel chunks, random
// data with NaN, +-inf, +-0 and subnormals, boolean and distribution data,
// weights with zeros; any split of the rows gives the whole bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "family_reference.h"
#include "kernels.h"
#include "metric_catalogue.h"
#include "metric_table.h"
#include "reference.h"

namespace {

using kernel_tests::GuardedOutput;
using kernel_tests::sameResults;
using kernel_tests::sameValue;
using kernels::RowRange;

// Which shape of input a case needs. makeCase picks the kind and dataFor acts on it; Real leaves
// the generated observations as they are.
enum class Data { Real, Boolean, Distribution };

// One test case: a kernel over a range of rows and the reference for a single pair, with the data
// and comparison they call for. The weights live inside the two closures, so callers pass only
// observations and sizes. Those sizes must use the nvars given to makeCase, because the weight
// vector was built for that length.
template <class T>
struct Case {
  // out is the start of the whole condensed result, even when r covers only some of the rows;
  // checkRowSplits relies on this to let several ranges fill one buffer.
  std::function<void(const T* x, std::size_t nobs, std::size_t nvars, RowRange r, T* out)> rows;
  std::function<T(const T* a, const T* b, std::size_t nvars)> pair;
  Data data = Data::Real;
  // Passed on as the last argument of sameResults and sameValue. makeCase sets it for hamming,
  // jaccard and the boolean metrics, and leaves it false for the others.
  bool nanBitsDefined = false;
};

// Each name is both the key makeCase parses and the visible test name, so it may hold only
// letters, digits and underscores. A trailing "Weighted" selects the weighted form of the metric
// before it. A name that matches no branch of makeCase is taken for a boolean metric and fails in
// metricOf.
const std::vector<std::string> kCases = {"sqeuclidean",
                                         "sqeuclideanWeighted",
                                         "braycurtis",
                                         "braycurtisWeighted",
                                         "canberra",
                                         "canberraWeighted",
                                         "cityblockWeighted",
                                         "minkowskiWeighted",
                                         "hammingWeighted",
                                         "jaccardWeighted",
                                         "jensenshannon",
                                         "jensenshannonBase2",
                                         "jensenshannonRaw",
                                         "dice",
                                         "kulczynski1",
                                         "rogerstanimoto",
                                         "russellrao",
                                         "sokalmichener",
                                         "sokalsneath",
                                         "yule",
                                         "diceWeighted",
                                         "kulczynski1Weighted",
                                         "rogerstanimotoWeighted",
                                         "russellraoWeighted",
                                         "sokalmichenerWeighted",
                                         "sokalsneathWeighted",
                                         "yuleWeighted"};

// The metric of the table whose name this is (the boolean metrics' names).
kernels::MetricId metricOf(const std::string& name) {
  // Only the first name of a row is compared, so any further names of a metric are not found here.
  for (const kernels::MetricRow& row : kernels::kMetricTable)
    if (name == row.names[0]) return row.id;
  // The failure is recorded without stopping the test, so some id still has to be returned; Dice
  // is just a filler.
  ADD_FAILURE() << name;
  return kernels::MetricId::Dice;
}

// Non-negative weights, about one in five zero, a few NaNs past nvars that a
// kernel reading too far would show.
template <class T>
std::shared_ptr<const std::vector<T>> weightsFor(std::size_t nvars, std::uint32_t seed) {
  std::vector<T> w = reference::randomData<T>(nvars, seed);
  std::mt19937 rng(seed);
  // Kernel and reference share this vector, so a zero weight reaches both at the same coordinate.
  // std::fabs also removes the sign from the remaining values.
  for (T& e : w) e = rng() % 5 == 0 ? T{0} : std::fabs(e);
  // The three extra elements also keep the vector non-empty at nvars 0. Its data pointer is then
  // still non-null, and the weighted form is not mistaken for the unweighted one.
  w.insert(w.end(), 3, std::numeric_limits<T>::quiet_NaN());
  return std::make_shared<const std::vector<T>>(std::move(w));
}

// Turns a case name into its closures in three steps: split off the weighted suffix, choose the
// metric's branch by the base name, and let bind attach the weights to both sides. The same seed
// and nvars give the same weights again.
template <class T>
Case<T> makeCase(const std::string& name, std::size_t nvars, std::uint32_t seed) {
  const auto wp = weightsFor<T>(nvars, seed);
  // "Weighted" has 8 letters. The length test comes first because size() is unsigned and size() -
  // 8 would wrap for a shorter name. For example "diceWeighted" has 12 letters, so the base keeps
  // the first 4, "dice".
  const bool weighted = name.size() > 8 && name.substr(name.size() - 8) == "Weighted";
  const std::string base = weighted ? name.substr(0, name.size() - 8) : name;
  // A null pointer asks both the kernel and the reference for the unweighted form.
  const T* w = weighted ? wp->data() : nullptr;
  Case<T> c;
  // Wraps a kernel and its reference so that both receive the same weight pointer. The closures
  // capture wp as well as w although they only use w: the shared pointer keeps the buffer alive
  // after makeCase returns, and without it w would dangle.
  auto bind = [wp, w](auto kernel, auto ref) {
    return std::make_pair(
        std::function<void(const T*, std::size_t, std::size_t, RowRange, T*)>(
            [wp, w, kernel](const T* x, std::size_t n, std::size_t v, RowRange r, T* o) {
              kernel(x, n, v, w, r, o);
            }),
        std::function<T(const T*, const T*, std::size_t)>(
            [wp, w, ref](const T* a, const T* b, std::size_t v) { return ref(a, b, v, w); }));
  };
  auto set = [&](auto pr) {
    c.rows = pr.first;
    c.pair = pr.second;
  };
  using P = const T*;
  if (base == "sqeuclidean") {
    set(bind(
        [](P x, std::size_t n, std::size_t v, P ww, RowRange r, T* o) {
          kernel_tests::tableRows<T>(
              kernels::MetricId::SqEuclidean,
              {.x = x, .nobs = n, .nvars = v, .param = ww, .rows = r, .out = o});
        },
        [](P a, P b, std::size_t v, P ww) { return reference::sqeuclidean(a, b, v, ww); }));
  } else if (base == "braycurtis") {
    set(bind(
        [](P x, std::size_t n, std::size_t v, P ww, RowRange r, T* o) {
          kernel_tests::tableRows<T>(
              kernels::MetricId::BrayCurtis,
              {.x = x, .nobs = n, .nvars = v, .param = ww, .rows = r, .out = o});
        },
        [](P a, P b, std::size_t v, P ww) { return reference::braycurtis(a, b, v, ww); }));
  } else if (base == "canberra") {
    set(bind(
        [](P x, std::size_t n, std::size_t v, P ww, RowRange r, T* o) {
          kernel_tests::tableRows<T>(
              kernels::MetricId::Canberra,
              {.x = x, .nobs = n, .nvars = v, .param = ww, .rows = r, .out = o});
        },
        [](P a, P b, std::size_t v, P ww) { return reference::canberra(a, b, v, ww); }));
  } else if (base == "cityblock") {
    set(bind(
        [](P x, std::size_t n, std::size_t v, P ww, RowRange r, T* o) {
          kernel_tests::tableRows<T>(
              kernels::MetricId::Cityblock,
              {.x = x, .nobs = n, .nvars = v, .param = ww, .rows = r, .out = o});
        },
        [](P a, P b, std::size_t v, P ww) { return reference::weightedCityblock(a, b, v, ww); }));
  } else if (base == "minkowski") {
    set(bind(
        [](P x, std::size_t n, std::size_t v, P ww, RowRange r, T* o) {
          // The exponent must be the same 1.5 that the reference below uses; it is exact in float
          // and double, so both precisions raise to the same power.
          kernel_tests::tableRows<T>(kernels::MetricId::Minkowski, {.x = x,
                                                                    .nobs = n,
                                                                    .nvars = v,
                                                                    .param = ww,
                                                                    .exponent = T(1.5),
                                                                    .rows = r,
                                                                    .out = o});
        },
        [](P a, P b, std::size_t v, P ww) {
          return reference::weightedMinkowski(a, b, v, T(1.5), ww);
        }));
  } else if (base == "hamming" || base == "jaccard") {
    const bool hamming = base == "hamming";
    set(bind(
        [hamming](P x, std::size_t n, std::size_t v, P ww, RowRange r, T* o) {
          // There is one marker per observation, filled for all n even when r is a part of the
          // rows, since a row in r is also paired with observations after the end of r.
          std::vector<T> markers(n);
          kernels::fillNaNMarkers(x, n, v, markers.data());
          kernel_tests::tableRows<T>(
              hamming ? kernels::MetricId::Hamming : kernels::MetricId::Jaccard,
              {.x = x,
               .nobs = n,
               .nvars = v,
               .param = ww,
               .markers = markers.data(),
               .rows = r,
               .out = o});
        },
        [hamming](P a, P b, std::size_t v, P ww) {
          return hamming ? reference::weightedHamming(a, b, v, ww)
                         : reference::weightedJaccard(a, b, v, ww);
        }));
    c.nanBitsDefined = true;
  } else if (base.rfind("jensenshannon", 0) == 0) {
    // Zero stands for the natural logarithm: the kernel then gets a null param and the reference
    // gets 0. For base 2 the logarithm is rounded to T once, here, so both sides work with the
    // same bits.
    const T logBase = base == "jensenshannonBase2" ? static_cast<T>(std::log(2.0)) : T{0};
    set(bind(
        [logBase](P x, std::size_t n, std::size_t v, P, RowRange r, T* o) {
          // param is the slot that carries weights for other metrics; here it points to a single
          // value, which has to live only until the call returns.
          const T param[] = {logBase};
          kernel_tests::tableRows<T>(kernels::MetricId::JensenShannon,
                                     {.x = x,
                                      .nobs = n,
                                      .nvars = v,
                                      .param = logBase != 0 ? param : nullptr,
                                      .rows = r,
                                      .out = o});
        },
        [logBase](P a, P b, std::size_t v, P) {
          return reference::jensenshannon(a, b, v, logBase);
        }));
    // jensenshannonRaw makes the same kernel call as jensenshannon and differs only in its data,
    // which is neither made non-negative nor normalised.
    c.data = base == "jensenshannonRaw" ? Data::Real : Data::Distribution;
  } else {
    set(bind(
        [id = metricOf(base)](P x, std::size_t n, std::size_t v, P ww, RowRange r, T* o) {
          // Starting from all ones means that any bit packBooleans failed to write would stay set
          // and could change a result; zeroed memory would hide that. The extra word keeps the
          // buffer non-empty when n or v is 0.
          std::vector<std::uint64_t> bits(n * kernels::booleanWords(v) + 1, ~std::uint64_t{0});
          kernels::packBooleans(x, n, v, bits.data());
          // The packed bits are passed along with the weights, so one closure serves both the
          // weighted and the unweighted boolean forms.
          kernel_tests::tableRows<T>(id, {.x = x,
                                          .nobs = n,
                                          .nvars = v,
                                          .param = ww,
                                          .bits = bits.data(),
                                          .rows = r,
                                          .out = o});
        },
        [base](P a, P b, std::size_t v, P ww) { return reference::boolean(base, a, b, v, ww); }));
    c.data = Data::Boolean;
    c.nanBitsDefined = true;
  }
  return c;
}

// Builds nobs observations of nvars values, one after another, and then reshapes them for the
// kind. The result depends only on the arguments, so a failing case can be rebuilt from its sizes,
// seed and share.
template <class T>
std::vector<T> dataFor(Data kind, std::size_t nobs, std::size_t nvars, std::uint32_t seed,
                       double share) {
  std::vector<T> x = kernel_tests::observationData<T>(nobs, nvars, seed, share);
  std::mt19937 rng(seed);
  if (kind == Data::Boolean) {
    // Mostly zeros and ones, with -0, other nonzeros and the specials kept.
    const T values[] = {T{0}, T{1}, T{0}, -T{0}, T{1}, T{2.5}, T{-1}};
    // Only finite elements are replaced, so NaN and the infinities stay where they were generated.
    // The 7 must match the length of values; three of its seven entries are zeros, counting -0.
    for (T& e : x)
      if (std::isfinite(e)) e = values[rng() % 7];
  } else if (kind == Data::Distribution) {
    // Non-negative observations summing to about 1, with zeros and repeats.
    for (std::size_t j = 0; j < nobs; ++j) {
      T* o = x.data() + j * nvars;
      // The sum is kept in double for float data too, so rounding to T happens once per element,
      // in the division below.
      double sum = 0;
      for (std::size_t k = 0; k < nvars; ++k) {
        // NaN is kept as it is. An infinity either becomes 0 or ends up positive, and in the
        // latter case it is left out of the sum on the next line.
        if (!std::isnan(o[k])) o[k] = rng() % 4 == 0 ? T{0} : std::fabs(o[k]);
        sum += std::isfinite(o[k]) ? double{o[k]} : 0.0;
      }
      // Scales the finite elements only. For example {2, NaN, 6, inf} has the sum 8 and becomes
      // {0.25, NaN, 0.75, inf}. An observation whose finite part is all zeros has the sum 0 and is
      // left alone, since dividing would turn its zeros into NaN.
      for (std::size_t k = 0; k < nvars; ++k)
        if (std::isfinite(o[k]) && sum > 0) o[k] = static_cast<T>(o[k] / sum);
    }
  }
  return x;
}

constexpr std::size_t kNvars[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33, 64, 65, 130};
// 0 and 1 observations have no pairs, so the expected output is empty and the guards check that
// nothing is written. 37 observations give 37 * 36 / 2 = 666 pairs.
constexpr std::size_t kNobs[] = {0, 1, 2, 3, 7, 20, 37};

// Runs one case over every combination of sizes, with and without special values, taking all rows
// in one call. The ASSERT macros return from this function only: the first mismatch skips the
// remaining sizes, but the caller goes on to the next precision.
template <class T>
void checkAgainstReference(const std::string& name) {
  for (double share : {0.0, 0.15})
    for (std::size_t nvars : kNvars)
      for (std::size_t nobs : kNobs) {
        SCOPED_TRACE("nobs " + std::to_string(nobs) + ", nvars " + std::to_string(nvars) +
                     ", specials " + std::to_string(share));
        // Derived from the sizes, so the trace above is enough to reproduce a failure. For nobs 2,
        // nvars 3 and no specials it is 2 * 7919 + 3 * 104729 = 330025; the weights use that value
        // and the observations the next one.
        const auto seed =
            static_cast<std::uint32_t>(nobs * 7919 + nvars * 104729 + (share > 0 ? 1 : 0));
        const Case<T> c = makeCase<T>(name, nvars, seed);
        const std::vector<T> x = dataFor<T>(c.data, nobs, nvars, seed + 1, share);
        const std::vector<T> want = reference::condensed(
            x, nobs, nvars, [&](const T* a, const T* b) { return c.pair(a, b, nvars); });
        GuardedOutput<T> out(want.size());
        c.rows(x.data(), nobs, nvars, RowRange{0, nobs}, out.data());
        // Guards come before values, so a stray write is reported as such and not as a wrong
        // result.
        ASSERT_TRUE(out.guardsIntact()) << "wrote outside the output";
        ASSERT_TRUE(sameResults(out.values(), want, c.nanBitsDefined));
      }
}

// Long observations run the vector walk in coordinate chunks.
template <class T>
void checkLongObservations(const std::string& name) {
  // 41 observations make 820 pairs, each over 700 variables, far beyond the largest entry of
  // kNvars.
  const std::size_t nobs = 41, nvars = 700;
  const Case<T> c = makeCase<T>(name, nvars, 99);
  const std::vector<T> x = dataFor<T>(c.data, nobs, nvars, 100, 0.01);
  const std::vector<T> want = reference::condensed(
      x, nobs, nvars, [&](const T* a, const T* b) { return c.pair(a, b, nvars); });
  GuardedOutput<T> out(want.size());
  c.rows(x.data(), nobs, nvars, RowRange{0, nobs}, out.data());
  ASSERT_TRUE(out.guardsIntact());
  ASSERT_TRUE(sameResults(out.values(), want, c.nanBitsDefined));
}

// Checks that a range writes exactly its own part of the condensed output, and that ranges which
// together cover all rows produce the same bits as the reference, wherever the cuts fall.
template <class T>
void checkRowSplits(const std::string& name) {
  const std::size_t nobs = 29, nvars = 11;
  const Case<T> c = makeCase<T>(name, nvars, 5);
  const std::vector<T> x = dataFor<T>(c.data, nobs, nvars, 6, 0.15);
  const std::vector<T> want = reference::condensed(
      x, nobs, nvars, [&](const T* a, const T* b) { return c.pair(a, b, nvars); });
  std::mt19937 rng(7);
  for (int trial = 0; trial < 12; ++trial) {
    // Taking the remainder by nobs + 1 lets a cut fall anywhere from 0 to 29 inclusive. Parts can
    // therefore be empty, for instance the middle one when a equals b, and must then write
    // nothing.
    std::size_t a = rng() % (nobs + 1), b = rng() % (nobs + 1);
    if (a > b) std::swap(a, b);
    SCOPED_TRACE("split at " + std::to_string(a) + ", " + std::to_string(b));
    GuardedOutput<T> combined(want.size());
    // After the swap a <= b, so the three parts cover every row once without overlap. Each part
    // runs twice: into a fresh buffer to see what it touches, and into the shared one to build the
    // whole.
    for (RowRange part : {RowRange{0, a}, RowRange{a, b}, RowRange{b, nobs}}) {
      GuardedOutput<T> alone(want.size());
      c.rows(x.data(), nobs, nvars, part, alone.data());
      c.rows(x.data(), nobs, nvars, part, combined.data());
      // The pairs of a row lie together, so a range of rows is one run of elements from first up
      // to, but not including, last. With 29 observations row 3 starts at 28 + 27 + 26 = 81, and
      // the end of the last row is 406, the number of pairs.
      const std::size_t first = kernels::condensedOffset(nobs, part.begin);
      const std::size_t last = kernels::condensedOffset(nobs, part.end);
      const std::vector<T> got = alone.values();
      for (std::size_t i = 0; i < want.size(); ++i) {
        // Outside the run an element must still be untouched; comparing it with the expected value
        // would not tell a forbidden write from a correct one.
        if (i < first || i >= last)
          ASSERT_TRUE(alone.untouched(i)) << "wrote element " << i;
        else
          ASSERT_TRUE(sameValue(got[i], want[i], c.nanBitsDefined)) << "element " << i;
      }
    }
    ASSERT_TRUE(combined.guardsIntact());
    ASSERT_TRUE(sameResults(combined.values(), want, c.nanBitsDefined));
  }
}

// The parameter is a name from kCases; each test builds its own cases from it.
class FamilyExactness : public ::testing::TestWithParam<std::string> {};

TEST_P(FamilyExactness, MatchesReferenceOnRandomData) {
  kernel_tests::onEveryPath([&] {
    checkAgainstReference<double>(GetParam());
    checkAgainstReference<float>(GetParam());
  });
}

// Both helpers run in both precisions on each path, with fixed seeds, so the paths are compared on
// the same inputs.
TEST_P(FamilyExactness, LongObservationsAndRowSplitsMatchReference) {
  kernel_tests::onEveryPath([&] {
    checkLongObservations<double>(GetParam());
    checkLongObservations<float>(GetParam());
    checkRowSplits<double>(GetParam());
    checkRowSplits<float>(GetParam());
  });
}

// Uses the case name itself as the test's suffix, so a single metric can be selected with a gtest
// filter. Names therefore have to be unique within kCases.
INSTANTIATE_TEST_SUITE_P(Family, FamilyExactness, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return test.param; });

// The packed boolean kernels in every form their walk distinguishes: sets
// shorter and longer than a tile of second observations (64) and its lane
// runs (8), observations of one word up to panels of 64 and of 8 observations
// (4096 and 32768 variables) and past them, a range starting inside the
// triangle, and the cross form, each against the reference loop.
template <class T>
void checkBooleanTiles(const std::string& name) {
  // The name also selects the reference loop below, so it has to be the first name in the metric's
  // table row.
  const kernels::MetricId id = metricOf(name);
  for (std::size_t nvars : {1u, 64u, 65u, 4096u, 4097u, 33000u})
    for (std::size_t nobs : {1u, 2u, 9u, 70u, 131u}) {
      // The widest observations are run with at most 9 of them, which bounds the cost of the plain
      // reference loop. That leaves 15 narrow and 9 wide size combinations.
      if (nvars >= 4096 && nobs > 9) continue;
      SCOPED_TRACE(name + " nobs " + std::to_string(nobs) + ", nvars " + std::to_string(nvars));
      const auto seed = static_cast<std::uint32_t>(nobs * 31 + nvars);
      const std::vector<T> x = dataFor<T>(Data::Boolean, nobs, nvars, seed, 0.0);
      std::vector<std::uint64_t> bits(nobs * kernels::booleanWords(nvars));
      kernels::packBooleans(x.data(), nobs, nvars, bits.data());
      // Shared by the condensed and the cross check, so both forms are held to the same reference.
      // The null pointer means no weights.
      const auto pair = [&](const T* a, const T* b) {
        return reference::boolean<T>(name, a, b, nvars, nullptr);
      };
      const std::vector<T> want = reference::condensed(x, nobs, nvars, pair);
      // For 131 observations the cut is at 43. For 1 or 2 it is 0, so the first range is the whole
      // set and the second is empty.
      const std::size_t mid = nobs / 3;
      GuardedOutput<T> out(want.size());
      // The later rows go first, so the range starting inside the triangle cannot depend on
      // anything the earlier rows left behind. Both calls get the same out, the start of the full
      // result.
      for (const RowRange r : {RowRange{mid, nobs}, RowRange{0, mid}})
        kernel_tests::tableRows<T>(id, {.x = x.data(),
                                        .nobs = nobs,
                                        .nvars = nvars,
                                        .bits = bits.data(),
                                        .rows = r,
                                        .out = out.data()});
      ASSERT_TRUE(out.guardsIntact());
      ASSERT_TRUE(sameResults(out.values(), want, true));
      // Rows mid.. of the set against all of it.
      const std::size_t nA = nobs - mid;
      // The cross form fills a full rectangle of nA rows by nobs columns, not a triangle.
      GuardedOutput<T> cross(nA * nobs);
      // The first set is a view into x starting at observation mid, not a copy. bitsA below has to
      // be advanced by the same number of observations, counted in words, or values and bits would
      // describe different rows.
      const kernels::CrossSets<T> sets{x.data() + mid * nvars, nA,  x.data(), nobs, nvars,
                                       cross.data(),           nobs};
      kernel_tests::tableCross<T>(id, {.sets = sets,
                                       .bitsA = bits.data() + mid * kernels::booleanWords(nvars),
                                       .bitsB = bits.data(),
                                       .rows = RowRange{0, nA}});
      ASSERT_TRUE(cross.guardsIntact());
      const std::vector<T> got = cross.values();
      // Row i is observation mid + i and column j is observation j. Unlike the condensed form this
      // includes an observation against itself and pairs in both orders.
      for (std::size_t i = 0; i < nA; ++i)
        for (std::size_t j = 0; j < nobs; ++j)
          ASSERT_TRUE(sameValue(got[i * nobs + j],
                                pair(x.data() + (mid + i) * nvars, x.data() + j * nvars), true))
              << "cross (" << i << ", " << j << ")";
    }
}

// Covers the unweighted packed kernels for each boolean name in both precisions; the weighted
// forms are covered by FamilyExactness.
TEST(BooleanTiles, EveryFormMatchesTheReferenceOnEveryPath) {
  kernel_tests::onEveryPath([&] {
    for (const char* name : reference::kBooleanNames) {
      checkBooleanTiles<double>(name);
      checkBooleanTiles<float>(name);
    }
  });
}

// Hand-worked pairs for the 0/0 and x/0 conventions of the boolean metrics
// (SciPy 1.10's pdist), unweighted and with unit weights (which must agree).
TEST(BooleanConventions, ZeroDenominatorsFollowTheDocumentedRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> allFalse = {0, 0}, allTrue = {1, 1}, left = {1, 0}, right = {0, 1};
  // Each row is one pair of two-variable observations with its expected distance. For yule, left
  // against right has one mismatch each way and no agreement, giving 2 * 1 * 1 / (0 * 0 + 1 * 1) =
  // 2. For kulczynski1, two shared trues over no mismatches give 2 / 0, infinity. In the last row
  // NaN and 2 both count as true, so the observations agree and dice is 0.
  const struct {
    const char* name;
    std::vector<double> a, b;
    double want;
  } rows[] = {
      {"dice", allFalse, allFalse, nan},        {"dice", allTrue, allTrue, 0},
      {"kulczynski1", allFalse, allFalse, nan}, {"kulczynski1", allTrue, allTrue, inf},
      {"kulczynski1", left, right, 0},          {"rogerstanimoto", allFalse, allFalse, 0},
      {"russellrao", allFalse, allFalse, 1},    {"sokalmichener", allFalse, allFalse, 0},
      {"sokalsneath", allFalse, allFalse, nan}, {"sokalsneath", left, right, 1},
      {"yule", allFalse, allFalse, 0},          {"yule", left, right, 2},
      {"yule", allTrue, allFalse, 0},           {"dice", {nan, 0}, {2, 0}, 0},
  };
  kernel_tests::onEveryPath([&] {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      // Puts b directly behind a, so x holds two observations and the result is a single pair,
      // which is why a plain double can serve as the output.
      std::vector<double> x = row.a;
      x.insert(x.end(), row.b.begin(), row.b.end());
      const std::vector<double> ones(2, 1.0);
      // One word per observation, enough for two variables.
      std::vector<std::uint64_t> bits(2);
      kernels::packBooleans(x.data(), 2, 2, bits.data());
      double plain = 0, weighted = 0;
      const kernels::MetricId id = metricOf(row.name);
      kernel_tests::tableRows<double>(id, {.x = x.data(),
                                           .nobs = 2,
                                           .nvars = 2,
                                           .bits = bits.data(),
                                           .rows = RowRange{0, 2},
                                           .out = &plain});
      // The weighted form gets no bits here: it works from x and the weights.
      kernel_tests::tableRows<double>(id, {.x = x.data(),
                                           .nobs = 2,
                                           .nvars = 2,
                                           .param = ones.data(),
                                           .rows = RowRange{0, 2},
                                           .out = &weighted});
      // NaN never compares equal, even to itself, so an expected NaN needs its own check. The
      // other values are compared exactly, without a tolerance.
      if (std::isnan(row.want)) {
        EXPECT_TRUE(std::isnan(plain) && std::isnan(weighted)) << plain << " " << weighted;
      } else {
        EXPECT_EQ(plain, row.want);
        EXPECT_EQ(weighted, row.want);
      }
    }
  });
}

// Unit weights give the unweighted bits wherever the weighted sum forms the
// same values (every term times exactly 1).
TEST(Weights, UnitWeightsGiveTheUnweightedBits) {
  // 23 observations give 253 pairs; about a tenth of the input is asked to be special values, so
  // those go through both forms as well.
  const std::size_t nobs = 23, nvars = 13;
  const std::vector<double> x = kernel_tests::observationData<double>(nobs, nvars, 3, 0.1);
  const std::vector<double> ones(nvars, 1.0);
  const std::size_t pairs = kernels::pairCount(nobs);
  kernel_tests::onEveryPath([&] {
    std::vector<double> a(pairs), b(pairs);
    for (const kernels::MetricId id : {kernels::MetricId::SqEuclidean, kernels::MetricId::Canberra,
                                       kernels::MetricId::Cityblock}) {
      const kernels::RowsCall<double> call{
          .x = x.data(), .nobs = nobs, .nvars = nvars, .rows = RowRange{0, nobs}, .out = a.data()};
      kernel_tests::tableRows<double>(id, call);
      // Copying the call and changing only the weights and the output guarantees that both runs
      // see the same observations and rows.
      kernels::RowsCall<double> weighted = call;
      weighted.param = ones.data();
      weighted.out = b.data();
      kernel_tests::tableRows<double>(id, weighted);
      // Weighted and unweighted kernels are compared with each other here, not with a reference,
      // so this shows agreement only; FamilyExactness checks the values themselves.
      EXPECT_TRUE(sameResults(a, b, false)) << kernels::metricRow(id).names[0];
    }
  });
}

}  // namespace
