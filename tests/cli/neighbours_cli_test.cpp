// The command's --knn and --radius as a separate process: text lines and .npy
// files carry exactly the library's neighbours and pairs (bits, order, dtype,
// shape) for one input and two, both precisions; bad combinations give status
// 2, one line and no output file.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "npy.h"
#include "npy_values.h"
#include "pairdist/pairdist.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using testing_npy::arrayOf;
using testing_npy::valuesOf;
using testing_process::Outcome;

// Small integers (ties, repeated rows) and a few NaN.
template <class T>
std::vector<T> tiedData(std::size_t count, std::uint32_t seed) {
  // The engine's raw output is fixed by the standard, so a seed gives the same data with every
  // standard library; a distribution object would not promise that.
  std::mt19937 rng(seed);
  std::vector<T> v(count);
  // One draw decides on NaN (about 1 in 40), a second gives 0 to 3. With three columns only 4 * 4
  // * 4 = 64 rows without NaN exist, so tied distances are common.
  for (T& e : v)
    e = rng() % 40 == 0 ? std::numeric_limits<T>::quiet_NaN() : static_cast<T>(rng() % 4);
  return v;
}

// "i j distance" lines.
template <class T>
struct Lines {
  // Parallel: entry n of i, j and d comes from line n of the text.
  std::vector<std::int64_t> i, j;
  std::vector<T> d;
};

// T must be the precision the command computed in, since from_chars rounds the printed decimal to
// the nearest T and the result is then compared bit for bit.
template <class T>
Lines<T> parse(const std::string& text) {
  Lines<T> l;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::int64_t a = 0, b = 0;
    T d{};
    const char* p = line.data();
    const char* end = p + line.size();
    auto r = std::from_chars(p, end, a);
    // The + 1 steps over the single separator where the last number ended: in "0 12 3" the first
    // number stops at offset 1 and the second starts at 2.
    r = std::from_chars(r.ptr + 1, end, b);
    r = std::from_chars(r.ptr + 1, end, d);
    // Anything left after the third number fails here. EXPECT rather than ASSERT, because a fatal
    // assertion needs a function returning void.
    EXPECT_EQ(r.ptr, end) << "line '" << line << "'";
    l.i.push_back(a);
    l.j.push_back(b);
    l.d.push_back(d);
  }
  return l;
}

// Stricter than ==: 0.0 and -0.0 differ, and a NaN equals another only with the same bits. Empty
// vectors skip memcmp, as their data() may be null.
template <class T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// NaN prints as "nan" and reads back as the default NaN: compared as NaN.
template <class T>
bool sameValues(const std::vector<T>& a, const std::vector<T>& b) {
  // Must come first: the loop indexes b by a's size.
  if (a.size() != b.size()) return false;
  for (std::size_t n = 0; n < a.size(); ++n)
    if (!(std::isnan(a[n]) && std::isnan(b[n])) && std::memcmp(&a[n], &b[n], sizeof(T)) != 0)
      return false;
  return true;
}

// Public members, unlike the usual protected ones, because the free function expectKnnAndRadius
// calls path and run from outside the class.
class NeighboursCliTest : public ::testing::Test {
 public:
  std::string path(const std::string& name) const { return dir_.path(name); }
  Outcome run(const std::vector<std::string>& args) const {
    return testing_process::runProgram(PAIRDIST_CLI_PATH, args, dir_, {});
  }
  // GoogleTest builds a new fixture for each test, so files are shared between the runs of one
  // test but not between tests.
  testing_process::TempDir dir_{"pairdist_knn_cli_test_"};
};

// Computes the expected result in-process, then checks four runs of the command against it. The
// caller must already have written a to aPath and b to bPath; an empty bPath selects the one-input
// form, and b and nB are then unused.
template <class T>
void expectKnnAndRadius(const NeighboursCliTest& t, const std::string& aPath,
                        const std::vector<T>& a, std::size_t nA, const std::string& bPath,
                        const std::vector<T>& b, std::size_t nB, std::size_t nvars) {
  const bool two = !bPath.empty();
  std::vector<std::string> inputs{aPath};
  if (two) inputs.push_back(bPath);
  const pairdist::Metric m = pairdist::Metric::Cityblock;
  // Must not exceed nA - 1 for one input or nB for two, or the command refuses the run.
  const std::size_t k = 4;
  const auto want =
      two ? pairdist::knn(std::span<const T>(a), nA, std::span<const T>(b), nB, nvars, k, m)
          : pairdist::knn(std::span<const T>(a), nA, nvars, k, m);
  // Must agree with the literal "2" passed to both --radius runs below.
  const double r = 2.0;
  const auto within =
      two ? pairdist::radius(std::span<const T>(a), nA, std::span<const T>(b), nB, nvars, r, m)
          : pairdist::radius(std::span<const T>(a), nA, nvars, r, m);
  // Takes the options by value and appends the input paths, so each run gets its own complete
  // list.
  auto args = [&](std::vector<std::string> head) {
    head.insert(head.end(), inputs.begin(), inputs.end());
    return head;
  };

  // Text: one line per neighbour, rows in order then rank.
  Outcome o = t.run(args({"-m", "cityblock", "--knn", std::to_string(k)}));
  ASSERT_EQ(o.status, 0) << o.err;
  Lines<T> l = parse<T>(o.out);
  std::vector<std::int64_t> rows;
  // Integer division gives the row: with k = 4, n = 0..3 belong to row 0 and n = 4..7 to row 1.
  // Every row must therefore list exactly k neighbours, NaN rows included.
  for (std::size_t n = 0; n < nA * k; ++n) rows.push_back(static_cast<std::int64_t>(n / k));
  EXPECT_EQ(l.i, rows);
  EXPECT_EQ(l.j, want.indices);
  EXPECT_TRUE(sameValues(l.d, want.distances));

  o = t.run(args({"-m", "cityblock", "--radius", "2"}));
  ASSERT_EQ(o.status, 0) << o.err;
  l = parse<T>(o.out);
  // Without a pair to compare, the checks below could pass on two empty lists.
  ASSERT_FALSE(l.i.empty());
  EXPECT_EQ(l.i, within.i);
  EXPECT_EQ(l.j, within.j);
  EXPECT_TRUE(sameValues(l.d, within.distances));

  // .npy: distances in the computed precision, int64 indices beside them.
  o = t.run(args({"-m", "cityblock", "--knn", std::to_string(k), "-o", t.path("d.npy"), "--indices",
                  t.path("i.npy")}));
  ASSERT_EQ(o.status, 0) << o.err;
  const npy::Array d = npy::read(t.path("d.npy"));
  const npy::Array i = npy::read(t.path("i.npy"));
  EXPECT_EQ(d.dtype, sizeof(T) == 8 ? npy::Dtype::Float64 : npy::Dtype::Float32);
  EXPECT_EQ(d.shape, (std::vector<std::uint64_t>{nA, k}));
  EXPECT_EQ(i.dtype, npy::Dtype::Int64);
  EXPECT_EQ(i.shape, (std::vector<std::uint64_t>{nA, k}));
  // Binary output involves no decimal round trip, so even NaN must match bit for bit here.
  EXPECT_TRUE(sameBits(valuesOf<T>(d), want.distances));
  EXPECT_EQ(valuesOf<std::int64_t>(i), want.indices);

  o = t.run(args(
      {"-m", "cityblock", "--radius", "2", "-o", t.path("rd.npy"), "--indices", t.path("ri.npy")}));
  ASSERT_EQ(o.status, 0) << o.err;
  const npy::Array rd = npy::read(t.path("rd.npy"));
  const npy::Array ri = npy::read(t.path("ri.npy"));
  EXPECT_EQ(rd.shape, (std::vector<std::uint64_t>{within.i.size()}));
  EXPECT_EQ(ri.shape, (std::vector<std::uint64_t>{within.i.size(), 2}));
  EXPECT_TRUE(sameBits(valuesOf<T>(rd), within.distances));
  const auto pairs = valuesOf<std::int64_t>(ri);
  // The N x 2 array is read flat: pair n has its i at 2n and its j at 2n + 1.
  for (std::size_t n = 0; n < within.i.size(); ++n) {
    ASSERT_EQ(pairs[2 * n], within.i[n]) << "pair " << n;
    ASSERT_EQ(pairs[2 * n + 1], within.j[n]) << "pair " << n;
  }
}

TEST_F(NeighboursCliTest, OutputsCarryTheLibrarysNeighboursAndPairs) {
  // Different row counts, so mixing up the two inputs would show in the shapes and indices.
  const std::size_t nA = 60, nB = 45, nvars = 3;
  const auto a = tiedData<double>(nA * nvars, 1);
  const auto b = tiedData<double>(nB * nvars, 2);
  npy::write(path("a.npy"), arrayOf(a, {nA, nvars}, false));
  npy::write(path("b.npy"), arrayOf(b, {nB, nvars}, false));
  {
    SCOPED_TRACE("one input, double");
    expectKnnAndRadius<double>(*this, path("a.npy"), a, nA, "", {}, 0, nvars);
  }
  {
    SCOPED_TRACE("two inputs, double");
    expectKnnAndRadius<double>(*this, path("a.npy"), a, nA, path("b.npy"), b, nB, nvars);
  }
  // 0 to 3 convert to float exactly, so both precisions start from the same numbers.
  const std::vector<float> af(a.begin(), a.end()), bf(b.begin(), b.end());
  npy::write(path("af.npy"), arrayOf(af, {nA, nvars}, false));
  npy::write(path("bf.npy"), arrayOf(bf, {nB, nvars}, false));
  {
    SCOPED_TRACE("one input, single");
    expectKnnAndRadius<float>(*this, path("af.npy"), af, nA, "", {}, 0, nvars);
  }
  {
    SCOPED_TRACE("two inputs, single");
    expectKnnAndRadius<float>(*this, path("af.npy"), af, nA, path("bf.npy"), bf, nB, nvars);
  }
}

TEST_F(NeighboursCliTest, BadCombinationsGiveStatusTwoAndNoOutputFile) {
  // Four points: (0,0), (1,0), (0,1) and (5,5). A row has 3 others, so --knn 4 is the smallest k
  // refused for one input; with a second input of 4 rows it is 5.
  npy::write(path("a.npy"), arrayOf(std::vector<double>{0, 0, 1, 0, 0, 1, 5, 5}, {4, 2}, false));
  const std::string a = path("a.npy");
  const std::string d = path("d.npy");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  };
  // The twenty-digit counts exceed the largest 64-bit value, 18446744073709551615, so they fail as
  // numbers before any comparison with the rows.
  const Case cases[] = {
      {"k above the other rows", {"--knn", "4", a, "-o", d}, "only 3 other observations"},
      {"k above the second input", {"--knn", "5", a, a, "-o", d}, "only 4 observations"},
      {"negative k", {"--knn", "-1", a, "-o", d}, "--knn must be 0 or more"},
      {"k past any count", {"--knn", "99999999999999999999", a, "-o", d}, "99999999999999999999 is too large"},
      {"k below any count", {"--knn", "-99999999999999999999", a, "-o", d}, "not a count"},
      {"indices on the output", {"--knn", "1", a, "-o", d, "--indices", d}, "-o and --indices name one file"},
      {"both forms", {"--knn", "1", "--radius", "1", a, "-o", d}, "excludes"},
      {"NaN radius", {"--radius", "nan", a, "-o", d}, "--radius must not be NaN"},
      {"square", {"--knn", "1", "--square", a, "-o", d}, "--square does not apply"},
      {"indices alone", {"--indices", path("i.npy"), a, "-o", d}, "applies only to --knn"},
      {"indices with text", {"--knn", "1", "--indices", path("i.npy"), a}, "needs .npy output"},
      {"indices not npy", {"--knn", "1", "--indices", path("i.txt"), a, "-o", d}, "give FILE.npy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    // The cases share these paths, so a file left by one would fail the later ones too; the scoped
    // trace of the first failure names the culprit.
    EXPECT_FALSE(fs::exists(d));
    EXPECT_FALSE(fs::exists(path("i.npy")));
  }
}

}  // namespace
