// Output files appear whole: the data go to a temporary in the target's folder,
// which is fsync'ed and renamed over the target only when complete. A signal
// handler removes the temporary of an interrupted run.
#include "write_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace cli {
namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

// The temporary of the running command, for the signal handler (which may only
// use async-signal-safe calls, so the path is a fixed buffer).
char gTempPath[4096] = {0};

extern "C" void removeTempAndReraise(int sig) {
  if (gTempPath[0] != 0) unlink(gTempPath);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void installSignalCleanup() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, removeTempAndReraise);
}

std::string errorText() { return std::strerror(errno); }

}  // namespace

Output::Output(const std::string& path) : path_(path) {
  buffer_.reserve(kBufferSize + 4096);
  if (path.empty() || path == "-") return;
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "." + base + ".tmp-XXXXXX";
  if (temp.size() >= sizeof gTempPath) throw OutputError(path + ": path too long");
  fd_ = mkstemp(temp.data());
  if (fd_ < 0) throw OutputError(path + ": cannot create output file: " + errorText());
  tempPath_ = temp;
  // mkstemp makes the file private; give it the permissions a new file gets.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
  std::memcpy(gTempPath, temp.c_str(), temp.size() + 1);
  installSignalCleanup();
}

Output::~Output() {
  if (fd_ >= 0) close(fd_);
  if (!tempPath_.empty() && !committed_) {
    gTempPath[0] = 0;
    unlink(tempPath_.c_str());
  }
}

void Output::write(const char* bytes, std::size_t size) {
  if (size >= kBufferSize) {  // a whole array: straight from the caller's memory
    flushBuffer();
    writeFully(bytes, size);
    return;
  }
  buffer_.append(bytes, size);
  if (buffer_.size() >= kBufferSize) flushBuffer();
}

void Output::flushBuffer() {
  writeFully(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void Output::writeFully(const char* p, std::size_t left) {
  while (left > 0) {
    const ssize_t n = fd_ >= 0 ? ::write(fd_, p, left) : ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OutputError((fd_ >= 0 ? path_ : std::string("standard output")) +
                        ": write failed: " + errorText());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void Output::commit() {
  flushBuffer();
  if (fd_ < 0) return;
  if (fsync(fd_) != 0) throw OutputError(path_ + ": write failed: " + errorText());
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) throw OutputError(path_ + ": write failed: " + errorText());
  if (std::rename(tempPath_.c_str(), path_.c_str()) != 0)
    throw OutputError(path_ + ": cannot replace: " + errorText());
  committed_ = true;
  gTempPath[0] = 0;
}

}  // namespace cli
