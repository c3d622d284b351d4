// Real-world input to the command, as a separate process: header choices,
// column selection, gzip, integer and bool .npy, SciPy's names and parameter
// conventions, and refusals whose messages show input bytes escaped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "npy.h"
#include "process.h"

namespace {

using testing_process::Outcome;

// gtest builds a new fixture object for each test, so file names such as pandas.csv can recur in
// several tests without meeting. Tests write their input through the put helpers, hand the
// returned paths to run, and compare the status, output and error text it brings back.
class CliInput : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path(name); }
  // Binary mode and a std::string source keep CRLF line ends and NUL bytes exactly as given. An
  // existing file of the same name is replaced, which the case loops rely on. The stream is a
  // temporary that closes at the end of its statement, so the bytes are on file before a command
  // can be started on them.
  std::string put(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }
  // Compresses each element on its own and joins the results, so two elements give one file of two
  // gzip members. The scratch file member.gz is rewritten for each element and stays in the
  // directory, so it is no name for a test's own file.
  std::string putGzip(const std::string& name, const std::vector<std::string>& members) const {
    std::string bytes;
    for (const std::string& m : members) {
      const std::string one = path("member.gz");
      gzFile f = gzopen(one.c_str(), "wb");
      gzwrite(f, m.data(), static_cast<unsigned>(m.size()));
      // Closing writes out the pending data and the member's trailer; reading the file back before
      // this would give a truncated member.
      gzclose(f);
      bytes += testing_process::slurp(one);
    }
    return put(name, bytes);
  }
  // T must have the width that dtype stands for, since the values are copied as raw bytes and
  // nothing here checks the pairing. rows must be nonzero and divide the number of values: 12
  // values in 4 rows give the shape {4, 3}.
  template <class T>
  std::string putNpy(const std::string& name, npy::Dtype dtype, std::vector<T> values,
                     std::uint64_t rows) const {
    npy::Array a;
    a.dtype = dtype;
    a.shape = {rows, values.size() / rows};
    a.data.resize(values.size() * sizeof(T));
    std::memcpy(a.data.data(), values.data(), a.data.size());
    npy::write(path(name), a);
    return path(name);
  }
  // Waits for the command to finish, which is why a test that must act during a run needs a second
  // thread.
  Outcome run(const std::vector<std::string>& args) const {
    return testing_process::runProgram(PAIRDIST_CLI_PATH, args, dir_);
  }

  testing_process::TempDir dir_{"pairdist_input_test_"};
};

// Three observations of two variables, and the same data as pandas writes it
// with an index column and a label column.
const char* kPlain = "1,2\n4,6\n0,9\n";
// Counted from 1, the columns are the unnamed index, a, b and label, so columns 2 and 3 hold the
// matrix of kPlain.
const char* kPandas = ",a,b,label\n0,1,2,x\n1,4,6,y\n2,0,9,z\n";

TEST_F(CliInput, EveryWayOfGivingTheSameMatrixGivesTheSameDistances) {
  const std::string plain = put("plain.csv", kPlain);
  const std::string expected = run({plain}).out;
  // Pairs come in the order 0-1, 0-2, 1-2: sqrt(9+16) = 5, sqrt(1+49) = 7.07... and sqrt(16+9) =
  // 5. Pinning the text here stops the test if the reference run itself is wrong, before the other
  // forms are compared with it.
  ASSERT_EQ(expected, "5\n7.0710678118654755\n5\n");
  const std::string pandas = put("pandas.csv", kPandas);
  put("numeric-header.csv", std::string("7,3\n") + kPlain);
  put("named.csv", std::string("x,y\n") + kPlain);
  putGzip("plain.csv.gz", {kPlain});
  // The text is split between two lines, so the second member has to be read on as a continuation
  // of the same matrix for the third observation to appear.
  putGzip("members.gz", {"1,2\n4,6\n", "0,9\n"});
  putGzip("pandas.csv.gz", {kPandas});
  // Zero bytes after the last member, as a tape or a block device pads it.
  put("padded.csv.gz", testing_process::slurp(path("members.gz")) + std::string(1000, '\0'));
  // Each case must end up with the columns a and b of the same three rows. Swapping them leaves a
  // Euclidean distance unchanged, so "b,a" has the same expected text. With both options,
  // --columns 1-3 less --drop 1 leaves columns 2 and 3.
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"dropping the index and the label", {"--drop", "1,label", pandas}},
      {"dropping by numbers", {"--drop", "1,4", pandas}},
      {"choosing by names", {"--columns", "a,b", pandas}},
      {"choosing by names in any order", {"--columns", "b,a", pandas}},
      {"choosing by a range", {"--columns", "2-3", pandas}},
      {"choosing and dropping", {"--columns", "1-3", "--drop", "1", pandas}},
      {"a numeric header skipped when asked", {"--header", path("numeric-header.csv")}},
      {"a header of names detected", {path("named.csv")}},
      {"gzip", {path("plain.csv.gz")}},
      {"gzip of several members", {path("members.gz")}},
      {"gzip padded with zero bytes", {path("padded.csv.gz")}},
      {"gzip with columns", {"--columns", "a,b", path("pandas.csv.gz")}},
      {"--no-header on a file without one", {"--no-header", plain}},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, as all cases share the same expectations.
    SCOPED_TRACE(c.what);
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, expected);
  }
  // Without --header a numeric first line other than pandas' names is data:
  // four observations, six pairs.
  const Outcome four = run({path("numeric-header.csv")});
  // The first line becomes observation 0, (7,3), whose distances are sqrt(36+1), sqrt(9+9) and
  // sqrt(49+36). Its three pairs come first, and the pairs of the old rows follow unchanged.
  EXPECT_EQ(four.out, "6.082762530298219\n4.242640687119285\n9.219544457292887\n" + expected);
}

TEST_F(CliInput, IntegerAndBoolNpyReadAsTheirValues) {
  // 0/1 data as bool, int8, uint16 and int64 give the float64 bits, for the
  // metrics that take them and for one that does arithmetic.
  const std::vector<double> values{1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1, 0};
  putNpy("f8.npy", npy::Dtype::Float64, values, 4);
  // Bool data are held as uint8_t because std::vector<bool> packs its elements and has no plain
  // array of bytes to copy from.
  putNpy("b1.npy", npy::Dtype::Bool, std::vector<std::uint8_t>(values.begin(), values.end()), 4);
  putNpy("i1.npy", npy::Dtype::Int8, std::vector<std::int8_t>(values.begin(), values.end()), 4);
  putNpy("u2.npy", npy::Dtype::UInt16, std::vector<std::uint16_t>(values.begin(), values.end()), 4);
  putNpy("i8.npy", npy::Dtype::Int64, std::vector<std::int64_t>(values.begin(), values.end()), 4);
  for (const char* metric : {"hamming", "jaccard", "euclidean"}) {
    const Outcome f = run({"-m", metric, path("f8.npy")});
    // The loop below compares output only, so the float64 run must be known to have succeeded: two
    // failed runs with empty output would compare equal.
    ASSERT_EQ(f.status, 0) << f.err;
    for (const char* file : {"b1.npy", "i1.npy", "u2.npy", "i8.npy"}) {
      SCOPED_TRACE(std::string(metric) + " " + file);
      EXPECT_EQ(run({"-m", metric, path(file)}).out, f.out);
    }
  }
  // A bool is true for any nonzero byte, as NumPy reads it: random bytes read
  // as the 0/1 float64 matrix of which of them are nonzero.
  std::mt19937 rng(26);
  std::vector<std::uint8_t> bytes(40 * 7);
  // About a third of the bytes are set to zero on purpose. The others keep the low eight bits of a
  // random number, which can be zero by chance too; that does no harm, as truth is worked out from
  // the stored bytes.
  for (std::uint8_t& b : bytes) b = rng() % 3 == 0 ? 0 : static_cast<std::uint8_t>(rng());
  std::vector<double> truth(bytes.size());
  for (std::size_t k = 0; k < bytes.size(); ++k) truth[k] = bytes[k] != 0;
  putNpy("raw-bool.npy", npy::Dtype::Bool, bytes, 40);
  putNpy("truth.npy", npy::Dtype::Float64, truth, 40);
  for (const char* metric : {"euclidean", "jaccard"}) {
    SCOPED_TRACE(metric);
    const Outcome t = run({"-m", metric, path("truth.npy")});
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(run({"-m", metric, path("raw-bool.npy")}).out, t.out);
  }
  // Counts past 2^31, and negative ones, are their values exactly.
  putNpy("big.npy", npy::Dtype::Int64, std::vector<std::int64_t>{-3, 5000000000, 7, -2}, 2);
  putNpy("bigf.npy", npy::Dtype::Float64, std::vector<double>{-3, 5000000000, 7, -2}, 2);
  // |-3 - 7| + |5000000000 + 2| = 10 + 5000000002. The second column fits no 32-bit integer, so a
  // narrowing anywhere on the way would change the sum.
  EXPECT_EQ(run({"-m", "cityblock", path("big.npy")}).out, "5000000012\n");
  EXPECT_EQ(run({"-m", "cityblock", path("bigf.npy")}).out, "5000000012\n");
}

TEST_F(CliInput, ScipyNamesAndConventionsMeanWhatTheyMeanThere) {
  const std::string data = put("data.csv", "1,2,3\n4,0,3\n1,1,2\n2,2,5\n");
  const std::string city = run({"-m", "cityblock", data}).out;
  // An empty reference would let the alias comparisons below pass on runs that print nothing.
  ASSERT_FALSE(city.empty());
  EXPECT_EQ(run({"-m", "manhattan", data}).out, city);
  EXPECT_EQ(run({"-m", "L1", data}).out, city);
  // The run without -m is the reference here, so this also holds the default metric to be the
  // Euclidean one.
  EXPECT_EQ(run({"-m", "l2", data}).out, run({data}).out);
  // --V takes SciPy's variances: the same bits as --scale of their roots.
  put("var.txt", "4\n2\n0.25\n");
  char roots[128];
  // Seventeen significant digits bring any double back to the same bits. That matters for sqrt(2),
  // which has no short decimal form; 2 and 0.5 would survive fewer digits. The order follows
  // var.txt, one line for each of the three columns.
  std::snprintf(roots, sizeof roots, "%.17g\n%.17g\n%.17g\n", 2.0, std::sqrt(2.0), 0.5);
  put("scale.txt", roots);
  const Outcome v = run({"-m", "seuclidean", "--V", path("var.txt"), data});
  ASSERT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out, run({"-m", "seuclidean", "--scale", path("scale.txt"), data}).out);
}

TEST_F(CliInput, FilesAsPandasAndSpreadsheetsWriteThemReadAsTheirMatrix) {
  const std::string expected = run({put("plain.csv", kPlain)}).out;
  ASSERT_EQ(expected, "5\n7.0710678118654755\n5\n");
  // Quoted fields, a quoted header of column numbers and gzip together; the table below takes the
  // same text uncompressed.
  putGzip("quoted.csv.gz", {"\"0\",\"1\"\n\"1\",\"2\"\n\"4\",\"6\"\n\"0\",\"9\"\n"});
  // Each text has to yield the three rows of kPlain. With the header ",0,1", --drop 1 has to mean
  // the first column, the index, and not the column headed 1, or the distances would change. The
  // header "a;b,c" holds a semicolon although its data lines are split by commas, so the delimiter
  // cannot be settled by that semicolon alone.
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> args;  // before the file
  } cases[] = {
      {"pandas' default header", "0,1\n1,2\n4,6\n0,9\n", {}},
      {"pandas' default header and index, the index dropped",
       ",0,1\n0,1,2\n1,4,6\n2,0,9\n",
       {"--drop", "1"}},
      {"pandas' default header given as such", "0,1\n1,2\n4,6\n0,9\n", {"--header"}},
      {"pandas' names are no names: columns count from 1",
       "0,1,2\n9,1,2\n9,4,6\n9,0,9\n",
       {"--columns", "2,3"}},
      {"every field quoted", "\"0\",\"1\"\n\"1\",\"2\"\n\"4\",\"6\"\n\"0\",\"9\"\n", {}},
      {"quoted names with a comma, a doubled quote and a line break",
       "\"weight, kg\",\"say \"\"hi\"\"\nagain\"\n1,2\n4,6\n0,9\n",
       {}},
      {"a name with doubled quotes chosen by name",
       "\"say \"\"hi\"\"\",x,b\n1,9,2\n4,9,6\n0,9,9\n",
       {"--columns", "say \"hi\",b"}},
      {"a quoted name holding a comma chosen by name",
       "\"weight, kg\",label,h\n1,x,2\n4,y,6\n0,z,9\n",
       {"--columns", "\"weight, kg\",h"}},
      {"quoted fields with blanks around and CRLF lines",
       "a , \"b\"\r\n 1 ,\"2\" \r\n\"4\", 6\r\n0,\"9\"\r\n",
       {}},
      {"semicolons without a header", "1;2\n4;6\n0;9\n", {}},
      {"semicolons and decimal commas", "a;b\n1,0;2\n4;6,00\n0;9\n", {"--decimal", ","}},
      {"tabs and decimal commas", "1\t2\n4\t6\n0,0\t9\n", {"--decimal", ","}},
      {"a pipe, as asked", "1|2\n4|6\n0|9\n", {"--delimiter", "|"}},
      {"a tab by name", "1\t2\n4\t6\n0\t9\n", {"--delimiter", "tab"}},
      {"a semicolon in a comma file's name", "a;b,c\n1,2\n4,6\n0,9\n", {}},
      {"quoted names between blanks", "\"x 1\"  \"y 2\"\n1 2\n4 6\n0 9\n", {}},
      {"a line break inside a quoted label left out",
       "a,note,b\n1,\"two\nlines\",2\n4,\"\",6\n0,x,9\n",
       {"--drop", "note"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    // The same case.csv is overwritten for every case, so each run must finish before the next
    // file is written. The path goes last, after the options.
    args.push_back(put("case.csv", c.bytes));
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, expected);
  }
  EXPECT_EQ(run({path("quoted.csv.gz")}).out, expected);
  // pandas' names read as data when told so: one more observation.
  const Outcome asData = run({"--no-header", put("p.csv", "0,1\n1,2\n4,6\n0,9\n")});
  EXPECT_EQ(std::count(asData.out.begin(), asData.out.end(), '\n'), 6) << asData.err;
}

TEST_F(CliInput, APandasFileWithItsDefaultHeaderGivesEveryPairOfItsRows) {
  // pd.DataFrame(X).to_csv(index=False) for 40 rows of 3 columns.
  std::string text = "0,1,2\n";
  // Row 5, for example, is "1.250000,5.5,10.0": 5 * 0.25, 5 % 7 with .5 added, and 65 % 11.
  // Multiples of a quarter lose nothing in the six decimals of std::to_string.
  for (int i = 0; i < 40; ++i)
    text += std::to_string(i * 0.25) + "," + std::to_string(i % 7) + ".5," +
            std::to_string((i * 13) % 11) + ".0\n";
  const std::string file = put("pandas.csv", text);
  const Outcome pairs = run({file});
  ASSERT_EQ(pairs.status, 0) << pairs.err;
  // 780 lines. Taking the header as an observation would give 41 * 40 / 2 = 820.
  EXPECT_EQ(std::count(pairs.out.begin(), pairs.out.end(), '\n'), 40 * 39 / 2);
  // --knn never names a row 40: the header is no observation.
  const Outcome knn = run({"--knn", "39", file});
  ASSERT_EQ(knn.status, 0) << knn.err;
  // Each of the 40 rows lists its 39 neighbours, 1560 lines in all. Asking for every neighbour
  // makes each row number turn up, so a surplus row could not stay hidden.
  EXPECT_EQ(std::count(knn.out.begin(), knn.out.end(), '\n'), 40 * 39);
  EXPECT_EQ(knn.out.find(" 40 "), std::string::npos);
  // A file of one value per variable may start with 0: its first line is data.
  put("weights.txt", "0\n1\n2\n");
  // The file has three columns and needs three weights. Were the leading 0 taken for a header,
  // only two would be left.
  const Outcome w = run({"-m", "cityblock", "-w", path("weights.txt"), file});
  EXPECT_EQ(w.status, 0) << w.err;
}

// Shortest round-trip text of random doubles, as every kind of text file
// writes them, reads as the same bits: the distances equal those of the
// values' .npy, byte for byte.
TEST_F(CliInput, RandomValuesReadAsTheSameBitsInEveryTextForm) {
  std::mt19937_64 rng(27);
  std::uniform_real_distribution<double> mantissa(-1, 1);
  std::uniform_int_distribution<int> exponent(-30, 30);
  const std::size_t rows = 60, cols = 5;
  std::vector<double> values(rows * cols);
  // The order in which the two arguments are drawn is up to the compiler, so the values may differ
  // between builds. The test does not depend on them, because the .npy and all text forms are made
  // from this one vector.
  for (double& v : values) v = std::ldexp(mantissa(rng), exponent(rng));
  // Both signs of zero are planted by hand, since the random draw would hardly produce them; -0.0
  // is written as "-0" and has to be accepted as a number.
  values[7] = 0;
  values[11] = -0.0;
  putNpy("x.npy", npy::Dtype::Float64, values, rows);
  const std::string expected = run({"-m", "sqeuclidean", path("x.npy")}).out;
  // 60 * 59 / 2 = 1770 lines, which shows the reference run complete before any text form is
  // measured against it.
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), rows * (rows - 1) / 2);

  // Each form: its header, how a number is written and what goes between fields.
  struct Form {
    const char* what;
    std::string header;
    bool quoted;
    char delimiter;
    bool decimalComma;
    const char* lineEnd;
    std::vector<std::string> args;
  } forms[] = {
      {"plain comma-separated", "", false, ',', false, "\n", {}},
      {"pandas' default header", "0,1,2,3,4\n", false, ',', false, "\n", {}},
      {"every field quoted", "\"0\",\"1\",\"2\",\"3\",\"4\"\n", true, ',', false, "\n", {}},
      {"semicolons and decimal commas", "a;b;c;d;e\n", false, ';', true, "\n", {"--decimal", ","}},
      {"quoted decimal commas between semicolons", "", true, ';', true, "\n", {"--decimal", ","}},
      {"tabs and CRLF", "\"a\"\t\"b\"\t\"c\"\t\"d\"\t\"e\"\r\n", false, '\t', false, "\r\n", {}},
      {"spaces", "", false, ' ', false, "\n", {}},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.what);
    std::string text = f.header;
    for (std::size_t i = 0; i < rows; ++i)
      for (std::size_t j = 0; j < cols; ++j) {
        char buf[40];
        // to_chars writes the shortest text that reads back as the same double and adds no
        // terminating NUL, so the string is built from the returned end. Such text takes at most
        // 24 characters, so the buffer is large enough.
        const auto end = std::to_chars(buf, buf + sizeof buf, values[i * cols + j]).ptr;
        std::string number(buf, end);
        // Only the decimal mark can be a point in this text, so 0.5 becomes 0,5 and an exponent
        // stays as it is.
        if (f.decimalComma) std::replace(number.begin(), number.end(), '.', ',');
        text += f.quoted ? "\"" + number + "\"" : number;
        // The last field of a row gets the line end in place of a delimiter: a trailing delimiter
        // would add an empty sixth field.
        text += j + 1 < cols ? std::string(1, f.delimiter) : std::string(f.lineEnd);
      }
    std::vector<std::string> args = f.args;
    args.insert(args.end(), {"-m", "sqeuclidean", put("x.txt", text)});
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, expected);
    // Of the forms in the table, only "every field quoted" meets this condition, so its text is
    // the one read again through gzip.
    if (f.quoted && !f.decimalComma) {
      putGzip("x.txt.gz", {text});
      EXPECT_EQ(run({"-m", "sqeuclidean", path("x.txt.gz")}).out, expected);
    }
  }
  // Decimal commas with --decimal , refused as the delimiter: a clear refusal.
  EXPECT_EQ(run({"--decimal", ",", "--delimiter", ",", path("x.npy")}).status, 2);
}

TEST_F(CliInput, MissingValuesReadAsNaNAndTheMetricsNaNRulesApply) {
  const double nan = std::nan("");
  // Row by row: (1, 2, 3, nan), (4, 6, nan, nan), (0, 9, 2, 1), (5, 5, nan, 1). Each text below
  // spells this matrix with its own marks for the four missing cells.
  const std::vector<double> values{1, 2, 3, nan, 4, 6, nan, nan, 0, 9, 2, 1, 5, 5, nan, 1};
  putNpy("x.npy", npy::Dtype::Float64, values, 4);
  for (const char* metric : {"euclidean", "cityblock", "jaccard", "hamming"}) {
    SCOPED_TRACE(metric);
    const std::string expected = run({"-m", metric, path("x.npy")}).out;
    // Makes sure a missing value reaches the result for this metric; otherwise the comparisons
    // would say nothing about how NaN is treated.
    ASSERT_NE(expected.find("nan"), std::string::npos);
    // In "?, -" the blank after the comma is not part of the second mark, as the data hold a bare
    // "-". In ".," the comma is followed by nothing, which lists the empty field as a mark beside
    // the point.
    const struct {
      const char* what;
      const char* bytes;
      std::vector<std::string> args;
    } cases[] = {
        {"the default list", "a,b,c,d\n1,2,3,\n4,6,NA,N/A\n0,9,2,1\n5,5,null,1\n", {}},
        {"NaN, nan and a quoted empty field", "1,2,3,NaN\n4,6,nan,\"\"\n0,9,2,1\n5,5,,1\n", {}},
        {"a list of one's own", "1,2,3,?\n4,6,-,-\n0,9,2,1\n5,5,?,1\n", {"--na", "?, -"}},
        {"an empty item in one's own list", "1,2,3,\n4,6,.,.\n0,9,2,1\n5,5,,1\n", {"--na", ".,"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"-m", metric, put("x.csv", c.bytes)});
      const Outcome o = run(args);
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.out, expected);
    }
  }
  // A first line of missing values only is data, not a header.
  const Outcome first = run({put("first.csv", "NA,\n1,2\n3,4\n")});
  // Three observations give three pairs: two with the row of missing values, then sqrt(4+4) for
  // the other two. Read as a header, the first line would leave a single pair.
  EXPECT_EQ(first.out, "nan\nnan\n2.8284271247461903\n") << first.err;
}

// One command line that must be turned down. bytes stays empty where the arguments name files
// written beforehand, and message is a part of the error text, not the whole of it.
struct Refusal {
  const char* what;
  std::vector<std::string> args;  // "@" is the file written from `bytes`
  std::string bytes;
  std::string message;
};

TEST_F(CliInput, RefusalsNameTheProblemWithInputBytesEscaped) {
  using namespace std::string_literals;
  put("pandas.csv", kPandas);
  const std::string ok = put("ok.csv", kPlain);
  const std::string npyFile =
      putNpy("ok.npy", npy::Dtype::Float64, std::vector<double>{1, 2, 3, 4}, 2);
  put("var-negative.txt", "1\n-1\n");
  put("var-zero.txt", "0\n1\n");
  putGzip("members.gz", {"1,2\n", "3,4\n"});
  const Refusal cases[] = {
      {"an unnamed index column", {path("pandas.csv")}, "", "column 1 has no name in the header"},
      {"a label column",
       {"--drop", "1", path("pandas.csv")},
       "",
       ":2:7: 'x' is not a number (column 4 'label'; leave it out with --drop, or read it as "
       "NaN with --na)"},
      {"no such column name",
       {"--columns", "a,c", path("pandas.csv")},
       "",
       "--columns 'c': no column of"},
      {"a name without a header", {"--columns", "a", ok}, "", "has no header of names"},
      {"a column past the end", {"--drop", "2-5", ok}, "", "columns are numbered 1 to 2"},
      {"an empty item", {"--columns", "1,,2", ok}, "", "an empty item"},
      {"columns of a .npy", {"--columns", "1", npyFile}, "", "apply to text input"},
      {"names as data", {"--no-header", "@"}, "a,b\n1,2\n", ":1:1: 'a' is not a number"},
      {"a line of NUL bytes",
       {"@"},
       std::string(64, '\0') + "\n1,2\n3,4\n",
       "a binary file, neither .npy nor delimited text"},
      {"other binary", {"@"}, "PK\x03\x04\0\0\x14\0"s, "a binary file"},
      {"corrupt gzip", {"@"}, "\x1f\x8b\x08\0garbage", "corrupt or truncated gzip data"},
      {"bytes after a gzip member that are not zero",
       {"@"},
       testing_process::slurp(path("members.gz")) + "\0\0junk"s,
       "corrupt or truncated gzip data"},
      {"an escape sequence", {"@"}, "1,2\n3,\x1b[2J\n", ":2:3: '\\x1b[2J' is not a number"},
      {"a carriage return", {"@"}, "1,2\n3,4\r5\n", "'4\\x0d5' is not a number"},
      {"invalid UTF-8", {"@"}, "1,2\n3,\xff\xfe\n", "'\\xff\\xfe' is not a number"},
      {"a long field",
       {"@"},
       "1,2\n3," + std::string(100, 'z') + "\n",
       "'" + std::string(40, 'z') + "...' is not a number"},
      {"parquet output", {ok, "-o", path("d.parquet")}, "", "does not write .parquet files"},
      {"hdf5 output", {ok, "-o", path("d.H5")}, "", "does not write .h5 files"},
      {"npz output", {ok, "-o", path("d.npz")}, "", "does not write .npz files"},
      {"a misspelt option", {"--metrc", "cosine", ok}, "", "'--metrc'; did you mean --metric?"},
      {"a misspelt metric", {"-m", "cosin", ok}, "", "'cosin'; did you mean cosine?"},
      {"a misspelt alias", {"-m", "Manhatan", ok}, "", "'Manhatan'; did you mean cityblock?"},
      {"a negative variance",
       {"-m", "seuclidean", "--V", path("var-negative.txt"), ok},
       "",
       "--V: seuclidean: variance 2 is -1"},
      {"a zero variance",
       {"-m", "seuclidean", "--V", path("var-zero.txt"), ok},
       "",
       "--V: seuclidean: variance 1 is 0"},
      {"variances without seuclidean",
       {"--V", path("var-negative.txt"), ok},
       "",
       "--V: euclidean takes no V"},
      {"variances and scales", {"-m", "seuclidean", "--V", ok, "--scale", ok, ok}, "", "excludes"},
      {"a quote that does not end",
       {"@"},
       "1,2\n\"3,4\n5,6\n",
       ":2:1: a quoted field that does not end"},
      {"text after a closing quote",
       {"@"},
       "1,2\n\"3\"x,4\n",
       ":2:4: 'x,4' after a closing quote (a quote inside a quoted field is written twice)"},
      {"a decimal comma unannounced: semicolons come before commas",
       {"@"},
       "1,5;2,5\n3,5;4,5\n",
       ":1:1: '1,5' is not a number (column 1; a decimal comma is read with --decimal ,)"},
      {"a decimal point under --decimal ,",
       {"--decimal", ",", "@"},
       "1;2\n3;4.5\n",
       ":2:3: '4.5' is not a number (column 2; with --decimal , the decimal mark is a comma)"},
      {"a missing value not listed",
       {"@"},
       "a,b\n1,2\n?,4\n",
       ":3:1: '?' is not a number (column 1 'a'; leave it out with --drop, or read it as NaN "
       "with --na)"},
      {"an empty field under --na ''", {"--na", "", "@"}, "1,2\n3,\n", ":2:3: empty field"},
      {"a delimiter of two characters", {"--delimiter", ";;", ok}, "", "--delimiter must be one"},
      {"a digit as delimiter", {"--delimiter", "1", ok}, "", "--delimiter must be one"},
      {"a quote as delimiter", {"--delimiter", "\"", ok}, "", "--delimiter must be one"},
      {"a decimal mark of neither kind", {"--decimal", ";", ok}, "", "--decimal must be . or ,"},
      {"a comma for both", {"--decimal", ",", "--delimiter", ",", ok}, "", "another --delimiter"},
      {"a quoted column name that does not end",
       {"--columns", "\"a", ok},
       "",
       "a quoted name that does not end"},
      {"names under pandas' default header",
       {"--columns", "x", "@"},
       "0,1\n1,2\n",
       "is pandas' default names 0, 1, ...: choose columns by number, from 1"},
      {"bzip2 output", {ok, "-o", path("d.csv.bz2")}, "", "does not write .bz2 files"},
      {"gzipped parquet output", {ok, "-o", path("d.parquet.gz")}, "", "does not write .parquet"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    // "@" is replaced only when its case is reached, so bad.txt holds this case's bytes during the
    // run.
    for (const std::string& a : c.args) args.push_back(a == "@" ? put("bad.txt", c.bytes) : a);
    const Outcome o = run(args);
    // Status 2 marks a refused request or input, apart from status 1, which the truncation test at
    // the end expects for a run that fails midway.
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    // The last character is left out, being the newline that ends the message. The cast to
    // unsigned char keeps bytes from 0x80 up from comparing as negative and so counting as control
    // bytes.
    EXPECT_TRUE(
        std::none_of(o.err.begin(), o.err.end() - 1,
                     [](char ch) { return (static_cast<unsigned char>(ch) < 0x20) || ch == 0x7f; }))
        << "a raw control byte in: " << o.err;
    EXPECT_EQ(o.out, "");
  }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer by a macro, Clang through __has_feature. That test stands in a
// nested #if because a preprocessor without __has_feature could not parse it as part of a longer
// condition.
#define PAIRDIST_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PAIRDIST_TEST_ASAN 1
#endif
#endif

TEST_F(CliInput, AnOutputLargerThanTheAddressSpaceStreamsThroughAPipe) {
#ifdef PAIRDIST_TEST_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  // 1.6 GB of distances under a 1 GB limit: only the data and a few blocks are
  // ever held, so the job runs; the byte count is the .npy header's plus 8 per pair.
  std::string rows;
  for (int i = 0; i < 20000; ++i) rows += std::to_string(i) + "," + std::to_string(i % 7) + "\n";
  put("tall.csv", rows);
  // The shell sets the limit, counted in units of 1024 bytes, on itself, and the command inherits
  // it. A pipeline's status is that of its last member, wc, so a command that fails midway shows
  // up in the byte count rather than in the status.
  const Outcome o = testing_process::runProgram(
      "/bin/sh",
      {"-c", "ulimit -v 1000000 && '" PAIRDIST_CLI_PATH "' -j 2 --format npy '" + path("tall.csv") +
                 "' | wc -c"},
      dir_);
  EXPECT_EQ(o.status, 0) << o.err;
  const unsigned long long pairs = 20000ull * 19999ull / 2;
  // 199990000 pairs make 128 + 1599920000 = 1599920128 bytes. std::stoull skips leading blanks and
  // stops at the newline, so the padding some versions of wc print does not matter.
  EXPECT_EQ(std::stoull(o.out), 128 + 8 * pairs) << o.err;
#endif
}

// A memory-mapped input that another process truncates while the command runs
// ends the run with one line and status 1, not SIGBUS: the old output kept, no
// temporary left. A FIFO given as --scale holds the command after the data are
// mapped and before they are read, while the input is cut to its header.
TEST_F(CliInput, AMappedInputCutShortDuringTheRunFailsWithStatusOne) {
  constexpr std::uint64_t kRows = 4000, kCols = 50;
  std::vector<double> values(kRows * kCols);
  std::mt19937_64 rng(5);
  // Eighths from 0 to 124.875, all exact in a double. With 4000 rows of 50 the file holds 1600000
  // bytes of data, many pages beyond the header that is left after the cut.
  for (double& v : values) v = static_cast<double>(rng() % 1000) / 8;
  const std::string data = putNpy("big.npy", npy::Dtype::Float64, values, kRows);
  const std::string old = put("out.npy", "old\n");
  ASSERT_EQ(mkfifo(path("scale").c_str(), 0600), 0);
  // A thread is needed because run returns only when the command ends, while the command waits on
  // the FIFO for its scales. The order inside is what the test rests on: open, then truncate, then
  // write, so the scales cannot arrive before the file has been cut.
  std::thread cutter([&] {
    // Opening the FIFO waits for the command to open it: the data are mapped.
    const int fd = ::open(path("scale").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::truncate(data.c_str(), 128), 0);
    std::string scales;
    for (std::uint64_t k = 0; k < kCols; ++k) scales += "1\n";
    // 50 lines of two bytes make 100 bytes, which fit in a pipe at once, so a single write is
    // expected to take them all.
    EXPECT_EQ(::write(fd, scales.data(), scales.size()), static_cast<ssize_t>(scales.size()));
    ::close(fd);
  });
  const Outcome o = run({"-m", "seuclidean", "--scale", path("scale"), data, "-o", old});
  // The thread refers to data and the fixture by reference, so it has to end before they go out of
  // scope.
  cutter.join();
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.err, "pairdist: " + data +
                       ": the file was cut short while it was read (truncated by another "
                       "process?)\n");
  // The output path already held this text before the run; a failed run must leave it untouched,
  // neither emptied nor partly written.
  EXPECT_EQ(testing_process::slurp(old), "old\n");
  std::vector<std::string> left;
  // Files whose names begin with "std" are passed over. What remains must be just the input, the
  // kept output and the FIFO, so a temporary output left behind would fail the comparison. The
  // names are sorted because a directory is listed in no fixed order.
  for (const auto& e : std::filesystem::directory_iterator(dir_.dir()))
    if (e.path().filename().string().rfind("std", 0) != 0) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"big.npy", "out.npy", "scale"}));
}

}  // namespace
