// The command's streamed output against the whole-buffer output built here from
// the library's pdist: the same bytes for every format, both precisions,
// several thread counts, condensed and square, on jobs of one and many blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "npy.h"
#include "npy_values.h"
#include "pairdist/pairdist.h"
#include "process.h"
#include "reference.h"

namespace {

using testing_npy::arrayOf;
using testing_process::Outcome;
using testing_process::slurp;

// The whole vector in memory, then written value after value.
template <class T>
std::string wholeText(const std::vector<T>& condensed, std::size_t nobs, bool square,
                      char separator) {
  std::string s;
  // 64 characters hold the shortest round-trip form of a float or a double (at most 24 for a
  // double, as in -2.2250738585072014e-308), so to_chars cannot run out of room and its error code
  // is not looked at. It writes no terminator; ptr, one past the last character, bounds the
  // append.
  char buf[64];
  auto number = [&](T v) { s.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr); };
  if (!square) {
    for (T v : condensed) {
      number(v);
      s += '\n';
    }
    return s;
  }
  const std::vector<T> full = pairdist::squareform(std::span<const T>(condensed), nobs);
  for (std::size_t i = 0; i < nobs; ++i) {
    for (std::size_t j = 0; j < nobs; ++j) {
      // The separator goes before every column but the first, so a row ends in its newline with no
      // separator trailing.
      if (j) s += separator;
      number(full[i * nobs + j]);
    }
    s += '\n';
  }
  return s;
}

// The expected .npy bytes, header included: a 1-D array of the condensed values, or the nobs x
// nobs matrix in C order. The comparison covers the header too, so the command's must match
// npy::encode's byte for byte.
template <class T>
std::string wholeNpy(const std::vector<T>& condensed, std::size_t nobs, bool square) {
  if (!square) return npy::encode(arrayOf(condensed, {condensed.size()}, false));
  return npy::encode(
      arrayOf(pairdist::squareform(std::span<const T>(condensed), nobs), {nobs, nobs}, false));
}

// The data is nobs rows of nvars values, and the condensed output has nobs * (nobs - 1) / 2
// distances: 36 for 9 observations, 244650 for 700.
struct Job {
  const char* name;
  std::size_t nobs;
  std::size_t nvars;
  pairdist::Metric metric;
};

// One block and many (the medium jobs cut into dozens of blocks on 3 or more threads).
const Job kJobs[] = {
    {"small euclidean", 9, 3, pairdist::Metric::Euclidean},
    {"medium chebychev", 700, 5, pairdist::Metric::Chebychev},
    {"medium cosine", 500, 17, pairdist::Metric::Cosine},
};

// One way of asking for output, with what is needed to build its expected bytes. npyOut selects
// wholeNpy over wholeText; separator matters only for square text, since condensed text puts one
// value on a line and .npy has none.
struct Form {
  const char* name;
  std::vector<std::string> args;  // "@" is the output file's path
  const char* outputName;         // "": standard output
  bool square;
  bool npyOut;
  char separator;
};

// The format follows the output file's extension unless --format is given, which wins over it:
// out.csv expects commas with no --format, while out.txt with --format npy expects .npy bytes.
// Standard output without --format is text separated by spaces.
const Form kForms[] = {
    {"condensed text", {}, "", false, false, ' '},
    {"square text", {"--square"}, "", true, false, ' '},
    {"square csv file", {"--square", "-o", "@"}, "out.csv", true, false, ','},
    {"square tsv by --format", {"--square", "--format", "tsv"}, "", true, false, '\t'},
    {"condensed npy file", {"-o", "@"}, "out.npy", false, true, ' '},
    {"condensed npy to standard output", {"--format", "npy"}, "", false, true, ' '},
    {"square npy file", {"--square", "-o", "@"}, "out.npy", true, true, ' '},
    {"npy named .txt by --format",
     {"--square", "--format", "npy", "-o", "@"},
     "out.txt",
     true,
     true,
     ' '},
};

// Random data with specials; NaN only for the NaN-guarded metrics, since a
// NaN that arithmetic makes prints as nan or -nan as its sign comes out, which
// the library leaves to the code path (and so to the split into pieces).
template <class T>
std::vector<T> dataFor(pairdist::Metric metric, std::size_t count, std::uint32_t seed) {
  std::vector<T> x = reference::randomData<T>(count, seed, 0.05);
  const bool guarded = metric == pairdist::Metric::Chebychev ||
                       metric == pairdist::Metric::Hamming || metric == pairdist::Metric::Jaccard;
  // v != v holds only for a NaN. Each one becomes a negative zero, so the other specials stay and
  // the count does not change.
  if (!guarded)
    for (T& v : x)
      if (v != v) v = -T{0};
  return x;
}

// The expected bytes are computed in process from the library once per form, then compared with a
// run of the command at each thread count, so a difference between thread counts shows up as a
// difference from the same string.
template <class T>
void expectStreamedBytesEqualWholeOutput() {
  testing_process::TempDir dir("pairdist-stream-");
  for (const Job& job : kJobs) {
    // The seed is the job's nobs, so each job has data of its own that is the same in every run.
    const auto x =
        dataFor<T>(job.metric, job.nobs * job.nvars, static_cast<std::uint32_t>(job.nobs));
    const std::string input = dir.path("in.npy");
    // Each job overwrites the same in.npy. The array's dtype is T's, and no --precision is passed
    // below, so the input file alone decides the precision of the command's output.
    npy::write(input, arrayOf(x, {job.nobs, job.nvars}, false));
    const std::vector<T> condensed =
        pairdist::pdist(std::span<const T>(x), job.nobs, job.nvars, job.metric);
    for (const Form& form : kForms) {
      const std::string expected =
          form.npyOut ? wholeNpy(condensed, job.nobs, form.square)
                      : wholeText(condensed, job.nobs, form.square, form.separator);
      for (const char* threads : {"1", "3", "8"}) {
        SCOPED_TRACE(std::string(job.name) + ", " + form.name + ", -j " + threads);
        std::vector<std::string> args{"-m", pairdist::metricName(job.metric), "-j", threads};
        // A form for standard output has no "@" among its arguments, so this path is then never
        // passed on.
        const std::string output = dir.path(form.outputName);
        for (const std::string& a : form.args) args.push_back(a == "@" ? output : a);
        args.push_back(input);
        const Outcome o = testing_process::runProgram(PAIRDIST_CLI_PATH, args, dir);
        // A failed ASSERT returns from this function, so one bad exit status also skips the
        // remaining forms and jobs of this precision.
        ASSERT_EQ(o.status, 0) << o.err;
        const std::string got = *form.outputName ? slurp(output) : o.out;
        EXPECT_EQ(got.size(), expected.size());
        // A plain bool keeps a failure short: EXPECT_EQ on the strings would print both, and the
        // square of 700 observations has 490000 values. The size check above still tells a cut or
        // overlong output from one with wrong bytes.
        EXPECT_TRUE(got == expected) << "the bytes differ";
      }
    }
  }
}

TEST(CliStream, StreamedOutputIsTheWholeBufferOutputDouble) {
  expectStreamedBytesEqualWholeOutput<double>();
}
TEST(CliStream, StreamedOutputIsTheWholeBufferOutputSingle) {
  expectStreamedBytesEqualWholeOutput<float>();
}

// C-order native files are mapped (found by extension or by magic); others are
// copied: every one gives the same output, and a short file the same refusal.
TEST(CliStream, NpyInputReadInPlaceOrCopiedGivesTheSameOutput) {
  testing_process::TempDir dir("pairdist-stream-");
  const std::size_t nobs = 40, nvars = 3;
  const auto x = dataFor<double>(pairdist::Metric::Cityblock, nobs * nvars, 4);
  std::vector<double> xt(x.size());
  // The transpose, for the Fortran file: variable v of observation i moves from i * 3 + v to v *
  // 40 + i, so observation 1's variable 2 goes from 5 to 81. Encoded with fortranOrder set, it
  // describes the same 40 x 3 matrix.
  for (std::size_t i = 0; i < nobs; ++i)
    for (std::size_t v = 0; v < nvars; ++v) xt[v * nobs + i] = x[i * nvars + v];
  const std::string c = npy::encode(arrayOf(x, {nobs, nvars}, false));
  std::string big = c;  // the same values stored big-endian
  // Both descriptors are 5 characters long, so the header keeps its length and the data its
  // offset.
  big.replace(big.find("'<f8'"), 5, "'>f8'");
  // The data is the file's tail, 120 values of 8 bytes, so its start is found by counting 960
  // bytes back from the end without parsing the header.
  const std::size_t data = big.size() - x.size() * 8;
  for (std::size_t k = 0; k < x.size(); ++k)
    std::reverse(big.begin() + static_cast<std::ptrdiff_t>(data + 8 * k),
                 big.begin() + static_cast<std::ptrdiff_t>(data + 8 * k + 8));
  // The second file holds the same bytes as the first under a name without the .npy extension, so
  // only its content can identify it.
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {{"c.npy", c},
               {"c-by-magic.dat", c},
               {"fortran.npy", npy::encode(arrayOf(xt, {nobs, nvars}, true))},
               {"big-endian.npy", big}};
  const std::string expected = wholeText(
      pairdist::pdist(std::span<const double>(x), nobs, nvars, pairdist::Metric::Cityblock), nobs,
      false, ' ');
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command opens it.
    std::ofstream(dir.path(f.name), std::ios::binary) << f.bytes;
    const Outcome o =
        testing_process::runProgram(PAIRDIST_CLI_PATH, {"-m", "cityblock", dir.path(f.name)}, dir);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.out == expected);
  }
  // One byte short: the header's 40 x 3 shape needs 960 bytes of data and 959 are there.
  std::ofstream(dir.path("short.npy"), std::ios::binary) << c.substr(0, c.size() - 1);
  const Outcome o = testing_process::runProgram(PAIRDIST_CLI_PATH, {dir.path("short.npy")}, dir);
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("data size mismatch"), std::string::npos) << o.err;
}

// The cross matrix: element (i, j) is pair (i, nA + j) of the two sets stacked.
template <class T>
std::vector<T> crossOf(const std::vector<T>& a, std::size_t nA, const std::vector<T>& b,
                       std::size_t nB, std::size_t nvars, pairdist::Metric metric) {
  // Rows are stored one after another, so appending b's values puts its rows at nA, nA + 1 and so
  // on. This holds because both sets have nvars columns.
  std::vector<T> stacked(a);
  stacked.insert(stacked.end(), b.begin(), b.end());
  const std::size_t n = nA + nB;
  const std::vector<T> whole = pairdist::pdist(std::span<const T>(stacked), n, nvars, metric);
  std::vector<T> cross;
  for (std::size_t i = 0; i < nA; ++i)
    for (std::size_t j = 0; j < nB; ++j)
      cross.push_back(whole[pairdist::condensedIndex(n, i, nA + j)]);
  return cross;
}

template <class T>
std::string crossText(const std::vector<T>& cross, std::size_t nB, char separator) {
  std::string s;
  char buf[64];
  for (std::size_t k = 0; k < cross.size(); ++k) {
    // k % nB is the column: nonzero means a value precedes this one on the line, and nB - 1 ends
    // the line.
    if (k % nB) s += separator;
    s.append(buf, std::to_chars(buf, buf + sizeof buf, cross[k]).ptr);
    if (k % nB == nB - 1) s += '\n';
  }
  return s;
}

// Two inputs: every form, several thread counts, and the precision single only
// when both inputs are single or when asked.
TEST(CliStream, TwoInputsGiveTheCrossMatrixOfTheStackedPairs) {
  testing_process::TempDir dir("pairdist-stream-");
  const std::size_t nA = 300, nB = 170, nvars = 6;
  const auto a = reference::randomData<double>(nA * nvars, 31, 0.05);
  const auto b = reference::randomData<double>(nB * nvars, 32, 0.05);
  // Narrowed copies of the same data, so the single results differ from the double ones through
  // rounding alone.
  const std::vector<float> af(a.begin(), a.end()), bf(b.begin(), b.end());
  npy::write(dir.path("a.npy"), arrayOf(a, {nA, nvars}, false));
  npy::write(dir.path("b.npy"), arrayOf(b, {nB, nvars}, false));
  npy::write(dir.path("af.npy"), arrayOf(af, {nA, nvars}, false));
  npy::write(dir.path("bf.npy"), arrayOf(bf, {nB, nvars}, false));
  // Jaccard is one of the NaN-guarded metrics named at dataFor, so the random data is used as it
  // comes, with no NaN replaced.
  const auto metric = pairdist::Metric::Jaccard;
  const std::vector<double> cross = crossOf(a, nA, b, nB, nvars, metric);
  const std::vector<float> crossF = crossOf(af, nA, bf, nB, nvars, metric);
  // Two expectations depend on where rounding happens. With one single input, the narrowed values
  // are widened again and the distances taken in double, so the text is not that of cross. With
  // --precision single, crossF is expected from the double files, so the inputs are narrowed
  // before the distances are computed, not the results after.
  const struct {
    const char* name;
    std::vector<std::string> args;  // "@" is the output file, "%name" an input
    const char* outputName;
    std::string expected;
  } cases[] = {
      {"text", {"%a.npy", "%b.npy"}, "", crossText(cross, nB, ' ')},
      {"csv file", {"%a.npy", "%b.npy", "-o", "@"}, "x.csv", crossText(cross, nB, ',')},
      {"tsv by --format", {"--format", "tsv", "%a.npy", "%b.npy"}, "", crossText(cross, nB, '\t')},
      {"npy file",
       {"%a.npy", "%b.npy", "-o", "@"},
       "x.npy",
       npy::encode(arrayOf(cross, {nA, nB}, false))},
      {"npy, both single",
       {"--format", "npy", "%af.npy", "%bf.npy"},
       "",
       npy::encode(arrayOf(crossF, {nA, nB}, false))},
      {"one single input: double",
       {"%af.npy", "%b.npy"},
       "",
       crossText(crossOf(std::vector<double>(af.begin(), af.end()), nA, b, nB, nvars, metric), nB,
                 ' ')},
      {"single when asked",
       {"--precision", "single", "%a.npy", "%b.npy"},
       "",
       crossText(crossF, nB, ' ')},
  };
  for (const auto& c : cases) {
    for (const char* threads : {"1", "3", "8"}) {
      SCOPED_TRACE(std::string(c.name) + ", -j " + threads);
      std::vector<std::string> args{"-m", "jaccard", "-j", threads};
      for (const std::string& arg : c.args)
        args.push_back(arg == "@"      ? dir.path(c.outputName)
                       : arg[0] == '%' ? dir.path(arg.substr(1))
                                       : arg);
      const Outcome o = testing_process::runProgram(PAIRDIST_CLI_PATH, args, dir);
      ASSERT_EQ(o.status, 0) << o.err;
      const std::string got = *c.outputName ? slurp(dir.path(c.outputName)) : o.out;
      EXPECT_EQ(got.size(), c.expected.size());
      EXPECT_TRUE(got == c.expected) << "the bytes differ";
    }
  }
}

TEST(CliStream, TwoInputsThatDisagreeAreRefused) {
  testing_process::TempDir dir("pairdist-stream-");
  std::ofstream(dir.path("two.csv")) << "1,2\n3,4\n";
  std::ofstream(dir.path("three.csv")) << "1,2,3\n";
  // Each case has one fault: the second passes the same file twice, so the variable counts agree
  // and only --square is left to refuse. Standard input has data in every case, so the "-" pair is
  // not refused for want of it.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{dir.path("two.csv"), dir.path("three.csv")},
       dir.path("two.csv") + " has 2 variables but " + dir.path("three.csv") + " has 3"},
      {{"--square", dir.path("two.csv"), dir.path("two.csv")}, "--square applies only to one"},
      {{"-", "-"}, "only one input can be standard input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome o =
        testing_process::runProgram(PAIRDIST_CLI_PATH, c.args, dir, {.input = "1 2\n"});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
}

// A stream that fails part way (the file size limit, so the writes fail after
// the first blocks went out) leaves an existing file as it was and nothing
// beside it, whatever the form.
TEST(CliStream, AStreamThatFailsPartWayLeavesTheFileAsItWas) {
  testing_process::TempDir dir("pairdist-stream-");
  // The limit below is 100 blocks, 51200 bytes at 512 a block. Every form is well past it: the
  // condensed .npy of 79800 distances alone needs 638400 bytes, while the input being read is
  // under 13 KB.
  const std::size_t nobs = 400, nvars = 4;
  npy::write(dir.path("in.npy"),
             arrayOf(reference::randomData<double>(nobs * nvars, 6), {nobs, nvars}, false));
  const struct {
    // Shell text, not an argument list: an empty string adds no argument, and the path for the
    // second input carries its own quotes.
    const char* name;
    std::string args;
  } cases[] = {{"condensed text", ""},
               {"square text", "--square"},
               {"condensed npy", "--format npy"},
               {"square npy", "--square --format npy"},
               {"two inputs", "'" + dir.path("in.npy") + "'"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir.path("out.txt")) << "old\n";
    // ulimit is a shell builtin whose limit the command inherits. exec puts the command in the
    // shell's place, so the status seen is its own, whether it exits with an error or is killed by
    // the signal for the limit.
    const Outcome o = testing_process::runProgram(
        "/bin/sh",
        {"-c", "ulimit -f 100 && exec '" PAIRDIST_CLI_PATH "' -j 3 '" + dir.path("in.npy") + "' " +
                   c.args + " -o '" + dir.path("out.txt") + "'"},
        dir);
    EXPECT_NE(o.status, 0) << o.err;
    EXPECT_EQ(slurp(dir.path("out.txt")), "old\n");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.dir()))
      left.push_back(e.path().filename().string());
    // The directory is listed in no particular order, so the names are sorted before comparison. A
    // temporary file left behind would appear as an extra name.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"in.npy", "out.txt"}));
  }
}

TEST(CliStream, BadFormatIsRefused) {
  testing_process::TempDir dir("pairdist-stream-");
  // The input is two valid points, so the format is the only thing to refuse.
  const Outcome o = testing_process::runProgram(PAIRDIST_CLI_PATH, {"--format", "xml", "-"}, dir,
                                                {.input = "1 2\n3 4\n"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("--format must be text, csv, tsv or npy, not 'xml'"), std::string::npos)
      << o.err;
  EXPECT_EQ(o.out, "");
}

}  // namespace
