// The safe writer on real files in a scratch folder: what each kind of target
// becomes, what is refused before anything is made, and that no temporary is
// left after a commit, a discard or a signal, for both kinds of temporary.
#include "outfile/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using outfile::Error;
using outfile::Output;
using testing_process::slurp;

class OutputTest : public ::testing::TestWithParam<bool> {
 protected:
  std::string path(const std::string& name) const { return dir_.path(name); }
  void put(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::vector<std::string> names(const std::string& sub = "") const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir_.dir() / sub))
      v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }
  outfile::Settings settings() const {
    outfile::Settings s;
    s.unnamedTemporary = GetParam();
    return s;
  }
  void writeWhole(const std::string& target, const std::string& text) const {
    Output out(target, settings());
    out.write(text.data(), text.size());
    out.commit();
  }

  testing_process::TempDir dir_{"outfile_test_"};
};

mode_t modeOf(const std::string& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode;
}

TEST_P(OutputTest, RegularTargetsAreReplacedWholeKeepingModeAndLinks) {
  // A new file, an existing private one, a symlink to one, a dangling link and
  // a relative link from a subfolder: each ends holding exactly the new bytes.
  fs::create_directory(dir_.dir() / "sub");
  put("private.txt", "old");
  chmod(path("private.txt").c_str(), 0600);
  put("linked.txt", "old");
  fs::create_symlink("linked.txt", path("link"));
  fs::create_symlink("../made.txt", path("sub/dangling"));
  const std::string big(3 << 20, 'x');  // past the buffer: written straight through
  struct Case {
    const char* write;
    const char* holder;  // where the bytes end
    mode_t mode;         // its permission bits afterwards
  } cases[] = {
      {"new.txt", "new.txt", 0644},
      {"private.txt", "private.txt", 0600},
      {"link", "linked.txt", 0644},
      {"sub/dangling", "made.txt", 0644},
  };
  const mode_t mask = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.write);
    writeWhole(path(c.write), "new\n" + big);
    EXPECT_EQ(slurp(path(c.holder)), "new\n" + big);
    EXPECT_TRUE(S_ISREG(modeOf(path(c.holder))));
    EXPECT_EQ(modeOf(path(c.holder)) & 07777, c.mode);
  }
  umask(mask);
  EXPECT_TRUE(S_ISLNK(modeOf(path("link"))));
  EXPECT_TRUE(S_ISLNK(modeOf(path("sub/dangling"))));
  EXPECT_EQ(names(), (std::vector<std::string>{"link", "linked.txt", "made.txt", "new.txt",
                                               "private.txt", "sub"}));
  EXPECT_EQ(names("sub"), std::vector<std::string>{"dangling"});
}

TEST_P(OutputTest, WithoutCommitTheOldFileStaysAndNoTemporaryIsLeft) {
  put("out.txt", "old");
  {
    Output out(path("out.txt"), settings());
    out.write("new", 3);
    // Only the named kind shows in the folder while the file is written.
    EXPECT_EQ(names().size(), GetParam() ? 1u : 2u);
    EXPECT_EQ(out.mode(), GetParam() ? Output::Mode::Unnamed : Output::Mode::Named);
  }
  EXPECT_EQ(slurp(path("out.txt")), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
}

TEST_P(OutputTest, UnusableTargetsAreRefusedBeforeAnythingIsMade) {
  put("in.csv", "1,2\n");
  fs::create_directory(dir_.dir() / "folder");
  fs::create_symlink("in.csv", path("to-input"));
  fs::create_hard_link(path("in.csv"), path("hard-input"));
  outfile::Settings s = settings();
  s.inputs = {"-", path("none"), path("in.csv")};
  struct Case {
    const char* target;
    const char* message;
  } cases[] = {
      {"folder", "is a directory"},   {"folder/", "is a directory"},
      {"in.csv", "is the input"},     {"to-input", "is the input"},
      {"hard-input", "is the input"}, {"missing/out.txt", "cannot create output file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    try {
      Output out(path(c.target), s);
      ADD_FAILURE() << "not refused";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Refused);
      EXPECT_EQ(outfile::exitStatusOf(e), 2);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(slurp(path("in.csv")), "1,2\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"folder", "hard-input", "in.csv", "to-input"}));
}

TEST_P(OutputTest, DevicesAndFifosAreWrittenAsTheyAre) {
  const bool nodes = mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                     mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  if (nodes) {
    writeWhole(path("null"), "gone");
    EXPECT_TRUE(S_ISCHR(modeOf(path("null"))));
    // The full device refuses the bytes at the flush in commit.
    Output full(path("full"), settings());
    EXPECT_EQ(full.mode(), Output::Mode::Direct);
    full.write("x", 1);
    try {
      full.commit();
      ADD_FAILURE() << "a full device took the bytes";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Failed);
      EXPECT_NE(std::string(e.what()).find("No space left"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(S_ISCHR(modeOf(path("full"))));
  }
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = slurp(path("fifo")); });
  writeWhole(path("fifo"), "through the pipe");
  reader.join();
  EXPECT_EQ(received, "through the pipe");
  EXPECT_TRUE(S_ISFIFO(modeOf(path("fifo"))));
  if (!nodes) GTEST_SKIP() << "mknod not permitted: the device cases did not run";
}

// A forked child writes through an Output and is sent `sig` before commit.
// Returns its wait status.
int childSignalled(const std::string& target, bool unnamed, int sig, bool ignoreFirst) {
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit noCore{0, 0};  // SIGQUIT and SIGXFSZ would dump one into the test's folder
    setrlimit(RLIMIT_CORE, &noCore);
    if (ignoreFirst) std::signal(sig, SIG_IGN);
    outfile::Settings s;
    s.unnamedTemporary = unnamed;
    Output out(target, s);
    out.write("partial", 7);
    raise(sig);
    out.commit();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_P(OutputTest, ACaughtSignalLeavesNoTemporaryAndKillsWithTheSameSignal) {
  put("out.txt", "old");
  for (const int sig :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGABRT, SIGALRM, SIGUSR1, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    const int status = childSignalled(path("out.txt"), GetParam(), sig, false);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(slurp(path("out.txt")), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
  }
}

TEST_P(OutputTest, AnInheritedIgnoreIsKept) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const int status = childSignalled(path("out.txt"), GetParam(), sig, true);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(path("out.txt")), "partial");
  }
}

TEST_P(OutputTest, SyncedOutputsAreCommittedAlike) {
  outfile::Settings s = settings();
  s.sync = true;
  Output out(path("synced.txt"), s);
  out.write("durable", 7);
  out.commit();
  EXPECT_EQ(slurp(path("synced.txt")), "durable");
  EXPECT_EQ(names(), std::vector<std::string>{"synced.txt"});
}

TEST_P(OutputTest, ReservedRoomNotWrittenIsGivenBack) {
  put("out.bin", "old");
  for (const bool exact : {true, false}) {
    SCOPED_TRACE(exact ? "exact" : "estimate");
    Output out(path("out.bin"), settings());
    out.reserve(std::uint64_t{8} << 20, exact);
    out.write("new", 3);
    out.commit();
    struct stat st {};
    ASSERT_EQ(stat(path("out.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the reserved blocks stayed allocated";
    EXPECT_EQ(slurp(path("out.bin")), "new");
  }
}


// The streaming writer and GzipMember share one deflate loop: bytes written in
// pieces, and the same bytes compressed whole elsewhere, make one member byte
// for byte (the command's gzip output mixes the two). Sizes cross the output
// chunk and the buffer; the data compress poorly, so zlib's output fills many
// chunks.
TEST_P(OutputTest, StreamedAndWholeGzipMembersAreTheSameBytes) {
  std::uint64_t s = 7;
  std::string data(5 << 20, '\0');
  for (char& c : data) {
    s = s * 6364136223846793005u + 1442695040888963407u;
    c = "0123456789.,\n e-"[(s >> 59) & 15];
  }
  outfile::GzipMember member;
  std::string whole;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000},
                                 std::size_t{3} << 20, data.size()}) {
    SCOPED_TRACE(size);
    for (const std::size_t piece : {std::size_t{1000}, size}) {
      outfile::Settings gz = settings();
      gz.gzip = true;
      Output out(path("d.gz"), gz);
      for (std::size_t at = 0; at < size; at += std::max<std::size_t>(piece, 1))
        out.write(data.data() + at, std::min(std::max<std::size_t>(piece, 1), size - at));
      out.commit();
      member.compress(data.data(), size, whole);
      ASSERT_GT(whole.size(), 10u);
      EXPECT_EQ(slurp(path("d.gz")), whole) << "written in pieces of " << piece;
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Temporaries, OutputTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Unnamed" : "Named"; });

}  // namespace
