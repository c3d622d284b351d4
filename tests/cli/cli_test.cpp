// The pairdist command as a separate process on files written here: distances
// against the definitions worked out in long double, bits against the reference
// loops; bad input gives status 2, one line naming the problem, no output.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "long_double_formulas.h"
#include "npy.h"
#include "npy_values.h"
#include "pairdist/pairdist.h"
#include "process.h"
#include "reference.h"

namespace {

namespace fs = std::filesystem;
using Row = std::vector<long double>;
using reference::inverse;
using reference::pearson;
using testing_npy::arrayOf;
using testing_npy::valuesOf;
using testing_process::Outcome;
using testing_process::slurp;

// Appends the numbers of all lines to one vector in reading order, so a matrix comes back row by
// row: "1,2\n3,4\n" gives 1, 2, 3, 4 and sets *columns to 2. Blanks, commas and tabs all separate,
// so a test that cares about the delimiter has to look at the text itself.
template <class T>
std::vector<T> parseLines(const std::string& text, std::size_t* columns = nullptr) {
  std::vector<T> v;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Counted afresh for each line, so *columns ends as the field count of the last line; earlier
    // lines of another width show only in the total size.
    std::size_t fields = 0;
    std::size_t k = 0;
    while (k < line.size()) {
      while (k < line.size() && (line[k] == ' ' || line[k] == ',' || line[k] == '\t')) ++k;
      // Separators at the end of a line leave nothing to parse; without this break from_chars
      // would get an empty range and report an error.
      if (k == line.size()) break;
      T value{};
      const auto r = std::from_chars(line.data() + k, line.data() + line.size(), value);
      EXPECT_EQ(r.ec, std::errc()) << "unreadable output line: " << line;
      // On text that is no number r.ptr stays where parsing began, so going on would loop forever.
      // The failure is already recorded, and the values read so far are returned.
      if (r.ec != std::errc()) return v;
      v.push_back(value);
      k = static_cast<std::size_t>(r.ptr - line.data());
      ++fields;
    }
    if (columns) *columns = fields;
  }
  return v;
}

// Each test gets a directory of its own for inputs and outputs. Tests name their input files
// "in-..." so that outputsLeft can tell them from what the command made.
class CliTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path(name); }
  std::string write(const std::string& name, const std::string& text) const {
    // Binary mode keeps bytes such as "\r\n" as given. The stream is a temporary that closes at
    // the end of this statement, so the file is complete before its path reaches the command.
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }
  /// Files in the directory other than the run's own standard streams.
  std::vector<std::string> outputsLeft() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.dir())) {
      const std::string n = e.path().filename().string();
      // rfind(prefix, 0) tests whether the name starts with the prefix. Anything else is listed,
      // so a half-written output under another name would show as well.
      if (n.rfind("std", 0) != 0 && n.rfind("in-", 0) != 0) names.push_back(n);
    }
    return names;
  }

  /// Runs the command; standard input from `input`, output and error to files.
  Outcome run(const std::vector<std::string>& args, const std::string& input = "") const {
    return testing_process::runProgram(PAIRDIST_CLI_PATH, args, dir_, {.input = input});
  }

  testing_process::TempDir dir_{"pairdist_cli_test_"};
};

// ---- the fixture and its distances from the definitions --------------------

// Eight observations of four variables, with ties inside observations (for
// Spearman), zeros (for Jaccard) and equal coordinates (for Hamming).
const char* kFixtureCsv =
    "x1,x2,x3,x4\n"
    "1,2,3,4\n"
    "4,0,3,3\n"
    "1,1,2,7\n"
    "2,2,5,0.5\n"
    "5,1,1,0\n"
    "3,3,0,2\n"
    "0,4,2,1\n"
    "6,2,4,3\n";
// The same numbers as kFixtureCsv, row for row; the command reads the text while the formulas read
// these, so the two must change together. Eight rows make 28 pairs.
const std::vector<Row> kFixture{{1, 2, 3, 4}, {4, 0, 3, 3}, {1, 1, 2, 7}, {2, 2, 5, 0.5},
                                {5, 1, 1, 0}, {3, 3, 0, 2}, {0, 4, 2, 1}, {6, 2, 4, 3}};

// Average ranks by counting: 1 + (values below) + (ties - 1) / 2.
Row ranks(const Row& a) {
  Row r(a.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    // equal counts the element itself, hence the minus one. In {4, 0, 3, 3} each 3 has one value
    // below it and two equal, giving 1 + 1 + 0.5 = 2.5; the 4 gets rank 4 and the 0 rank 1.
    long double below = 0, equal = 0;
    for (auto v : a) below += v < a[k], equal += v == a[k];
    r[k] = 1 + below + (equal - 1) / 2;
  }
  return r;
}

// The sample covariance (divisor n - 1) of the observations.
std::vector<long double> covariance(const std::vector<Row>& x) {
  // Needs at least two rows, since x[0] is read and n - 1 is a divisor.
  const std::size_t n = x.size(), m = x[0].size();
  Row mu(m, 0);
  for (const auto& r : x)
    for (std::size_t v = 0; v < m; ++v) mu[v] += r[v] / static_cast<long double>(n);
  // An m x m matrix by rows, so the variance of variable k is at c[k * m + k], where the
  // seuclidean formula looks for it.
  std::vector<long double> c(m * m, 0);
  for (const auto& r : x)
    for (std::size_t a = 0; a < m; ++a)
      for (std::size_t b = 0; b < m; ++b)
        c[a * m + b] += (r[a] - mu[a]) * (r[b] - mu[b]) / static_cast<long double>(n - 1);
  return c;
}

using PairFormula = std::function<long double(const Row&, const Row&)>;

// Pairs come in the order (0,1), (0,2), ..., (1,2), ..., which is the order the command's output
// is compared in; n rows give n(n - 1)/2 values. Each is rounded to double once, after the whole
// formula has run in long double.
std::vector<double> condensedOf(const std::vector<Row>& x, const PairFormula& f) {
  std::vector<double> d;
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = i + 1; j < x.size(); ++j) d.push_back(static_cast<double>(f(x[i], x[j])));
  return d;
}

// One run of the command and the formula its output must match. An option in extra and the
// constants in the formula belong together, as with "-p 3" and the cube root for minkowski.
struct MetricCase {
  const char* name;
  std::vector<std::string> extra;  // further options
  PairFormula formula;
};

// The outer lambdas capture by value, so each formula keeps its own copy of m, cov, inv and sum
// and stays valid after this function returns.
std::vector<MetricCase> metricCases() {
  const std::size_t m = kFixture[0].size();
  const auto cov = covariance(kFixture);
  const auto inv = inverse(cov, m);
  // The term also gets the index k, which the seuclidean formula needs to find the variance of its
  // variable; the others ignore it.
  auto sum = [m](const Row& a, const Row& b, auto term) {
    long double s = 0;
    for (std::size_t k = 0; k < m; ++k) s += term(a[k], b[k], k);
    return s;
  };
  return {
      {"euclidean",
       {},
       [=](const Row& a, const Row& b) {
         return std::sqrt(sum(a, b, [](auto x, auto y, auto) { return (x - y) * (x - y); }));
       }},
      {"seuclidean",
       {},
       [=](const Row& a, const Row& b) {
         // With no --scale given the command is expected to take the variances from the data, with
         // divisor n - 1 as in covariance().
         return std::sqrt(sum(a, b, [&](auto x, auto y, auto k) { return (x - y) * (x - y) / cov[k * m + k]; }));
       }},
      {"cityblock",
       {},
       [=](const Row& a, const Row& b) {
         return sum(a, b, [](auto x, auto y, auto) { return std::fabs(x - y); });
       }},
      {"minkowski",
       {"-p", "3"},
       [=](const Row& a, const Row& b) {
         return std::cbrt(sum(a, b, [](auto x, auto y, auto) { return std::pow(std::fabs(x - y), 3.0L); }));
       }},
      {"chebychev",
       {},
       [=](const Row& a, const Row& b) {
         long double best = 0;
         for (std::size_t k = 0; k < m; ++k) best = std::max(best, std::fabs(a[k] - b[k]));
         return best;
       }},
      {"cosine",
       {},
       [=](const Row& a, const Row& b) {
         const auto dot = sum(a, b, [](auto x, auto y, auto) { return x * y; });
         const auto na = sum(a, a, [](auto x, auto y, auto) { return x * y; });
         const auto nb = sum(b, b, [](auto x, auto y, auto) { return x * y; });
         return 1 - dot / std::sqrt(na * nb);
       }},
      {"correlation", {}, [](const Row& a, const Row& b) { return 1 - pearson(a, b); }},
      {"spearman", {}, [](const Row& a, const Row& b) { return 1 - pearson(ranks(a), ranks(b)); }},
      {"hamming",
       {},
       [=](const Row& a, const Row& b) {
         // The share of variables that differ: {1, 2, 3, 4} and {4, 0, 3, 3} differ in three of
         // four, so the distance is 0.75.
         return sum(a, b, [](auto x, auto y, auto) { return x != y ? 1.0L : 0.0L; }) / m;
       }},
      {"jaccard",
       {},
       [=](const Row& a, const Row& b) {
         // Variables that are zero in both rows count neither above nor below the line. Two
         // all-zero rows would give 0/0, and the fixture has no such row.
         const auto nonzero = sum(a, b, [](auto x, auto y, auto) { return x != 0 || y != 0 ? 1.0L : 0.0L; });
         const auto differ = sum(a, b, [](auto x, auto y, auto) { return (x != 0 || y != 0) && x != y ? 1.0L : 0.0L; });
         return differ / nonzero;
       }},
      {"mahalanobis",
       {},
       [=](const Row& a, const Row& b) {
         long double s = 0;
         // The quadratic form of the difference with the inverse sample covariance, over the full
         // matrix rather than one triangle.
         for (std::size_t i = 0; i < m; ++i)
           for (std::size_t j = 0; j < m; ++j) s += (a[i] - b[i]) * inv[i * m + j] * (a[j] - b[j]);
         return std::sqrt(s);
       }},
      {"sqeuclidean",
       {},
       [=](const Row& a, const Row& b) {
         return sum(a, b, [](auto x, auto y, auto) { return (x - y) * (x - y); });
       }},
      {"braycurtis",
       {},
       [=](const Row& a, const Row& b) {
         return sum(a, b, [](auto x, auto y, auto) { return std::fabs(x - y); }) /
                sum(a, b, [](auto x, auto y, auto) { return std::fabs(x + y); });
       }},
      {"canberra",
       {},
       [=](const Row& a, const Row& b) {
         return sum(a, b, [](auto x, auto y, auto) {
           // A variable that is zero in both rows adds 0; the plain quotient would be 0/0 and turn
           // the whole sum into NaN.
           return x == 0 && y == 0 ? 0.0L : std::fabs(x - y) / (std::fabs(x) + std::fabs(y));
         });
       }},
      {"russellrao",
       {},
       [=](const Row& a, const Row& b) {
         // Counts the variables nonzero in both rows: {4, 0, 3, 3} and {5, 1, 1, 0} share two of
         // four, so the distance is 1 - 2/4 = 0.5. The values themselves do not matter.
         return 1 -
                sum(a, b, [](auto x, auto y, auto) { return x != 0 && y != 0 ? 1.0L : 0.0L; }) / m;
       }},
  };
}

// The tolerance is relative above 1 and absolute below: with 1e-14, an expected 20 may be off by
// 2e-13 and an expected 0.3 by 1e-14. A tolerance of 0 demands equal values.
void expectClose(const std::vector<double>& got, const std::vector<double>& expected,
                 double relative) {
  // Guards the indexing below. A failed ASSERT leaves only this function, so the calling test goes
  // on.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k)
    EXPECT_NEAR(got[k], expected[k], relative * std::max(1.0, std::fabs(expected[k])))
        << "pair " << k;
}

TEST_F(CliTest, EveryMetricOnTheFixtureMatchesItsDefinition) {
  const std::string input = write("in-fixture.csv", kFixtureCsv);
  // Covers the metrics metricCases lists. A run that fails ends the test there, as it has no
  // distances to compare.
  for (const auto& c : metricCases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"-m", c.name};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(input);
    const Outcome o = run(args);
    ASSERT_EQ(o.status, 0) << o.err;
    // A good run has to be silent on standard error, warnings and progress included.
    EXPECT_EQ(o.err, "");
    expectClose(parseLines<double>(o.out), condensedOf(kFixture, c.formula), 1e-14);
  }
}

TEST_F(CliTest, UserScalesAndCovarianceAreUsed) {
  const std::string input = write("in-fixture.csv", kFixtureCsv);
  // Scales 1, 2, 0.5, 4: weights 1, 1/4, 4, 1/16.
  const std::string scale = write("in-scale.txt", "1\n2\n0.5\n4\n");
  Outcome o = run({"-m", "seuclidean", "--scale", scale, input});
  ASSERT_EQ(o.status, 0) << o.err;
  const long double w[] = {1, 0.25L, 4, 0.0625L};
  // The scales are powers of two, so their inverse squares are exact in binary and add no error of
  // their own to the comparison.
  expectClose(parseLines<double>(o.out), condensedOf(kFixture, [&](const Row& a, const Row& b) {
                long double s = 0;
                for (std::size_t k = 0; k < 4; ++k) s += (a[k] - b[k]) * (a[k] - b[k]) * w[k];
                return std::sqrt(s);
              }),
              1e-15);

  // A covariance from a file: diagonal 4, 1, 9, 1 with one correlation.
  const std::vector<long double> cov{4, 1, 0, 0, 1, 1, 0, 0, 0, 0, 9, 0, 0, 0, 0, 1};
  // The text must hold the same values as cov above. Its upper block 4, 1, 1, 1 has determinant 3,
  // so the matrix is positive definite, and the inverse of that block is 1/3, -1/3, -1/3, 4/3.
  const std::string covFile = write("in-cov.csv", "4,1,0,0\n1,1,0,0\n0,0,9,0\n0,0,0,1\n");
  o = run({"-m", "mahalanobis", "--cov", covFile, input});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto inv = inverse(cov, 4);
  expectClose(parseLines<double>(o.out), condensedOf(kFixture, [&](const Row& a, const Row& b) {
                long double s = 0;
                for (std::size_t i = 0; i < 4; ++i)
                  for (std::size_t j = 0; j < 4; ++j) s += (a[i] - b[i]) * inv[i * 4 + j] * (a[j] - b[j]);
                return std::sqrt(s);
              }),
              1e-15);
  // Weights 1, 0.5, 0, 2 with city block; weight 0 drops a variable from chebychev.
  const std::string weights = write("in-weights.txt", "1 0.5 0 2\n");
  const long double wc[] = {1, 0.5L, 0, 2};
  // Kept apart from o, which still holds the --cov run that the .npy and --VI checks below compare
  // with.
  Outcome ow = run({"-m", "cityblock", "-w", weights, input});
  ASSERT_EQ(ow.status, 0) << ow.err;
  expectClose(parseLines<double>(ow.out),
              condensedOf(kFixture,
                          [&](const Row& a, const Row& b) {
                            long double s = 0;
                            for (std::size_t k = 0; k < 4; ++k) s += std::fabs(a[k] - b[k]) * wc[k];
                            return s;
                          }),
              1e-15);
  ow = run({"-m", "chebyshev", "--weights", weights, input});
  ASSERT_EQ(ow.status, 0) << ow.err;
  expectClose(parseLines<double>(ow.out),
              condensedOf(kFixture,
                          [&](const Row& a, const Row& b) {
                            long double best = 0;
                            // For chebychev a weight only decides whether a variable takes part:
                            // 0.5 and 2 do not scale their differences, and the third variable is
                            // left out. The differences of the fixture's values are exact in
                            // double, hence the tolerance of 0.
                            for (std::size_t k : {0, 1, 3})
                              best = std::max(best, std::fabs(a[k] - b[k]));
                            return best;
                          }),
              0);

  // The same covariance as .npy gives the same bytes.
  npy::write(path("in-cov.npy"), arrayOf(std::vector<double>(cov.begin(), cov.end()), {4, 4}, false));
  EXPECT_EQ(run({"-m", "mahalanobis", "--cov", path("in-cov.npy"), input}).out, o.out);

  // SciPy's VI: the inverse of the same covariance gives the same distances.
  std::string viText;
  // std::to_string writes six decimals, so 1/9 goes out as 0.111111. The command therefore gets a
  // slightly rounded inverse, and the comparison below allows 1e-5 instead of 1e-15.
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j)
      viText += std::to_string(static_cast<double>(inv[i * 4 + j])) + (j == 3 ? "\n" : ",");
  const Outcome vi = run({"-m", "mahalanobis", "--VI", write("in-vi.csv", viText), input});
  ASSERT_EQ(vi.status, 0) << vi.err;
  expectClose(parseLines<double>(vi.out), parseLines<double>(o.out), 1e-5);
  // euclidean takes no VI, and --VI and --cov exclude each other even for mahalanobis, which takes
  // either.
  EXPECT_EQ(run({"-m", "euclidean", "--VI", path("in-vi.csv"), input}).status, 2);
  EXPECT_EQ(run({"-m", "mahalanobis", "--VI", path("in-vi.csv"), "--cov", covFile, input}).status,
            2);
}

TEST_F(CliTest, DelimitersHeadersAndStandardInputReadTheSameMatrix) {
  // No -m is given here, so all the runs in this test use the default metric and differ only in
  // how the matrix is written.
  const std::string expected = run({write("in-a.csv", kFixtureCsv)}).out;
  // Without this, runs that all failed would compare empty text with empty text and pass.
  ASSERT_FALSE(expected.empty());
  const std::string rest = "3,3,0,2\n0,4,2,1\n6,2,4,3\n";
  // One text mixes a comment line, leading and doubled blanks, a tab, an empty line, a CRLF ending
  // and a last line without a newline; none of them may change the matrix.
  const std::string spaced =
      "# a comment\n  1 2  3 4\n4\t0 3 3\n\n1 1 2 7\r\n2 2 5 0.5\n5 1 1 0\n3 3 0 2\n0 4 2 1\n6 2 4 3";
  // Tabs throughout, a header line to skip, and a number without its leading zero.
  const std::string tabbed =
      "a\tb\tc\td\n1\t2\t3\t4\n4\t0\t3\t3\n1\t1\t2\t7\n2\t2\t5\t.5\n5\t1\t1\t0\n"
      "3\t3\t0\t2\n0\t4\t2\t1\n6\t2\t4\t3\n";
  EXPECT_EQ(run({write("in-b.txt", spaced)}).out, expected);
  EXPECT_EQ(run({write("in-c.tsv", tabbed)}).out, expected);
  // "-" as INPUT stands for standard input.
  EXPECT_EQ(run({"-"}, kFixtureCsv).out, expected);
  // The three bytes in front are the UTF-8 byte order mark, which must not become part of the
  // first field.
  EXPECT_EQ(run({write("in-d.csv", "\xEF\xBB\xBF" + std::string(kFixtureCsv))}).out, expected);
  // No header this time, blanks around the commas, and a plus sign, which std::from_chars does not
  // take by itself.
  EXPECT_EQ(run({"-", "-j", "1"}, "1, 2,3 ,4\n4,0,3,3\n1,1,2,7\n2,2,5,+0.5\n5,1,1,0\n" + rest).out, expected);
}

TEST_F(CliTest, TextOutputIsShortestRoundTripInTheComputedPrecision) {
  // Random data, so that values need all their digits.
  const std::size_t nobs = 20, nvars = 3;
  const auto x = reference::randomData<double>(nobs * nvars, 17);
  std::ostringstream csv;
  // Seventeen significant digits bring every double back exactly, so the command computes on the
  // same bits as the reference loop; with fewer, the sameBits check would fail.
  csv.precision(17);
  for (std::size_t i = 0; i < nobs; ++i)
    csv << x[i * 3] << "," << x[i * 3 + 1] << "," << x[i * 3 + 2] << "\n";
  const std::string input = write("in-random.csv", csv.str());
  // Generic, so the same reference serves double and float. The count 3 must stay equal to nvars.
  auto euclid = [](auto a, auto b) { return reference::euclidean(a, b, 3); };

  const Outcome d = run({input});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_TRUE(reference::sameBits(parseLines<double>(d.out), reference::condensed(x, nobs, nvars, euclid)));

  const Outcome s = run({"--precision", "single", input});
  ASSERT_EQ(s.status, 0) << s.err;
  // The inputs are rounded to float first and the distances computed from them; rounding the
  // double distances instead could differ in the last bit.
  const std::vector<float> xf(x.begin(), x.end());
  const auto expected = reference::condensed(xf, nobs, nvars, euclid);
  EXPECT_TRUE(reference::sameBits(parseLines<float>(s.out), expected));
  // Each line is a single's shortest form, not a double's expansion of it.
  std::istringstream lines(s.out);
  std::string line;
  for (float v : expected) {
    std::getline(lines, line);
    // to_chars without a precision gives the shortest text that reads back as the same float. For
    // 0.1f that is 0.1, while the same value widened to double would print as 0.10000000149011612.
    char buf[32];
    EXPECT_EQ(line, std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr));
  }
}

TEST_F(CliTest, NpyInAndOutRoundTripsBitForBit) {
  const std::size_t nobs = 17, nvars = 5;
  const auto x = reference::randomData<double>(nobs * nvars, 23, 0.1);
  auto cheb = [](auto a, auto b) { return reference::chebychev(a, b, 5); };
  const auto expected = reference::condensed(x, nobs, nvars, cheb);
  // Fortran order holds the transpose's elements in C order.
  std::vector<double> xt(x.size());
  // Element (i, v) moves from i * nvars + v to v * nobs + i: (1, 2) from index 7 to index 35.
  for (std::size_t i = 0; i < nobs; ++i)
    for (std::size_t v = 0; v < nvars; ++v) xt[v * nobs + i] = x[i * nvars + v];
  npy::write(path("in-c.npy"), arrayOf(x, {nobs, nvars}, false));
  npy::write(path("in-f.npy"), arrayOf(xt, {nobs, nvars}, true));
  // Both files describe the same matrix, so both orders must give the expected bits. The second
  // run writes over the first one's out.npy.
  for (const char* in : {"in-c.npy", "in-f.npy"}) {
    SCOPED_TRACE(in);
    const Outcome o = run({"-m", "chebychev", path(in), "-o", path("out.npy")});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    const npy::Array out = npy::read(path("out.npy"));
    EXPECT_EQ(out.dtype, npy::Dtype::Float64);
    // The condensed form is one-dimensional: 17 rows give 17 * 16 / 2 = 136 distances.
    EXPECT_EQ(out.shape, (std::vector<std::uint64_t>{expected.size()}));
    EXPECT_TRUE(reference::sameBits(valuesOf<double>(out), expected));
  }

  // float32 stays float32, through to a 2-D square output.
  const std::vector<float> xf(x.begin(), x.end());
  npy::write(path("in-single.npy"), arrayOf(xf, {nobs, nvars}, false));
  const Outcome o = run({"-m", "chebychev", "--square", path("in-single.npy"), "-o", path("sq.npy")});
  ASSERT_EQ(o.status, 0) << o.err;
  const npy::Array sq = npy::read(path("sq.npy"));
  EXPECT_EQ(sq.dtype, npy::Dtype::Float32);
  EXPECT_EQ(sq.shape, (std::vector<std::uint64_t>{nobs, nobs}));
  const auto expectedF = reference::condensed(xf, nobs, nvars, cheb);
  const auto square = valuesOf<float>(sq);
  // Runs through the condensed distances in step with the pairs i < j; it is set once, outside
  // both loops, because the order goes on from row to row.
  std::size_t k = 0;
  for (std::size_t i = 0; i < nobs; ++i) {
    // Compared as bits because -0.0 equals 0.0 as a number and would pass otherwise.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(square[i * nobs + i]), 0u);
    for (std::size_t j = i + 1; j < nobs; ++j, ++k) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(square[i * nobs + j]), std::bit_cast<std::uint32_t>(expectedF[k]));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(square[j * nobs + i]), std::bit_cast<std::uint32_t>(expectedF[k]));
    }
  }
  // --precision double widens single input.
  const Outcome wide = run({"-m", "chebychev", "--precision", "double", path("in-single.npy"), "-o", path("w.npy")});
  ASSERT_EQ(wide.status, 0) << wide.err;
  EXPECT_EQ(npy::read(path("w.npy")).dtype, npy::Dtype::Float64);
}

TEST_F(CliTest, SquareTextOutputHasOneRowPerLine) {
  const std::string input = write("in-fixture.csv", kFixtureCsv);
  const auto condensed = parseLines<double>(run({"-m", "cityblock", input}).out);
  // The empty target stands for standard output. For files the ending picks the delimiter, a comma
  // for .csv and a tab for .tsv.
  for (const char* target : {"", "sq.csv", "sq.tsv"}) {
    SCOPED_TRACE(target);
    std::vector<std::string> args{"-m", "cityblock", "--square", input};
    if (*target) args.insert(args.end(), {"-o", path(target)});
    const Outcome o = run(args);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string text = *target ? slurp(path(target)) : o.out;
    // parseLines accepts any of the separators, so the delimiter is checked here in the text. The
    // zero on the diagonal of the first row is always followed by one.
    if (std::string(target) == "sq.csv") {
      EXPECT_NE(text.find("0,"), std::string::npos);
    }
    if (std::string(target) == "sq.tsv") {
      EXPECT_NE(text.find("0\t"), std::string::npos);
    }
    std::size_t columns = 0;
    const auto square = parseLines<double>(text, &columns);
    const std::size_t n = kFixture.size();
    // columns is the width of the last line only; together with the size check it holds the output
    // to 8 rows' worth of 8 values.
    EXPECT_EQ(columns, n);
    ASSERT_EQ(square.size(), n * n);
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(square[i * n + i], 0.0);
      for (std::size_t j = i + 1; j < n; ++j, ++k) {
        // Exact equality holds because both texts are read back from the same computed distances,
        // once in each triangle.
        EXPECT_EQ(square[i * n + j], condensed[k]);
        EXPECT_EQ(square[j * n + i], condensed[k]);
      }
    }
  }
}

TEST_F(CliTest, ThreadCountsGiveTheSameOutputAndProgressFollowsTheFlags) {
  const std::string iris = PAIRDIST_EXAMPLES_DIR "/iris.csv";
  // The run on one thread is the baseline that the other thread counts must match byte for byte.
  const Outcome one = run({"-m", "correlation", "-j", "1", iris});
  ASSERT_EQ(one.status, 0) << one.err;
  // One line per pair: 150 rows give 11,175.
  EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 150 * 149 / 2);
  for (const char* j : {"2", "3", "7"}) EXPECT_EQ(run({"-m", "correlation", "-j", j, iris}).out, one.out);
  EXPECT_EQ(one.err, "");  // standard error is no terminal: no progress by default
  // Progress goes to standard error alone, so the distances on standard output stay the same as
  // without the flag.
  const Outcome shown = run({"--progress", iris});
  EXPECT_EQ(shown.out, run({iris}).out);
  // Forced onto a file: whole percents only, the last with the grouped total.
  EXPECT_NE(shown.err.find("100.0% 11,175 of 11,175 pairs"), std::string::npos) << shown.err;
  // Whole percents from 0 to 100 make at most 101 lines, however many pairs there are.
  EXPECT_LE(std::count(shown.err.begin(), shown.err.end(), '\n'), 101) << shown.err;
  const Outcome quiet = run({"--quiet", iris});
  EXPECT_EQ(quiet.err, "");
  // The two flags contradict each other, which is a usage error rather than one overriding the
  // other.
  EXPECT_EQ(run({"--progress", "--quiet", iris}).status, 2);
}

TEST_F(CliTest, HelpAndVersion) {
  const Outcome help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option :
       {"--metric", "--exponent", "--scale", "--cov", "--precision", "--square", "--output",
        "--threads", "--progress", "--quiet", "mahalanobis", "--weights", "--base",
        "Real-valued:", "Correlation-like:", "Boolean", "yule", "jensenshannon"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  // Every name the library takes for a metric is listed, as a word of its own.
  auto listed = [&](const std::string& name) {
    // Looks at every occurrence, since the first may sit inside a longer word, as "euclidean" does
    // in "seuclidean".
    for (std::size_t at = help.out.find(name); at != std::string::npos;
         at = help.out.find(name, at + 1)) {
      // The start and the end of the text count as blanks, which also keeps both lookups within
      // the string.
      const char before = at == 0 ? ' ' : help.out[at - 1];
      const char after = at + name.size() < help.out.size() ? help.out[at + name.size()] : ' ';
      // A line break is not among the accepted neighbours, so the help has to put a blank or "("
      // before each name and punctuation or a blank after it.
      if ((before == ' ' || before == '(') && std::strchr(",;.) ", after) != nullptr) return true;
    }
    return false;
  };
  // The names come from the library's own table, so an alias added there fails this test until the
  // help lists it.
  for (const pairdist::Metric m : pairdist::allMetrics())
    for (const std::string& name : pairdist::metricAliases(m)) EXPECT_TRUE(listed(name)) << name;
  const Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "pairdist " PAIRDIST_VERSION "\n");
}

// ---- names and keywords, from the library's metric table -------------------------

// Every name a metric goes by, SciPy's and scikit-learn's, in any letter case,
// gives the canonical name's bytes; the metrics' outputs all differ, so a name
// taken for the wrong metric shows. Small counts, for ties and zeros (hamming,
// jaccard), none all-zero (jensenshannon).
TEST_F(CliTest, EveryNameOfAMetricGivesTheCanonicalNamesOutput) {
  // The standard fixes mt19937's sequence for a seed, and the remainders below avoid the
  // library-defined distributions, so the same file is written on every platform.
  std::mt19937 rng(5);
  std::string counts;
  for (std::size_t i = 0; i < 23; ++i) {
    // The first count is 1 to 3 and the others 0 to 3, so no row is all zero while zeros and ties
    // are still frequent.
    counts += std::to_string(1 + rng() % 3);
    for (std::size_t k = 1; k < 5; ++k) counts += "," + std::to_string(rng() % 4);
    counts += "\n";
  }
  const std::string input = write("in-counts.csv", counts);
  const std::vector<std::pair<std::string, std::vector<std::string>>> names{
      {"euclidean", {"e", "eu", "euclid", "l2", "Euclidean"}},
      {"cityblock", {"c", "cb", "cblock", "manhattan", "l1", "L1"}},
      {"chebychev", {"ch", "cheb", "cheby", "chebyshev", "CHEBYSHEV"}},
      {"minkowski", {"m", "mi", "pnorm"}},
      {"sqeuclidean", {"sqe", "sqeuclid"}},
      {"seuclidean", {"s", "se"}},
      {"mahalanobis", {"mah", "mahal"}},
      {"cosine", {"cos"}},
      {"correlation", {"co"}},
      {"hamming", {"h", "ha", "hamm", "matching"}},
      {"jaccard", {"j", "ja", "jacc"}},
      {"jensenshannon", {"js"}},
  };
  auto output = [&](const std::string& name, bool minkowski) {
    std::vector<std::string> args{"-m", name, input};
    // Without an exponent minkowski prints what euclidean prints, and the check that all outputs
    // differ would fail; p = 3 keeps them apart.
    if (minkowski) args.insert(args.end(), {"-p", "3"});
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << name << ": " << o.err;
    return o.out;
  };
  std::vector<std::string> canonical;
  for (const auto& [metric, others] : names) {
    // Stays the last element while the other names of this metric are compared with it, so the
    // sort has to wait until the loop is done.
    canonical.push_back(output(metric, metric == "minkowski"));
    for (const std::string& other : others)
      EXPECT_EQ(output(other, metric == "minkowski"), canonical.back()) << other;
  }
  // Sorting brings equal outputs next to each other, so finding no equal neighbours proves them
  // all different.
  std::sort(canonical.begin(), canonical.end());
  EXPECT_EQ(std::adjacent_find(canonical.begin(), canonical.end()), canonical.end());
}

// minkowski at p = 1, 2 and infinity is cityblock, euclidean and chebychev, bit
// for bit on random data, weighted or not, in single precision, and through
// every path of the command: condensed, square, cross, --knn and --radius.
TEST_F(CliTest, MinkowskisSpecialExponentsGiveTheirMetricsBits) {
  const std::size_t nobs = 23, nvars = 5;
  const auto x = reference::randomData<double>(nobs * nvars, 31);
  const std::string xs = path("in-x.npy"), xf = path("in-xf.npy"), ys = path("in-y.npy");
  npy::write(xs, arrayOf(x, {nobs, nvars}, false));
  npy::write(xf, arrayOf(std::vector<float>(x.begin(), x.end()), {nobs, nvars}, false));
  // The second set is the first 7 rows of X, so the cross runs include pairs of identical rows at
  // distance 0.
  npy::write(ys, arrayOf(std::vector<double>(x.begin(), x.begin() + 7 * nvars), {7, nvars}, false));
  // One weight for each of the five variables, with a 0 among them to cover a variable that is
  // dropped.
  const std::string w = write("in-w.txt", "1 0.5 0 2 3\n");
  // args is the call by minkowski and as the call by the metric's own name that must print the
  // same text. The case without -p shows that the exponent defaults to 2.
  struct Same {
    std::vector<std::string> args, as;
  } cases[] = {
      {{"-m", "minkowski", "-p", "1", xs}, {"-m", "cityblock", xs}},
      {{"-m", "minkowski", "-p", "2", xs}, {"-m", "euclidean", xs}},
      {{"-m", "minkowski", xs}, {"-m", "euclidean", xs}},
      {{"-m", "minkowski", "-p", "inf", xs}, {"-m", "chebychev", xs}},
      {{"-m", "pnorm", "-p", "Infinity", xs}, {"-m", "chebychev", xs}},
      {{"-m", "minkowski", "-p", "1", "-w", w, xs}, {"-m", "cityblock", "-w", w, xs}},
      {{"-m", "minkowski", "-p", "2", "-w", w, xs}, {"-m", "euclidean", "-w", w, xs}},
      {{"-m", "minkowski", "-p", "inf", "-w", w, xs}, {"-m", "chebychev", "-w", w, xs}},
      {{"-m", "minkowski", "-p", "2", xf}, {"-m", "euclidean", xf}},
      {{"-m", "minkowski", "-p", "inf", xf}, {"-m", "chebychev", xf}},
      {{"-m", "minkowski", "-p", "inf", "--square", xs}, {"-m", "chebychev", "--square", xs}},
      {{"-m", "minkowski", "-p", "1", xs, ys}, {"-m", "cityblock", xs, ys}},
      {{"-m", "minkowski", "-p", "inf", "--knn", "3", xs, ys},
       {"-m", "chebychev", "--knn", "3", xs, ys}},
      {{"-m", "minkowski", "-p", "2", "--radius", "20", xs},
       {"-m", "euclidean", "--radius", "20", xs}},
  };
  for (const Same& c : cases) {
    const Outcome want = run(c.as);
    ASSERT_EQ(want.status, 0) << want.err;
    // Two empty outputs would be equal as well, for instance if no pair lay within the radius.
    ASSERT_FALSE(want.out.empty());
    const Outcome got = run(c.args);
    EXPECT_EQ(got.status, 0) << got.err;
    // Shortest round-trip text: equal text is equal bits.
    EXPECT_EQ(got.out, want.out) << testing::PrintToString(c.args);
  }
}

// An option whose keyword the metric does not take is refused from the table,
// named by the option that carried it, before any file is read or the output
// made: the missing input, parameter file and output folder go unnoticed.
TEST_F(CliTest, OptionsTheMetricDoesNotTakeAreRefusedBeforeAnyFileIsTouched) {
  // This file is never created, so a command that tried to read it would complain about opening it
  // instead of giving the message expected below.
  const std::string none = path("in-none.txt");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-m", "cosine", "-p", "3"}, "--exponent: cosine takes no p (it takes w)"},
      {{"-m", "cos", "-p", "inf"}, "--exponent: cosine takes no p"},
      {{"-m", "minkowski", "--base", "2"}, "--base: minkowski takes no base (it takes p, w)"},
      {{"-m", "cityblock", "--scale", none}, "--scale: cityblock takes no V"},
      {{"-m", "e", "--V", none}, "--V: euclidean takes no V"},
      {{"-m", "seuclidean", "--cov", none}, "--cov: seuclidean takes no VI (it takes V)"},
      {{"-m", "js", "--VI", none}, "--VI: jensenshannon takes no VI"},
      {{"-m", "spearman", "-w", none}, "--weights: spearman takes no w"},
      {{"-m", "mahalanobis", "--weights", none}, "--weights: mahalanobis takes no w"},
      {{"-m", "cosin"}, "unknown metric 'cosin'; did you mean cosine?"},
      {{"-m", "sokalsneth", "-p", "3"}, "did you mean sokalsneath?"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // Each case gets a missing input and an output in a missing folder on top of its own mistake,
    // so the message shows which check came first.
    args.insert(args.end(), {none, "-o", path("nowhere/out.npy")});
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 2);
    // The messages use an option's long name even where -p or -w was given, and the canonical
    // metric even where an alias was: "cos" is reported as cosine.
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.err.rfind("pairdist: ", 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(outputsLeft(), std::vector<std::string>{});
  }
}

// ---- bad input -----------------------------------------------------------------

struct BadCase {
  // Shown as the trace when a case fails, so it need not match any text of the command.
  const char* what;
  std::vector<std::string> args;  // "@name" is the file written from `file`
  std::string file;
  const char* message;  // must appear in the one line on standard error
};

TEST_F(CliTest, BadInputGivesStatusTwoOneLineAndNoOutputFile) {
  npy::write(path("in-int.npy"), [] {
    // Two int64 elements in 16 bytes: the first stays 0, the second, at byte 8, is
    // 9007199254740993, the first positive integer that double skips.
    npy::Array a;  // 2^53 + 1 has no double
    a.dtype = npy::Dtype::Int64;
    a.shape = {2, 1};
    a.data.assign(16, 0);
    const std::int64_t v = (std::int64_t{1} << 53) + 1;
    std::memcpy(a.data.data() + 8, &v, 8);
    return a;
  }());
  npy::write(path("in-3d.npy"), arrayOf(std::vector<double>(8, 1.0), {2, 2, 2}, false));
  // An empty data vector goes with either shape, 0 x 3 or 3 x 0, since the product is 0 both
  // times; the command has to tell the two apart.
  npy::write(path("in-0obs.npy"), arrayOf(std::vector<double>{}, {0, 3}, false));
  npy::write(path("in-0vars.npy"), arrayOf(std::vector<double>{}, {3, 0}, false));
  npy::write(path("in-1d.npy"), arrayOf(std::vector<double>{1, 2, 3}, {3}, false));
  write("in-ok.csv", kFixtureCsv);
  write("in-scale3.txt", "1\n2\n3\n");
  write("in-cov3.csv", "1,0,0\n0,1,0\n0,0,1\n");
  // Symmetric, so it passes that check, but the block 1, 2, 2, 1 has determinant -3 and the matrix
  // is not positive definite. The next file has 0.5 on one side of the diagonal and 0 on the
  // other, and fails on symmetry.
  write("in-covbad.csv", "1,2,0,0\n2,1,0,0\n0,0,1,0\n0,0,0,1\n");
  write("in-covasym.csv", "1,0.5,0,0\n0,1,0,0\n0,0,1,0\n0,0,0,1\n");
  const std::string ok = path("in-ok.csv");

  const BadCase cases[] = {
      {"missing file", {path("in-none.csv")}, "", "in-none.csv: cannot open"},
      {"ragged rows", {"@"}, "1,2,3\n4,5,6\n7,8\n", ":3: 2 fields, but line 1 has 3"},
      {"not a number", {"@"}, "a,b\n1,2\n3,x4\n", ":3:3: 'x4' is not a number"},
      {"number in a mixed first line", {"@"}, "1,2,oops\n4,5,6\n", ":1:5: 'oops' is not a number"},
      {"empty field not missing", {"--na", "NA", "@"}, "1,,3\n", ":1:3: empty field"},
      {"out of range", {"@"}, "1,2\n1e999,3\n", ":2:1: '1e999' is out of range"},
      {"header only", {"@"}, "a,b,c\n", "no observations"},
      {"empty file", {"@"}, "", "no observations"},
      {"npy without observations", {path("in-0obs.npy")}, "", "no observations"},
      {"npy without variables", {path("in-0vars.npy")}, "", "no variables"},
      {"npy of integers no double holds",
       {path("in-int.npy")},
       "",
       "element 1 (9007199254740993) of the int64 array is not exact"},
      {"npy of three dimensions", {path("in-3d.npy")}, "", "3-dimensional"},
      {"npy of one dimension", {path("in-1d.npy")}, "", "1-D"},
      {"corrupt npy", {"@"}, "\x93NUMPY\x01", "in-bad"},
      {"unknown metric",
       {"-m", "nosuch", ok},
       "",
       "unknown metric 'nosuch'; valid metrics: euclidean"},
      {"exponent zero", {"-m", "minkowski", "-p", "0", ok}, "", "p must be positive"},
      {"exponent minus infinity", {"-m", "minkowski", "-p", "-inf", ok}, "", "p must be positive"},
      {"exponent NaN", {"-m", "minkowski", "-p", "nan", ok}, "", "p must be positive"},
      {"exponent not a number", {"-m", "minkowski", "-p", "two", ok}, "", "--exponent"},
      {"exponent without minkowski", {"-p", "3", ok}, "", "--exponent: euclidean takes no p"},
      {"precision", {"--precision", "half", ok}, "", "--precision"},
      {"threads zero", {"-j", "0", ok}, "", "--threads"},
      {"threads not a number", {"-j", "many", ok}, "", "--threads"},
      {"unknown option", {"--fast", ok}, "", "--fast"},
      {"no input", {}, "", "INPUT is required"},
      {"scale size",
       {"-m", "seuclidean", "--scale", path("in-scale3.txt"), ok},
       "",
       "3 scales, but the data have 4 variables"},
      {"scale missing",
       {"-m", "seuclidean", "--scale", path("in-none.txt"), ok},
       "",
       "in-none.txt: cannot open"},
      {"scale zero",
       {"-m", "seuclidean", "--scale", "@", ok},
       "1 0 1 1\n",
       "--scale: seuclidean: scale 2 is 0"},
      {"scale without seuclidean",
       {"--scale", path("in-scale3.txt"), ok},
       "",
       "--scale: euclidean takes no V"},
      {"covariance size",
       {"-m", "mahalanobis", "--cov", path("in-cov3.csv"), ok},
       "",
       "is 3 x 3, but the data have 4 variables"},
      {"covariance indefinite",
       {"-m", "mahalanobis", "--cov", path("in-covbad.csv"), ok},
       "",
       "not positive definite"},
      {"covariance asymmetric",
       {"-m", "mahalanobis", "--cov", path("in-covasym.csv"), ok},
       "",
       "not symmetric"},
      {"sample covariance singular", {"-m", "mahalanobis", "@"}, "1,2\n2,4\n3,6\n", "singular"},
      {"weights size",
       {"-m", "cityblock", "-w", path("in-scale3.txt"), ok},
       "",
       "one value per variable (4"},
      {"weight negative", {"-m", "dice", "-w", "@", ok}, "1 -1 0 1\n", "weight 2 is -1"},
      {"weights refused",
       {"-m", "seuclidean", "-w", "@", ok},
       "1 1 1 1\n",
       "--weights: seuclidean takes no w"},
      {"base without jensenshannon", {"--base", "2", ok}, "", "--base: euclidean takes no base"},
      {"base one", {"-m", "js", "--base", "1", ok}, "", "not 1"},
      {"base zero", {"-m", "js", "--base", "0", ok}, "", "--base: jensenshannon: the base must"},
      {"output folder missing",
       {ok, "-o", path("nowhere/out.npy")},
       "",
       "cannot create output file"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    // in-bad.txt is written anew for each case that uses it, and its prefix keeps it out of
    // outputsLeft.
    for (const auto& a : c.args) args.push_back(a == "@" ? write("in-bad.txt", c.file) : a);
    // Every case names an output file, so that the check below has something to catch; the case of
    // the missing folder brings its own.
    if (std::find(args.begin(), args.end(), "-o") == args.end())
      args.insert(args.end(), {"-o", path("out.npy")});
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    // rfind from position 0 asks for the prefix at the very start, and exactly one newline means a
    // single line of message.
    EXPECT_EQ(o.err.rfind("pairdist: ", 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.out, "");
    // Neither the target nor a partial file under another name may remain after a failure.
    EXPECT_EQ(outputsLeft(), std::vector<std::string>{});
  }
}

TEST_F(CliTest, AFailedRunLeavesAnExistingOutputAsItWas) {
  const std::string target = write("out.txt", "previous contents\n");
  // The second column is twice the first, so the covariance is singular; this shows only once the
  // input has been read, later than a mistake in the options would.
  const Outcome o = run({"-m", "mahalanobis", write("in-bad.csv", "1,2\n2,4\n3,6\n"), "-o", target});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(slurp(target), "previous contents\n");
  // The target's name lacks the "in-" prefix, so it is listed, and it must be the only file: no
  // temporary one is left beside it.
  EXPECT_EQ(outputsLeft(), std::vector<std::string>{"out.txt"});
  // A successful run replaces it whole.
  EXPECT_EQ(run({write("in-ok.csv", kFixtureCsv), "-o", target}).status, 0);
  // Equal to what the same run prints, so nothing of the previous contents remains and a .txt
  // target gets the same text as standard output.
  EXPECT_EQ(slurp(target), run({path("in-ok.csv")}).out);
}

}  // namespace
