// zucall as its users run it: a separate process given .npy files written here,
// its exit status, standard output and standard error, and the .npy it writes.
// zucall itself fails (exit 1) if the host still holds anything afterwards, so
// every status checked here also proves the call released everything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "npy.h"
#include "zu_host.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ZucallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zucall_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  /// Runs zucall with the arguments; standard output and error go to files.
  Outcome zucall(const std::vector<std::string>& args, bool leakCheck = true) const {
    const std::string outFile = path("stdout.txt"), errFile = path("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> all{ZUCALL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome r;
    // A sanitizer build's own leak check would turn a deliberate leak's exit
    // status into its own.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (leakCheck || std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
    if (!leakCheck) env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid, ZUCALL_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      ADD_FAILURE() << "posix_spawn: " << std::strerror(rc);
      return r;
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = slurp(outFile);
    r.err = slurp(errFile);
    return r;
  }

  template <class T>
  std::string writeNpy(const std::string& name, std::vector<std::uint64_t> shape, bool fortran,
                       const std::vector<T>& values) const {
    npy::Array a;
    a.dtype = sizeof(T) == 8 ? npy::Dtype::Float64 : npy::Dtype::Float32;
    a.shape = std::move(shape);
    a.fortranOrder = fortran;
    a.data.resize(values.size() * sizeof(T));
    std::memcpy(a.data.data(), values.data(), a.data.size());
    npy::write(path(name), a);
    return path(name);
  }

  fs::path dir_;
};

// Four observations of three variables, with distances worked by hand.
const std::vector<std::vector<double>> kObservations{{0, 0, 0}, {1, 2, 2}, {2, 4, 4}, {0, 0, 5}};
// (0,1) (0,2) (0,3) (1,2) (1,3) (2,3)
const std::vector<double> kEuclidean{3, 6, 5, 3, std::sqrt(14.0), std::sqrt(21.0)};

/// The observations as a C-order (nobs, nvars) array: each observation a row.
template <class T>
std::vector<T> observationRows() {
  std::vector<T> v;
  for (const auto& o : kObservations)
    for (double x : o) v.push_back(static_cast<T>(x));
  return v;
}

template <class T>
std::vector<T> valuesOf(const npy::Array& a) {
  std::vector<T> v(a.data.size() / sizeof(T));
  std::memcpy(v.data(), a.data.data(), a.data.size());
  return v;
}

TEST_F(ZucallTest, EuclideanOfEveryFileLayoutMatchesTheHandValues) {
  const std::string cOrder = writeNpy("c.npy", {4, 3}, false, observationRows<double>());
  // A Fortran-order (nvars, nobs) array holds element (v, j) at v + j * nvars:
  // the same bytes as the C-order (nobs, nvars) one.
  const std::string fOrder = writeNpy("f.npy", {3, 4}, true, observationRows<double>());
  for (const std::string& data : {cOrder, fOrder}) {
    SCOPED_TRACE(data);
    const Outcome r = zucall({"-o", path("out.npy"), PAIRDIST_MODULE_PATH, data, "str:euclidean"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const npy::Array out = npy::read(path("out.npy"));
    EXPECT_EQ(out.dtype, npy::Dtype::Float64);
    EXPECT_TRUE(out.fortranOrder);
    EXPECT_EQ(out.shape, (std::vector<std::uint64_t>{1, 6}));
    EXPECT_EQ(valuesOf<double>(out), kEuclidean);
  }
}

TEST_F(ZucallTest, SingleDataGivesASingleOutput) {
  const std::string data = writeNpy("s.npy", {4, 3}, false, observationRows<float>());
  const Outcome r = zucall({"-o", path("out.npy"), PAIRDIST_MODULE_PATH, data, "str:euc"});
  ASSERT_EQ(r.status, 0) << r.err;
  const npy::Array out = npy::read(path("out.npy"));
  EXPECT_EQ(out.dtype, npy::Dtype::Float32);
  std::vector<float> expected;
  for (double d : kEuclidean) expected.push_back(static_cast<float>(d));
  EXPECT_EQ(valuesOf<float>(out), expected);
}

TEST_F(ZucallTest, AOneDimensionalFileIsOneRowOfObservations) {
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
  std::getline(lines, line);
  EXPECT_EQ(line, "class double");
  std::getline(lines, line);
  EXPECT_EQ(line, "shape 1 6");
  std::vector<double> printed;
  while (std::getline(lines, line)) printed.push_back(std::strtod(line.c_str(), nullptr));
  EXPECT_EQ(printed, kEuclidean);
}

TEST_F(ZucallTest, LiteralInputsReachTheModuleWithTheirClasses) {
  const std::string data = writeNpy("c.npy", {4, 3}, false, observationRows<double>());
  const std::string out = path("out.npy");
  // A Minkowski exponent of any class reads as the same double.
  std::vector<double> reference;
  for (const char* exponent : {"num:double:3", "num:int8:3", "num:uint64:3", "num:single:3"}) {
    SCOPED_TRACE(exponent);
    const Outcome r = zucall({"-o", out, PAIRDIST_MODULE_PATH, data, "str:min", exponent});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<double> got = valuesOf<double>(npy::read(out));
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
  const Outcome r =
      zucall({"--nout", "0", "-o", path("out.npy"), PAIRDIST_MODULE_PATH, data, "str:euc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(valuesOf<double>(npy::read(path("out.npy"))), kEuclidean);
}

TEST_F(ZucallTest, ARaisedErrorIsOneLineAndExitThreeAndLeavesTheOutputFileAlone) {
  const std::string data = writeNpy("c.npy", {4, 3}, false, observationRows<double>());
  const std::string out = path("out.npy");
  std::ofstream(out) << "keep me";
  const Outcome r = zucall({"-o", out, PAIRDIST_MODULE_PATH, data});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, std::string("error: kavio:veltrin:TooFewInputs: ") +
                       kavio::veltrin::TooFewInputs().text() + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(slurp(out), "keep me");
}

TEST_F(ZucallTest, EachRaisedErrorNamesItsIdentifier) {
  const std::string data = writeNpy("c.npy", {4, 3}, false, observationRows<double>());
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
    EXPECT_EQ(r.err.rfind("error: kavio:veltrin:" + row.identifier + ": ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
  }
}

TEST_F(ZucallTest, UsageErrorsAndUnreadableFilesExitTwo) {
  const std::string data = writeNpy("c.npy", {4, 3}, false, observationRows<double>());
  npy::Array cube;
  cube.shape = {2, 2, 2};
  cube.data.resize(8 * 8);
  npy::write(path("cube.npy"), cube);
  std::ofstream(path("text.npy")) << "not an npy file";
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
    EXPECT_EQ(r.err.rfind("zucall: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(ZucallTest, HelpDescribesTheFileToMatrixMapping) {
  const Outcome r = zucall({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: zucall", 0), 0u);
  EXPECT_NE(r.out.find("(nobs, nvars)"), std::string::npos);
}

TEST_F(ZucallTest, PathsTheRealModuleNeverTakes) {
  const std::string out = path("out.npy");
  // A standard-library exception leaving the module.
  const Outcome thrown = zucall({MISBEHAVING_MODULE_PATH, "str:throw"});
  EXPECT_EQ(thrown.status, 3);
  EXPECT_EQ(thrown.err, "error: std: vector::reserve\n");

  // An array the module made and dropped is caught by zucall's own count.
  const Outcome leaked = zucall({MISBEHAVING_MODULE_PATH, "str:leak"}, false);
  EXPECT_EQ(leaked.status, 1);
  EXPECT_NE(leaked.err.find("1 arrays"), std::string::npos) << leaked.err;

  const Outcome none = zucall({"-o", out, MISBEHAVING_MODULE_PATH, "str:none"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no output"), std::string::npos) << none.err;
  EXPECT_FALSE(fs::exists(out));

  // An integer output keeps its class and its column-major shape.
  const Outcome int8 = zucall({"-o", out, MISBEHAVING_MODULE_PATH, "str:int8"});
  ASSERT_EQ(int8.status, 0) << int8.err;
  const npy::Array a = npy::read(out);
  EXPECT_EQ(a.dtype, npy::Dtype::Int8);
  EXPECT_TRUE(a.fortranOrder);
  EXPECT_EQ(a.shape, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(a.data, (std::vector<unsigned char>{0, 0, 0, 0, 0, 0xF9}));
  const Outcome printed = zucall({MISBEHAVING_MODULE_PATH, "str:int8"});
  EXPECT_EQ(printed.out, "class int8\nshape 2 3\n0\n0\n0\n0\n0\n-7\n");
}

}  // namespace
