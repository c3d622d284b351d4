// zucall as its users run it: a separate process given .npy files written here,
// its exit status, standard output and standard error, and the .npy it writes.
// zucall itself fails (exit 1) if the host still holds anything afterwards, so
// every status checked here also proves the call released everything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "npy.h"
#include "npy_values.h"
#include "process.h"
#include "zu_host.h"

namespace {

namespace fs = std::filesystem;

using testing_npy::arrayOf;
using testing_npy::valuesOf;
using testing_process::Outcome;
using testing_process::slurp;

// GoogleTest builds a new fixture object for each test, so each test gets its own dir_ and can
// reuse names such as c.npy and out.npy without meeting another test's files.
class ZucallTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path(name); }

  /// Runs zucall with the arguments; standard output and error go to files.
  Outcome zucall(const std::vector<std::string>& args, bool leakCheck = true) const {
    // The test that makes a module drop an array on purpose passes false here, because that
    // leftover array is the very thing it wants reported through the exit status.
    testing_process::RunOptions options;
    options.leakCheck = leakCheck;
    return testing_process::runProgram(ZUCALL_PATH, args, dir_, options);
  }

  // The values are laid down in file order, so the caller must order them to suit the shape and
  // the fortran flag, and their count must equal the product of the shape: {4, 3} goes with 12
  // values. The full path is returned so that it can be used directly as an argument.
  template <class T>
  std::string writeNpy(const std::string& name, std::vector<std::uint64_t> shape, bool fortran,
                       const std::vector<T>& values) const {
    npy::write(path(name), arrayOf(values, std::move(shape), fortran));
    return path(name);
  }

  // It must stay usable from const methods, since both path and zucall read it; it is also handed
  // to the process runner along with every command.
  testing_process::TempDir dir_{"zucall_test_"};
};

// Four observations of three variables, with distances worked by hand.
const std::vector<std::vector<double>> kObservations{{0, 0, 0}, {1, 2, 2}, {2, 4, 4}, {0, 0, 5}};
// (0,1) (0,2) (0,3) (1,2) (1,3) (2,3)
const std::vector<double> kEuclidean{3, 6, 5, 3, std::sqrt(14.0), std::sqrt(21.0)};

/// The observations as a C-order (nobs, nvars) array: each observation a row.
template <class T>
std::vector<T> observationRows() {
  // The flat result is 0 0 0, 1 2 2, 2 4 4, 0 0 5. Each run of three is one observation, which is
  // also one column of the 3 x 4 matrix the host builds from it.
  std::vector<T> v;
  for (const auto& o : kObservations)
    for (double x : o) v.push_back(static_cast<T>(x));
  return v;
}

TEST_F(ZucallTest, EuclideanOfEveryFileLayoutMatchesTheHandValues) {
  // Shape (4, 3) in C order becomes 3 rows by 4 columns in the host, and so does (3, 4) in Fortran
  // order, so both files must give the same distances.
  const std::string cOrder = writeNpy("c.npy", {4, 3}, false, observationRows<double>());
  // A Fortran-order (nvars, nobs) array holds element (v, j) at v + j * nvars:
  // the same bytes as the C-order (nobs, nvars) one.
  const std::string fOrder = writeNpy("f.npy", {3, 4}, true, observationRows<double>());
  // Both passes write the same out.npy, so the first creates the file and the second replaces an
  // existing one.
  for (const std::string& data : {cOrder, fOrder}) {
    SCOPED_TRACE(data);
    const Outcome r = zucall({"-o", path("out.npy"), PAIRDIST_MODULE_PATH, data, "str:euclidean"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const npy::Array out = npy::read(path("out.npy"));
    EXPECT_EQ(out.dtype, npy::Dtype::Float64);
    EXPECT_TRUE(out.fortranOrder);
    // Four observations make 4 * 3 / 2 = 6 pairs, held as one row.
    EXPECT_EQ(out.shape, (std::vector<std::uint64_t>{1, 6}));
    // Exact comparison works here because the squared sums are small integers: pair (1,3) has
    // differences 1, 2 and -3, so 1 + 4 + 9 = 14 under the root.
    EXPECT_EQ(valuesOf<double>(out), kEuclidean);
  }
}

TEST_F(ZucallTest, SingleDataGivesASingleOutput) {
  // The same numbers are stored as float32, which the host turns into a single array; the metric
  // name is also shortened to "euc", so this covers the abbreviation too.
  const std::string data = writeNpy("s.npy", {4, 3}, false, observationRows<float>());
  const Outcome r = zucall({"-o", path("out.npy"), PAIRDIST_MODULE_PATH, data, "str:euc"});
  ASSERT_EQ(r.status, 0) << r.err;
  const npy::Array out = npy::read(path("out.npy"));
  EXPECT_EQ(out.dtype, npy::Dtype::Float32);
  std::vector<float> expected;
  // The expected values are the double results rounded to float and then compared exactly, so a
  // result one float step away from sqrt(14) would fail.
  for (double d : kEuclidean) expected.push_back(static_cast<float>(d));
  EXPECT_EQ(valuesOf<float>(out), expected);
}

TEST_F(ZucallTest, AOneDimensionalFileIsOneRowOfObservations) {
  // Shape (3,) becomes 1 row by 3 columns, that is three observations of one variable. The
  // city-block distances are |0-3| = 3, |0-7| = 7 and |3-7| = 4. Read as one column instead, it
  // would be a single observation with no pairs.
  const std::string data = writeNpy("v.npy", {3}, false, std::vector<double>{0, 3, 7});
  const Outcome r = zucall({"-o", path("out.npy"), PAIRDIST_MODULE_PATH, data, "str:cit"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(valuesOf<double>(npy::read(path("out.npy"))), (std::vector<double>{3, 7, 4}));
}

TEST_F(ZucallTest, WithoutAnOutputFileTheValuesArePrintedAndReadBackExactly) {
  const std::string data = writeNpy("c.npy", {4, 3}, false, observationRows<double>());
  const Outcome r = zucall({PAIRDIST_MODULE_PATH, data, "str:euc"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  // The two header lines have to be consumed first, because the loop below treats every remaining
  // line as a number.
  std::getline(lines, line);
  EXPECT_EQ(line, "class double");
  std::getline(lines, line);
  EXPECT_EQ(line, "shape 1 6");
  std::vector<double> printed;
  while (std::getline(lines, line)) printed.push_back(std::strtod(line.c_str(), nullptr));
  // The values are printed in shortest round-trip form, so strtod gives back the same doubles and
  // no tolerance is needed. Comparing whole vectors also checks that exactly six lines followed
  // the header.
  EXPECT_EQ(printed, kEuclidean);
}

TEST_F(ZucallTest, LiteralInputsReachTheModuleWithTheirClasses) {
  const std::string data = writeNpy("c.npy", {4, 3}, false, observationRows<double>());
  const std::string out = path("out.npy");
  // A Minkowski exponent of any class reads as the same double.
  std::vector<double> reference;
  // Each literal goes through a different branch of the number parser and reaches the module with
  // a different element type, yet stands for the same exponent.
  for (const char* exponent : {"num:double:3", "num:int8:3", "num:uint64:3", "num:single:3"}) {
    SCOPED_TRACE(exponent);
    const Outcome r = zucall({"-o", out, PAIRDIST_MODULE_PATH, data, "str:min", exponent});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> got = valuesOf<double>(npy::read(out));
    // The first pass, with the double exponent, sets the reference and so compares it with itself;
    // the real checks are the three passes after it.
    if (reference.empty()) reference = got;
    EXPECT_EQ(got, reference);
  }
  // An empty third input of the other class is ignored.
  const Outcome e = zucall({"-o", out, PAIRDIST_MODULE_PATH, data, "str:euc", "empty:single"});
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(valuesOf<double>(npy::read(out)), kEuclidean);
}

TEST_F(ZucallTest, NoOutputRequestedStillWritesTheFirstSlot) {
  const std::string data = writeNpy("c.npy", {4, 3}, false, observationRows<double>());
  // The module is told that zero outputs are wanted, but the host still passes one slot, so the
  // distances must arrive there and be written.
  const Outcome r =
      zucall({"--nout", "0", "-o", path("out.npy"), PAIRDIST_MODULE_PATH, data, "str:euc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(valuesOf<double>(npy::read(path("out.npy"))), kEuclidean);
}

TEST_F(ZucallTest, ARaisedErrorIsOneLineAndExitThreeAndLeavesTheOutputFileAlone) {
  const std::string data = writeNpy("c.npy", {4, 3}, false, observationRows<double>());
  const std::string out = path("out.npy");
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // zucall starts.
  std::ofstream(out) << "keep me";
  const Outcome r = zucall({"-o", out, PAIRDIST_MODULE_PATH, data});
  EXPECT_EQ(r.status, 3);
  // The whole of standard error is compared, so the identifier, the text, the single newline and
  // the absence of anything else are checked together.
  EXPECT_EQ(r.err, std::string("error: kavio:veltrin:TooFewInputs: ") +
                       kavio::veltrin::TooFewInputs().text() + "\n");
  EXPECT_EQ(r.out, "");
  // The error leaves the call before any output is written or committed, so the earlier contents
  // must survive although the path had already been accepted.
  EXPECT_EQ(slurp(out), "keep me");
}

TEST_F(ZucallTest, EachRaisedErrorNamesItsIdentifier) {
  const std::string data = writeNpy("c.npy", {4, 3}, false, observationRows<double>());
  // Each row makes one thing wrong in a call that is otherwise acceptable: two outputs requested,
  // an object or an int32 as data, or a third input of class single beside double data.
  const struct {
    std::vector<std::string> args;
    std::string identifier;
  } rows[] = {
      {{"--nout", "2", PAIRDIST_MODULE_PATH, data, "str:euc"}, "TooManyOutputs"},
      {{PAIRDIST_MODULE_PATH, "obj", "str:euc"}, "BadInputType"},
      {{PAIRDIST_MODULE_PATH, "num:int32:1", "str:euc"}, "BadInputType"},
      {{PAIRDIST_MODULE_PATH, data, "str:euc", "num:single:1"}, "MixedInputTypes"},
      {{PAIRDIST_MODULE_PATH, data, "str:euc", "obj:single"}, "MixedInputTypes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.identifier);
    const Outcome r = zucall(row.args);
    EXPECT_EQ(r.status, 3);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that does not scan the rest of the text.
    EXPECT_EQ(r.err.rfind("error: kavio:veltrin:" + row.identifier + ": ", 0), 0u) << r.err;
    // The first newline must be the last character. With empty output both sides would wrap to the
    // same huge value and agree, so the prefix check above is what rejects that case.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
  }
}

TEST_F(ZucallTest, UsageErrorsAndUnreadableFilesExitTwo) {
  const std::string data = writeNpy("c.npy", {4, 3}, false, observationRows<double>());
  npy::Array cube;
  cube.shape = {2, 2, 2};
  // Eight elements of 8 bytes match the 2 x 2 x 2 shape, so the file itself is well formed and is
  // refused for its number of dimensions.
  cube.data.resize(8 * 8);
  npy::write(path("cube.npy"), cube);
  std::ofstream(path("text.npy")) << "not an npy file";
  // The rows fail at different stages: some while the options are parsed, some when the output
  // path is checked, some when the module is loaded and some when an input is built. All of them
  // must end in the same status and message prefix.
  const struct {
    const char* label;
    std::vector<std::string> args;
  } rows[] = {
      {"missing module", {path("no_such_module.so"), data, "str:euc"}},
      {"module is no library", {data, data, "str:euc"}},
      {"missing data file", {PAIRDIST_MODULE_PATH, path("missing.npy"), "str:euc"}},
      {"not an npy file", {PAIRDIST_MODULE_PATH, path("text.npy"), "str:euc"}},
      {"three dimensions", {PAIRDIST_MODULE_PATH, path("cube.npy"), "str:euc"}},
      {"value not a number", {PAIRDIST_MODULE_PATH, data, "str:min", "num:double:abc"}},
      {"value out of range", {PAIRDIST_MODULE_PATH, data, "str:min", "num:int8:300"}},
      {"negative unsigned", {PAIRDIST_MODULE_PATH, data, "str:min", "num:uint8:-1"}},
      {"unknown class", {PAIRDIST_MODULE_PATH, data, "str:euc", "empty:float"}},
      {"char scalar", {PAIRDIST_MODULE_PATH, data, "str:euc", "num:char:1"}},
      {"num without value", {PAIRDIST_MODULE_PATH, data, "str:euc", "num:double"}},
      {"no module", {}},
      {"bad count", {"--nout", "x", PAIRDIST_MODULE_PATH, data, "str:euc"}},
      {"negative count", {"--nout", "-1", PAIRDIST_MODULE_PATH, data, "str:euc"}},
      {"count without value", {PAIRDIST_MODULE_PATH, data, "str:euc", "--nout"}},
      {"unknown option", {"--frobnicate", PAIRDIST_MODULE_PATH, data, "str:euc"}},
      {"unwritable output",
       {"-o", path("no/such/dir/out.npy"), PAIRDIST_MODULE_PATH, data, "str:euc"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const Outcome r = zucall(row.args);
    EXPECT_EQ(r.status, 2);
    // Only the prefix is compared, because errors found while parsing the command line add a
    // second line pointing to --help.
    EXPECT_EQ(r.err.rfind("zucall: ", 0), 0u) << r.err;
    // Standard output must stay empty even though no -o is given in most rows, so no header may be
    // printed before the inputs have been accepted.
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(ZucallTest, OutputsGoThroughTheSafeWriter) {
  const std::string data = writeNpy("c.npy", {4, 3}, false, observationRows<double>());
  const std::vector<std::string> call{PAIRDIST_MODULE_PATH, data, "str:euclidean"};
  // The option goes in front of the fixed module and arguments, so each case below differs only in
  // where the output goes.
  const auto withOutput = [&](const std::string& out) {
    std::vector<std::string> args{"-o", out};
    args.insert(args.end(), call.begin(), call.end());
    return zucall(args);
  };
  // A symlink's target is replaced, keeping its mode; the link stays.
  std::ofstream(path("real.npy")) << "old";
  // Owner-only access differs from what a newly created file gets under the usual umask, so a
  // replacement that lost the old mode would show up below.
  chmod(path("real.npy").c_str(), 0600);
  // The link's target is relative and is resolved from the link's own directory, not from the
  // directory the test runs in.
  fs::create_symlink("real.npy", path("link.npy"));
  ASSERT_EQ(withOutput(path("link.npy")).status, 0);
  EXPECT_TRUE(fs::is_symlink(path("link.npy")));
  EXPECT_EQ(valuesOf<double>(npy::read(path("real.npy"))), kEuclidean);
  EXPECT_EQ(fs::status(path("real.npy")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  // An input or a directory is refused before the call, status 2.
  fs::create_directory(path("folder"));
  // The first path is also the data argument of the call, so it is refused as an input, while the
  // second is refused for being a directory.
  for (const std::string& bad : {data, path("folder")}) {
    SCOPED_TRACE(bad);
    const Outcome r = withOutput(bad);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(bad == data ? "is the input" : "is a directory"), std::string::npos)
        << r.err;
  }
  // The refused input must still be readable with its first shape, not emptied or replaced by a 1
  // x 6 result.
  EXPECT_EQ(npy::read(data).shape, (std::vector<std::uint64_t>{4, 3}));
  // A write that fails is status 1, and a device stays a device.
  if (mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
    // This device node behaves like /dev/full on Linux, where each write fails for lack of space.
    // Creating a device needs privileges, so for an ordinary user mknod fails and the block is
    // skipped.
    const Outcome r = withOutput(path("full"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_character_file(path("full")));
    // Removing the node keeps the directory listing below the same whether or not this block ran.
    fs::remove(path("full"));
  }
  // The exact list shows that no temporary file of the writer stays behind. It is sorted because
  // directory iteration has no defined order.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_.dir())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"c.npy", "folder", "link.npy", "real.npy"}));
  // Printed values to a reader that went away: the SIGPIPE status, nothing said.
  for (const char* trap : {"", "trap '' PIPE; "}) {
    // Without the trap SIGPIPE kills zucall and the shell reports 128 plus the signal number. With
    // the trap the ignored signal is inherited, the write fails instead, and zucall has to return
    // that same status itself.
    SCOPED_TRACE(trap);
    // One variable and 3000 observations give 3000 * 2999 / 2 = 4498500 distances, each printed as
    // "0" and a newline. That is about 9 MB, far more than a pipe buffers, so zucall is still
    // writing when head leaves after one byte.
    const std::string big = writeNpy("big.npy", {3000, 1}, false, std::vector<double>(3000, 1.5));
    // The braces let echo record zucall's own status in a file; the pipeline as a whole would
    // report the status of head.
    const Outcome r = testing_process::runProgram(
        "/bin/sh",
        {"-c", std::string(trap) + "{ '" ZUCALL_PATH "' '" PAIRDIST_MODULE_PATH "' '" + big +
                   "' str:euclidean; echo $? > '" + path("status") + "'; } | head -c 1 > '" +
                   path("first") + "'"},
        dir_);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(path("status")), std::to_string(128 + SIGPIPE) + "\n");
  }
}

// An output that is one of the inputs (a data file or the module, by its name,
// a symlink or standard output) is refused before the module is loaded, in the
// command's words and with its status, and every file is left as it was.
TEST_F(ZucallTest, AnOutputThatIsAnInputIsRefusedAsTheCommandRefusesIt) {
  writeNpy("c.npy", {4, 3}, false, observationRows<double>());
  // The test works on a copy, so a failed refusal could destroy only this file and not the module
  // the other tests load.
  fs::copy_file(PAIRDIST_MODULE_PATH, path("mod.so"));
  fs::create_symlink("c.npy", path("c-link.npy"));
  fs::create_symlink("mod.so", path("mod-link.so"));
  // The bytes are saved before any command runs, so each case is compared with the original state.
  const std::string data = slurp(path("c.npy")), module = slurp(path("mod.so"));
  // The expected message names the output first and then the input as it was typed, even when the
  // two names differ. The last script appends with >> because a plain > would make the shell empty
  // c.npy before zucall could look at it.
  const struct {
    const char* what;
    const char* script;
    const char* message;
  } cases[] = {
      {"the data file", "-o c.npy ./mod.so c.npy str:euclidean", "c.npy: is the input c.npy"},
      {"a symlink to it", "-o c-link.npy ./mod.so c.npy str:euclidean",
       "c-link.npy: is the input c.npy"},
      {"a symlink to the module", "-o mod-link.so ./mod.so c.npy str:euclidean",
       "mod-link.so: is the input ./mod.so"},
      {"standard output on the data file", "./mod.so c-link.npy str:euclidean >> c.npy",
       "standard output: is the input c-link.npy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Changing into the directory first lets the scripts use short relative names, which then
    // appear unchanged in the messages.
    const Outcome r = testing_process::runProgram(
        "/bin/sh", {"-c", "cd '" + dir_.dir().string() + "' && '" ZUCALL_PATH "' " + c.script},
        dir_);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("zucall: ") + c.message + "; writing it would destroy the input\n");
    EXPECT_EQ(slurp(path("c.npy")), data);
    EXPECT_EQ(slurp(path("mod.so")), module);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_.dir())) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    // In byte order '-' comes before '.', so c-link.npy sorts ahead of c.npy.
    EXPECT_EQ(left, (std::vector<std::string>{"c-link.npy", "c.npy", "mod-link.so", "mod.so"}));
  }
}

TEST_F(ZucallTest, HelpDescribesTheFileToMatrixMapping) {
  const Outcome r = zucall({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: zucall", 0), 0u);
  EXPECT_NE(r.out.find("(nobs, nvars)"), std::string::npos);
}

// The project's one version, wherever --version stands; no module is needed.
TEST_F(ZucallTest, VersionIsTheProjects) {
  // The first element spells out its type because the nested brace lists give the loop nothing to
  // deduce one from. In the last row --nout takes the 2 as its value, and --version is still seen
  // after it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--version", "missing.so", "str:euclidean"},
        {"--nout", "2", "--version"}}) {
    const Outcome r = zucall(args);
    // The argument count is printed on failure to tell the three rows apart: they have 1, 3 and 3
    // arguments, and the text of standard output does the rest.
    EXPECT_EQ(r.status, 0) << args.size();
    EXPECT_EQ(r.out, "zucall " PAIRDIST_VERSION "\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ZucallTest, PathsTheRealModuleNeverTakes) {
  const std::string out = path("out.npy");
  // A standard-library exception leaving the module.
  const Outcome thrown = zucall({MISBEHAVING_MODULE_PATH, "str:throw"});
  EXPECT_EQ(thrown.status, 3);
  // An exception that is not one of the host's own has no identifier, so "std" stands in its
  // place, followed by the text the standard library gives.
  EXPECT_EQ(thrown.err, "error: std: vector::reserve\n");

  // An array the module made and dropped is caught by zucall's own count.
  const Outcome leaked = zucall({MISBEHAVING_MODULE_PATH, "str:leak"}, false);
  // The call itself succeeds; the status becomes 1 only because the count taken afterwards is not
  // zero.
  EXPECT_EQ(leaked.status, 1);
  EXPECT_NE(leaked.err.find("1 arrays"), std::string::npos) << leaked.err;

  const Outcome none = zucall({"-o", out, MISBEHAVING_MODULE_PATH, "str:none"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no output"), std::string::npos) << none.err;
  // The output path was accepted before the call, so this also shows that accepting it does not
  // create the file.
  EXPECT_FALSE(fs::exists(out));

  // An integer output keeps its class and its column-major shape.
  const Outcome int8 = zucall({"-o", out, MISBEHAVING_MODULE_PATH, "str:int8"});
  ASSERT_EQ(int8.status, 0) << int8.err;
  const npy::Array a = npy::read(out);
  EXPECT_EQ(a.dtype, npy::Dtype::Int8);
  EXPECT_TRUE(a.fortranOrder);
  EXPECT_EQ(a.shape, (std::vector<std::uint64_t>{2, 3}));
  // In a 2 x 3 column-major array the element in row 1, column 2 is at 1 + 2 * 2 = 5, the last
  // byte. 0xF9 is 249, which as a signed byte is 249 - 256 = -7.
  EXPECT_EQ(a.data, (std::vector<unsigned char>{0, 0, 0, 0, 0, 0xF9}));
  const Outcome printed = zucall({MISBEHAVING_MODULE_PATH, "str:int8"});
  // The printed values follow the same column-major order, and the int8 elements must appear as
  // numbers, not as characters.
  EXPECT_EQ(printed.out, "class int8\nshape 2 3\n0\n0\n0\n0\n0\n-7\n");
}

}  // namespace
