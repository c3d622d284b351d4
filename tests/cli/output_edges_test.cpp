// The command at its edges, as a separate process: what each kind of -o target
// becomes, gzip output, signals (caught, ignored, SIGKILL) mid-run, a full
// disk, a broken pipe, and the exit-status table. Root-only set-ups skip when
// not permitted.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using testing_process::Outcome;
using testing_process::slurp;

class CliEdges : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path(name); }
  std::string put(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir_.dir()))
      if (e.path().filename().string().rfind("std", 0) != 0)
        v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }
  Outcome run(const std::vector<std::string>& args) const {
    return testing_process::runProgram(PAIRDIST_CLI_PATH, args, dir_);
  }
  /// A shell script run with PAIRDIST naming the command.
  Outcome shell(const std::string& script) const {
    return testing_process::runProgram(
        "/bin/sh",
        {"-c", "PAIRDIST='" PAIRDIST_CLI_PATH "'; cd '" + dir_.dir().string() + "'; " + script},
        dir_);
  }
  /// `rows` lines of `cols` comma-separated numbers.
  std::string putData(const std::string& name, std::size_t rows, std::size_t cols) const {
    std::string text;
    for (std::size_t i = 0; i < rows; ++i)
      for (std::size_t j = 0; j < cols; ++j)
        text += std::to_string(static_cast<double>((i * 7919 + j * 104729) % 1000) / 7.0) +
                (j + 1 < cols ? "," : "\n");
    return put(name, text);
  }

  testing_process::TempDir dir_{"pairdist_edges_test_"};
};

mode_t modeOf(const std::string& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode;
}

// A started command: its standard streams go to files in the scratch folder.
pid_t start(const std::vector<std::string>& args, const std::string& scratch) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (scratch + "/stdout.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (scratch + "/stderr.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all = args;
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0);
  return pid;
}

// The size of the unnamed file `pid` is writing in `folder`, -1 while it has
// none open: O_TMPFILE shows in /proc as "FOLDER/#INODE (deleted)".
long unnamedSize(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fds.c_str());
  if (!d) return -1;
  long size = -1;
  while (const dirent* e = readdir(d)) {
    const std::string fd = fds + "/" + e->d_name;
    char link[4096];
    const ssize_t n = readlink(fd.c_str(), link, sizeof link - 1);
    if (n <= 0) continue;
    const std::string target(link, static_cast<std::size_t>(n));
    if (target.rfind(folder + "/#", 0) != 0) continue;
    struct stat st {};
    if (stat(fd.c_str(), &st) == 0) size = static_cast<long>(st.st_size);
  }
  closedir(d);
  return size;
}

// Waits until `pid` has its unnamed output open with more than `bytes` in it.
bool waitForOutput(pid_t pid, const std::string& folder, long bytes) {
  for (int k = 0; k < 20000; ++k) {
    if (unnamedSize(pid, folder) > bytes) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    usleep(200);
  }
  return false;
}

TEST_F(CliEdges, OutputTargetsOfEveryKind) {
  const std::string data = put("data.csv", "1,2\n3,4\n6,8\n");
  const std::string expected = run({data}).out;
  ASSERT_EQ(expected, "2.8284271247461903\n7.810249675906654\n5\n");
  put("private.txt", "old\n");
  chmod(path("private.txt").c_str(), 0600);
  put("real.txt", "old\n");
  fs::create_symlink("real.txt", path("link.txt"));
  fs::create_symlink("/proc/self/fd/1", path("out-link"));
  fs::create_directory(path("folder"));

  EXPECT_EQ(run({data, "-o", path("private.txt")}).status, 0);
  EXPECT_EQ(slurp(path("private.txt")), expected);
  EXPECT_EQ(modeOf(path("private.txt")) & 07777, 0600u);

  EXPECT_EQ(run({data, "-o", path("link.txt")}).status, 0);
  EXPECT_TRUE(S_ISLNK(modeOf(path("link.txt"))));
  EXPECT_EQ(slurp(path("real.txt")), expected);

  // Standard output under another name is written, not replaced.
  const Outcome viaLink = run({data, "-o", path("out-link")});
  EXPECT_EQ(viaLink.status, 0) << viaLink.err;
  EXPECT_EQ(viaLink.out, expected);
  EXPECT_TRUE(S_ISLNK(modeOf(path("out-link"))));
  // ... and when standard output is a pipe.
  const Outcome piped = shell("\"$PAIRDIST\" data.csv -o out-link | cat > piped; echo $?");
  EXPECT_EQ(piped.out, "0\n") << piped.err;
  EXPECT_EQ(slurp(path("piped")), expected);
  EXPECT_TRUE(S_ISLNK(modeOf(path("out-link"))));

  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = slurp(path("fifo")); });
  EXPECT_EQ(run({data, "-o", path("fifo")}).status, 0);
  reader.join();
  EXPECT_EQ(received, expected);
  EXPECT_TRUE(S_ISFIFO(modeOf(path("fifo"))));

  // Refused before any work, status 2, the input intact.
  fs::create_symlink("data.csv", path("data-link.csv"));
  for (const std::string& target : {data, path("data-link.csv"), path("folder")}) {
    SCOPED_TRACE(target);
    const Outcome o = run({data, "-o", target});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(target == path("folder") ? "is a directory" : "is the input"),
              std::string::npos)
        << o.err;
  }
  const Outcome scale =
      run({"-m", "seuclidean", "--scale", path("real.txt"), data, "-o", path("link.txt")});
  EXPECT_EQ(scale.status, 2);
  EXPECT_NE(scale.err.find("is the input"), std::string::npos) << scale.err;
  EXPECT_EQ(slurp(data), "1,2\n3,4\n6,8\n");
  EXPECT_EQ(names(),
            (std::vector<std::string>{"data-link.csv", "data.csv", "fifo", "folder", "link.txt",
                                      "out-link", "piped", "private.txt", "real.txt"}));
}

// No output may be a file an input or another output reaches: standard
// input's file, a symlink's target, a FIFO both read and written, or the
// other output of --knn, whether the file is there yet or not. Each is refused
// with status 2 before anything is read, every file as it was.
TEST_F(CliEdges, OutputsNoInputOrOtherOutputReaches) {
  put("in.csv", "1,2\n3,4\n6,8\n");
  put("old.npy", "old\n");
  fs::create_symlink("old.npy", path("old-link.npy"));
  fs::create_symlink("new.npy", path("new-link.npy"));  // dangling: new.npy is not there
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const std::vector<std::string> before = names();
  struct Case {
    const char* what;
    const char* script;
    const char* message;
  } cases[] = {
      {"-o standard input's file", "\"$PAIRDIST\" - -o in.csv < in.csv",
       "in.csv: is the input read on standard input"},
      {"-o /dev/stdin", "\"$PAIRDIST\" - -o /dev/stdin < in.csv",
       "is the input read on standard input"},
      {"standard output on standard input's file", "\"$PAIRDIST\" - < in.csv >> in.csv",
       "standard output: is the input read on standard input"},
      {"-o a FIFO that is the input", "\"$PAIRDIST\" fifo -o fifo", "fifo: is the input fifo"},
      {"one file twice", "\"$PAIRDIST\" --knn 1 in.csv -o old.npy --indices old.npy",
       "old.npy: -o and --indices name one file"},
      {"a symlink to the other output",
       "\"$PAIRDIST\" --knn 1 in.csv -o old.npy --indices old-link.npy",
       "old-link.npy: -o and --indices name one file"},
      {"one new file twice, by a path and a dangling link",
       "\"$PAIRDIST\" --radius 9 in.csv -o ./new.npy --indices new-link.npy",
       "new-link.npy: -o and --indices name one file"},
      {"the other output on standard output", "\"$PAIRDIST\" --knn 1 in.csv --format npy "
       "--indices old.npy >> old.npy", "old.npy: -o and --indices name one file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = shell(std::string(c.script) + "; echo $?");
    EXPECT_EQ(o.out, "2\n");
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(slurp(path("in.csv")), "1,2\n3,4\n6,8\n");
    EXPECT_EQ(slurp(path("old.npy")), "old\n");
    EXPECT_EQ(names(), before);
  }
  // Two outputs of their own, and a terminal-like device on both ends, run.
  const Outcome apart = shell("\"$PAIRDIST\" --knn 1 in.csv -o d.npy --indices i.npy; echo $?");
  EXPECT_EQ(apart.out, "0\n") << apart.err;
  const Outcome devices = shell("\"$PAIRDIST\" in.csv -o /dev/null > /dev/null; echo $?");
  EXPECT_EQ(devices.out, "0\n") << devices.err;
}

// An existing target is replaced only where a shell's > could write it, and
// what the folder forbids is refused before any work (status 2, not 1 after
// the job at the rename): run as an unprivileged user of no account.
TEST_F(CliEdges, TargetsAUserMayNotReplaceAreRefusedBeforeAnyWork) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the command as another user";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to change user";
  uid_t user = 60000 + static_cast<uid_t>(getpid() % 5000);
  while (getpwuid(user) != nullptr) ++user;
  const std::string id = std::to_string(user);
  ASSERT_EQ(chmod(dir_.dir().c_str(), 0755), 0);
  put("in.csv", "1,2\n3,4\n");
  chmod(path("in.csv").c_str(), 0644);
  const auto folder = [&](const std::string& name, mode_t mode, uid_t owner) {
    fs::create_directory(path(name));
    ASSERT_EQ(chown(path(name).c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
  };
  const auto file = [&](const std::string& name, mode_t mode, uid_t owner) {
    put(name, "old\n");
    ASSERT_EQ(chown(path(name).c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
  };
  folder("open", 0777, 0);
  folder("sticky", 01777, 0);
  folder("own", 0755, user);
  file("open/roots", 0644, 0);
  file("open/mine-0444", 0444, user);
  file("sticky/roots-0666", 0666, 0);
  file("sticky/mine", 0644, user);
  file("own/mine", 0644, user);
  ASSERT_EQ(chmod(path("own").c_str(), 0555), 0);  // read-only once filled
  struct Case {
    const char* target;
    int status;
    const char* message;
  } cases[] = {
      {"open/roots", 2, "open/roots: cannot write it: Permission denied"},
      {"open/mine-0444", 2, "cannot write it: Permission denied"},
      {"sticky/roots-0666", 2, "belongs to another user in the sticky folder"},
      {"own/mine", 2, "no new file can be made in its folder"},
      {"sticky/mine", 0, ""},
      {"open/new", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Outcome o = shell("setpriv --reuid=" + id + " --regid=" + id +
                            " --clear-groups \"$PAIRDIST\" in.csv -o " + c.target + "; echo $?");
    ASSERT_EQ(o.out, std::to_string(c.status) + "\n") << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    struct stat st {};
    ASSERT_EQ(stat(path(c.target).c_str(), &st), 0);
    if (c.status == 2) {
      EXPECT_EQ(slurp(path(c.target)), "old\n");
    } else {
      EXPECT_EQ(slurp(path(c.target)), "2.8284271247461903\n");
      EXPECT_EQ(st.st_uid, user);
    }
  }
  // No temporary was left in any folder.
  for (const char* name : {"open", "sticky", "own"})
    for (const auto& e : fs::directory_iterator(path(name)))
      EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
  chmod(path("own").c_str(), 0755);
}

// The whole content of a gzip file, every member, as zlib's own reader gives
// it; "not gzip" when it is not one.
std::string gunzipped(const std::string& p) {
  const std::string bytes = slurp(p);
  if (bytes.size() < 2 || bytes[0] != '\x1f' || bytes[1] != '\x8b') return "not gzip";
  gzFile f = gzopen(p.c_str(), "rb");
  std::string out;
  char buf[1 << 15];
  for (int n; (n = gzread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  return out;
}

// FILE.gz is FILE's bytes, compressed: every kind of output, small ones and
// ones of many blocks (each block compressed on a worker thread as a member
// of its own), through the same writer, which keeps an old file's mode.
TEST_F(CliEdges, GzipOutputIsTheSameBytesCompressed) {
  const std::string data = putData("data.csv", 400, 3);  // 79,800 pairs: many blocks
  const std::string other = putData("other.csv", 30, 3);
  struct Case {
    const char* what;
    std::vector<std::string> args;  // before -o
    const char* plain;
    const char* gzip;
  } cases[] = {
      {"text", {data}, "d.txt", "d.gz"},
      {"csv by extension", {data}, "d.csv", "d.csv.gz"},
      {"npy by extension", {data}, "d.npy", "d.npy.gz"},
      {"npy by --format", {"--format", "npy", data}, "f.txt", "f.txt.gz"},
      {"single precision", {"--precision", "single", data}, "s.npy", "s.npy.gz"},
      {"the square matrix", {"--square", data}, "q.tsv", "q.tsv.gz"},
      {"cross distances", {data, other}, "x.npy", "x.npy.gz"},
      {"neighbours", {"--knn", "3", data}, "k.csv", "k.csv.gz"},
      {"radius pairs", {"--radius", "20", data, other}, "r.npy", "r.npy.gz"},
      {"nothing at all", {"--knn", "0", data}, "z.csv", "z.csv.gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", path(c.plain)});
    ASSERT_EQ(run(args).status, 0);
    args.back() = path(c.gzip);
    const Outcome o = run(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(gunzipped(path(c.gzip)), slurp(path(c.plain)));
  }
  EXPECT_LT(slurp(path("d.gz")).size(), slurp(path("d.txt")).size() / 2);
  // --indices takes FILE.npy.gz too.
  ASSERT_EQ(run({"--knn", "2", data, "-o", path("k.npy"), "--indices", path("i.npy")}).status, 0);
  const Outcome both =
      run({"--knn", "2", data, "-o", path("k.npy.gz"), "--indices", path("i.npy.gz")});
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(gunzipped(path("k.npy.gz")), slurp(path("k.npy")));
  EXPECT_EQ(gunzipped(path("i.npy.gz")), slurp(path("i.npy")));

  // An existing file keeps its mode; a failed run leaves it as it was.
  chmod(path("d.csv.gz").c_str(), 0640);
  const std::string before = slurp(path("d.csv.gz"));
  EXPECT_EQ(run({"-m", "cosine", data, "-o", path("d.csv.gz")}).status, 0);
  EXPECT_EQ(modeOf(path("d.csv.gz")) & 07777, 0640u);
  EXPECT_NE(slurp(path("d.csv.gz")), before);
  const std::string replaced = slurp(path("d.csv.gz"));
  EXPECT_EQ(run({put("bad.csv", "1,2\n3,x\n"), "-o", path("d.csv.gz")}).status, 2);
  EXPECT_EQ(slurp(path("d.csv.gz")), replaced);
  EXPECT_EQ(run({put("bad.csv", "1,2\n3,x\n"), "-o", path("new.csv.gz")}).status, 2);
  EXPECT_FALSE(fs::exists(path("new.csv.gz")));
}

TEST_F(CliEdges, DeviceNodesAreWrittenNeverReplaced) {
  if (mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "mknod not permitted";
  const std::string data = put("data.csv", "1,2\n3,4\n6,8\n");
  EXPECT_EQ(run({data, "-o", path("null")}).status, 0);
  const Outcome full = run({data, "-o", path("full")});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
  EXPECT_TRUE(S_ISCHR(modeOf(path("null"))));
  EXPECT_TRUE(S_ISCHR(modeOf(path("full"))));
}

TEST_F(CliEdges, ASigkillMidWriteLeavesTheOldFileOrTheNewAndNoTemporary) {
  // 12.5 million distances as text: about 230 MB, written for a good fraction
  // of a second, so the kill lands while the file is being written.
  const std::string data = putData("data.csv", 5000, 2);
  put("out.txt", "old\n");
  const pid_t pid = start({PAIRDIST_CLI_PATH, data, "-o", path("out.txt")}, dir_.dir());
  const bool midWrite = waitForOutput(pid, dir_.dir().string(), 1 << 20);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(midWrite) << "the run ended before its output was half written";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(slurp(path("out.txt")), "old\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"data.csv", "out.txt"}));
}

TEST_F(CliEdges, CaughtSignalsLeaveNothingAndIgnoredOnesAreKept) {
  const std::string data = putData("data.csv", 1500, 2);
  put("out.txt", "old\n");
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const pid_t pid = start({PAIRDIST_CLI_PATH, data, "-o", path("out.txt")}, dir_.dir());
    const bool running = waitForOutput(pid, dir_.dir().string(), 0);
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(running);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(slurp(path("out.txt")), "old\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"data.csv", "out.txt"}));
  }
  // Started as nohup would start it (and a shell's background job): the
  // signals the run inherited as ignored do not stop it.
  const std::string expected = run({data}).out;
  const pid_t pid = start({"/bin/sh", "-c", "trap '' HUP INT TERM; exec \"$0\" \"$@\"",
                           PAIRDIST_CLI_PATH, data, "-o", path("out.txt")},
                          dir_.dir());
  const bool running = waitForOutput(pid, dir_.dir().string(), 0);
  for (const int sig : {SIGHUP, SIGINT, SIGTERM}) kill(pid, sig);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(running);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(slurp(path("out.txt")), expected);
}

TEST_F(CliEdges, AFileSizeLimitKillsWithSigxfszAndKeepsTheOldFile) {
  putData("data.csv", 2000, 2);
  put("out.txt", "old\n");
  const Outcome o = shell("ulimit -c 0; ulimit -f 64; \"$PAIRDIST\" data.csv -o out.txt; echo $?");
  EXPECT_EQ(o.out, std::to_string(128 + SIGXFSZ) + "\n") << o.err;
  EXPECT_EQ(slurp(path("out.txt")), "old\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"data.csv", "out.txt"}));
}

TEST_F(CliEdges, ABrokenPipeEndsQuietlyWithTheSigpipeStatus) {
  putData("data.csv", 2000, 2);
  for (const char* trap : {"", "trap '' PIPE; "}) {
    SCOPED_TRACE(trap);
    const Outcome o = shell(std::string(trap) +
                            "{ \"$PAIRDIST\" data.csv; echo $? > status; } | head -c 1 > first");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(slurp(path("status")), std::to_string(128 + SIGPIPE) + "\n");
    EXPECT_EQ(slurp(path("first")), "1");
  }
}

TEST_F(CliEdges, AFullDiskFailsWithStatusOneAndKeepsTheOldFile) {
  if (shell("unshare -m true").status != 0) GTEST_SKIP() << "no private mount namespaces";
  putData("data.csv", 1000, 2);
  fs::create_directory(path("disk"));
  // A 64 KiB tmpfs in a private mount namespace: gone when the shell ends.
  const Outcome o = shell(
      "unshare -m sh -c 'mount -t tmpfs -o size=64k pairdist-test disk || exit 99; "
      "printf \"old\\n\" > disk/out.txt; \"$0\" data.csv -o disk/out.txt; echo $? > status; "
      "cat disk/out.txt > kept; ls -A disk > left' \"$PAIRDIST\"");
  if (o.status == 99) GTEST_SKIP() << "tmpfs mount not permitted";
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(slurp(path("status")), "1\n");
  EXPECT_NE(o.err.find("No space left on device"), std::string::npos) << o.err;
  EXPECT_EQ(slurp(path("kept")), "old\n");
  EXPECT_EQ(slurp(path("left")), "out.txt\n");
  EXPECT_TRUE(fs::is_empty(path("disk")));
}

TEST_F(CliEdges, ANpyTheDiskCannotHoldIsRefusedBeforeComputing) {
  if (shell("unshare -m true").status != 0) GTEST_SKIP() << "no private mount namespaces";
  putData("data.csv", 1000, 2);
  fs::create_directory(path("disk"));
  // 499500 doubles do not fit in 256 KiB; the text estimate may fail too, the exact size must.
  const Outcome o = shell(
      "unshare -m sh -c 'mount -t tmpfs -o size=256k pairdist-test disk || exit 99; "
      "printf \"old\\n\" > disk/out.npy; \"$0\" data.csv -o disk/out.npy; echo $? > status; "
      "cat disk/out.npy > kept; ls -A disk > left' \"$PAIRDIST\"");
  if (o.status == 99) GTEST_SKIP() << "tmpfs mount not permitted";
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(slurp(path("status")), "1\n");
  EXPECT_NE(o.err.find("no room for the 3996128 bytes of the output"), std::string::npos) << o.err;
  EXPECT_EQ(slurp(path("kept")), "old\n");
  EXPECT_EQ(slurp(path("left")), "out.npy\n");
}

TEST_F(CliEdges, ExitStatusesFollowTheTableInTheHelp) {
  const Outcome help = run({"--help"});
  for (const char* line : {"0      done", "1      a failure while reading or writing",
                           "2      bad input or usage", "128+n  killed by signal n"})
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
  const std::string data = put("data.csv", "1,2\n3,4\n6,8\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {"done", {data}, 0, ""},
      {"a read error", {"/proc/self/mem"}, 1, "read failed: Input/output error"},
      {"a bad option", {"--fast", data}, 2, "--fast"},
      {"a bad metric", {"-m", "nosuch", data}, 2, "unknown metric"},
      {"a refused output", {data, "-o", dir_.dir().string()}, 2, "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
}

}  // namespace
