// Driving a built program as a separate process from a test: a scratch
// directory that takes everything in it when it goes, and a runner that
// captures the exit status and both output streams and leaves no stream files.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace testing_process {

namespace fs = std::filesystem;

/// What a run left: its exit status (128 + the signal when one ended it) and
/// everything it wrote to standard output and standard error.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

/// The whole content of a file; empty when it cannot be read.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// A fresh directory /tmp/<prefix>XXXXXX, removed with its content on
/// destruction. Throws std::system_error when it cannot be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    dir_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& dir() const { return dir_; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

struct RunOptions {
  /// Standard input's content; without it the child inherits the test's.
  std::optional<std::string> input;
  /// False for a run that leaks on purpose: a sanitizer build's own leak check
  /// would otherwise turn the program's exit status into its own.
  bool leakCheck = true;
};

/// Runs `program` with `args`; its standard streams go through files named
/// stdin.txt, stdout.txt and stderr.txt in `scratch`, removed afterwards.
inline Outcome runProgram(const std::string& program, const std::vector<std::string>& args,
                          const TempDir& scratch, const RunOptions& options = {}) {
  const std::string inFile = scratch.path("stdin.txt"), outFile = scratch.path("stdout.txt"),
                    errFile = scratch.path("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input) {
    std::ofstream(inFile, std::ios::binary) << *options.input;
    posix_spawn_file_actions_addopen(&actions, 0, inFile.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (options.leakCheck || std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
  if (!options.leakCheck) env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  Outcome o;
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    o.out = slurp(outFile);
    o.err = slurp(errFile);
  } else {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
  }
  std::error_code ignored;
  for (const std::string& f : {inFile, outFile, errFile}) fs::remove(f, ignored);
  return o;
}

}  // namespace testing_process
