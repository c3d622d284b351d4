// The safe writer. A regular target gets an unnamed O_TMPFILE in its folder,
// linked into place at commit, so no death of the process leaves a temporary;
// where the file system refuses one, a randomly named O_EXCL temporary that the
// signal handlers remove. Either way the target changes only by one rename.
// Gzip output goes through the same path: only what reaches the descriptor
// changes, deflated members one after another.
#include "outfile/output.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace outfile {
namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
// Writes at least this large skip the buffer: copying them into it first
// costs as much as the write into the page cache.
constexpr std::size_t kDirectBytes = std::size_t{64} << 10;
constexpr int kSymlinkHops = 40;
// The fastest level: distances gain little from more effort. On (3000, 16)
// euclidean, level 6 made the text 5% smaller (38.3 MB against 40.5 MB of
// 81 MB) and the .npy no smaller, at four to six times the time.
constexpr int kGzipLevel = 1;
// A 32 KiB window, gzip's header and trailer; zlib's default memory use.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kGzipMemLevel = 8;
// The streaming writer's piece of compressed output, handed on as it fills.
constexpr std::size_t kDeflateChunk = std::size_t{1} << 16;

// Named temporaries for the signal handlers, which may use only
// async-signal-safe calls: fixed buffers, each published by its flag.
constexpr int kSlots = 8;
constexpr std::size_t kPathMax = 4096;
char gNamed[kSlots][kPathMax];
volatile std::sig_atomic_t gInUse[kSlots];

// Every catchable signal whose default kills the process, SIGABRT included (an
// uncaught exception) and SIGPIPE (sent by another process, or a pipe the
// output is not: the progress line's); the faults (SIGSEGV and kin) are left
// to their default and to the sanitizers.
constexpr int kCleanedSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGXFSZ, SIGABRT,
                                   SIGALRM, SIGUSR1, SIGUSR2,   SIGPWR,  SIGPIPE, SIGVTALRM,
                                   SIGPROF, SIGXCPU};

extern "C" void removeNamedAndReraise(int sig) {
  const int saved = errno;
  removeTemporaries();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  errno = saved;
}

int claimSlot(const std::string& path) {
  if (path.size() >= kPathMax) return -1;
  for (int k = 0; k < kSlots; ++k) {
    if (gInUse[k]) continue;
    std::memcpy(gNamed[k], path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gInUse[k] = 1;
    return k;
  }
  return -1;
}

void releaseSlot(int& slot) {
  if (slot >= 0) gInUse[slot] = 0;
  slot = -1;
}

std::string errorText(int err) { return std::strerror(err); }

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `path` with each symlink at its end followed: the name the new file gets.
// A dangling link gives the missing file it names.
std::string followLinks(const std::string& path, const std::string& shown) {
  std::string p = path;
  for (int hop = 0; hop < kSymlinkHops; ++hop) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::string target(kPathMax, '\0');
    const ssize_t n = readlink(p.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return p;
    target.resize(static_cast<std::size_t>(n));
    p = target.front() == '/' ? target : folderOf(p) + "/" + target;
  }
  throw Error(Error::Kind::Refused, shown + ": too many levels of symbolic links");
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Files an output may not share with an input or another output: where two
// names of one of them meet, writing one destroys what the other holds or
// would read. A terminal or a socket is often standard input and output at
// once, and a character device such as /dev/null is harmless either way.
bool guarded(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode); }

// The file an input names: standard input's for "-".
bool statInput(const std::string& in, struct stat& st) {
  if (in.empty()) return false;
  return in == "-" ? fstat(STDIN_FILENO, &st) == 0 : stat(in.c_str(), &st) == 0;
}

void refuseInputs(const struct stat& out, const std::vector<std::string>& inputs,
                  const std::string& shown) {
  if (!guarded(out)) return;
  for (const std::string& in : inputs) {
    struct stat st {};
    if (!statInput(in, st) || !sameFile(st, out)) continue;
    throw Error(Error::Kind::Refused,
                shown + ": is the input " + (in == "-" ? std::string("read on standard input") : in) +
                    "; writing it would destroy the input");
  }
}

std::string randomSuffix() {
  unsigned char bytes[8];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error(Error::Kind::Failed, std::string("no random bytes: ") + errorText(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (const unsigned char b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 0xF];
  }
  return s;
}

mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

void syncFolder(const std::string& folder, const std::string& shown) {
  const int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 || fsync(dfd) != 0) {
    const int err = errno;
    if (dfd >= 0) close(dfd);
    throw Error(Error::Kind::Failed, shown + ": cannot sync its folder: " + errorText(err));
  }
  close(dfd);
}

// A deflate stream set up for gzip members; throws Failed when zlib cannot
// start (out of memory).
void startDeflate(z_stream& z) {
  z = z_stream{};
  if (deflateInit2(&z, kGzipLevel, Z_DEFLATED, kGzipWindowBits, kGzipMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    throw Error(Error::Kind::Failed, "cannot start gzip compression: out of memory");
}

// The deflate loop of both writers: feeds `size` bytes to `z`, ending the
// member when `finish`, and leaves what zlib makes of them where the sink
// says. `sink.room()` gives the next space for output (a pointer and its
// size) and `sink.took(n)` hands back how much of it was filled. Above level
// 0 the bytes zlib produces do not depend on how its output is cut up, so
// the streaming writer's chunks and a member's one buffer give one member.
template <class Sink>
void deflateInto(z_stream& z, const char* bytes, std::size_t size, bool finish, Sink& sink) {
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
  std::size_t left = size;
  for (;;) {
    const auto in = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
    z.avail_in = in;
    left -= in;
    const int flush = finish && left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      const auto [room, roomSize] = sink.room();
      z.next_out = reinterpret_cast<Bytef*>(room);
      z.avail_out = static_cast<uInt>(roomSize);
      rc = deflate(&z, flush);
      sink.took(roomSize - z.avail_out);
    } while (flush == Z_FINISH ? rc != Z_STREAM_END : z.avail_in > 0 || z.avail_out == 0);
    if (left == 0) return;
  }
}

}  // namespace

struct GzipMember::State {
  z_stream z;
  State() { startDeflate(z); }
  ~State() { deflateEnd(&z); }
};

GzipMember::GzipMember() : state_(std::make_unique<State>()) {}
GzipMember::~GzipMember() = default;

// Compressed straight into `out`, grown by zlib's bound on what the input
// left can become, so that a member is written once.
void GzipMember::compress(const char* bytes, std::size_t size, std::string& out) {
  z_stream& z = state_->z;
  deflateReset(&z);
  out.clear();
  struct {
    z_stream& z;
    std::string& out;
    std::size_t at = 0;
    std::pair<char*, std::size_t> room() {
      at = out.size();
      const std::size_t n = std::min<std::size_t>(
          std::max<std::size_t>(deflateBound(&z, z.avail_in), 64), std::numeric_limits<uInt>::max());
      out.resize(at + n);
      return {out.data() + at, n};
    }
    void took(std::size_t n) { out.resize(at + n); }
  } sink{z, out};
  deflateInto(z, bytes, size, true, sink);
}

struct Output::Deflater {
  z_stream z;
  Deflater() { startDeflate(z); }
  ~Deflater() { deflateEnd(&z); }
};

void removeTemporaries() noexcept {
  for (int k = 0; k < kSlots; ++k)
    if (gInUse[k]) unlink(gNamed[k]);
}

void installSignalCleanup() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  for (const int sig : kCleanedSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = removeNamedAndReraise;
    sigemptyset(&sa.sa_mask);
    for (const int other : kCleanedSignals) sigaddset(&sa.sa_mask, other);
    sigaction(sig, &sa, nullptr);
  }
}

int exitStatusOf(const Error& e) {
  switch (e.kind()) {
    case Error::Kind::Refused:
      return 2;
    case Error::Kind::Failed:
      return 1;
    case Error::Kind::BrokenPipe:
      return 128 + SIGPIPE;
  }
  return 1;
}

namespace {

// Where an output would land: the file there (device and inode), or, when
// there is none yet, its folder and the name it would get in it.
struct Landing {
  bool exists = false;
  struct stat file {};
  struct stat folder {};
  std::string name;
};

bool landingOf(const std::string& path, Landing& l) {
  if (path.empty() || path == "-") {
    l.exists = fstat(STDOUT_FILENO, &l.file) == 0;
    return l.exists && guarded(l.file);
  }
  if (stat(path.c_str(), &l.file) == 0) {
    l.exists = true;
    return guarded(l.file);
  }
  if (errno != ENOENT || path.back() == '/') return false;  // the writer words these
  const std::string target = followLinks(path, path);
  l.name = baseOf(target);
  return stat(folderOf(target).c_str(), &l.folder) == 0;
}

bool sameLanding(const Landing& a, const Landing& b) {
  if (a.exists != b.exists) return false;
  if (a.exists) return sameFile(a.file, b.file);
  return sameFile(a.folder, b.folder) && a.name == b.name;
}

std::string shownOutput(const NamedOutput& o) {
  return o.path.empty() || o.path == "-" ? "standard output" : o.path;
}

}  // namespace

void checkDistinct(const std::vector<NamedOutput>& outputs, const std::vector<std::string>& inputs) {
  std::vector<Landing> landings(outputs.size());
  std::vector<bool> known(outputs.size());
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    known[k] = landingOf(outputs[k].path, landings[k]);
    if (known[k] && landings[k].exists) refuseInputs(landings[k].file, inputs, shownOutput(outputs[k]));
  }
  for (std::size_t k = 0; k < outputs.size(); ++k)
    for (std::size_t e = 0; e < k; ++e)
      if (known[k] && known[e] && sameLanding(landings[k], landings[e]))
        throw Error(Error::Kind::Refused,
                    shownOutput(outputs[k]) + ": " + outputs[e].option + " and " +
                        outputs[k].option +
                        " name one file; each output needs a file of its own");
}

Output::Output(const std::string& path, const Settings& settings)
    : path_(path), settings_(settings) {
  buffer_.reserve(kBufferSize);
  if (settings_.gzip) deflater_ = std::make_unique<Deflater>();
  installSignalCleanup();
  if (path.empty() || path == "-") {
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) == 0) refuseInputs(st, settings_.inputs, "standard output");
    return;
  }
  if (path.back() == '/') throw Error(Error::Kind::Refused, path + ": is a directory");

  // The kernel follows the path first, /proc's links to open files included.
  struct stat st {};
  targetExisted_ = stat(path.c_str(), &st) == 0;
  if (!targetExisted_ && errno != ENOENT)
    throw Error(Error::Kind::Refused, path + ": cannot create output file: " + errorText(errno));
  if (targetExisted_) {
    if (S_ISDIR(st.st_mode)) throw Error(Error::Kind::Refused, path + ": is a directory");
    refuseInputs(st, settings_.inputs, path);
    struct stat out {};
    if (fstat(STDOUT_FILENO, &out) == 0 && sameFile(st, out)) return;  // standard output
    if (!S_ISREG(st.st_mode)) {
      // A device, FIFO or socket: written as it is. A FIFO's open waits for
      // its reader, as a shell's would.
      fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd_ < 0)
        throw Error(Error::Kind::Refused, path + ": cannot open for writing: " + errorText(errno));
      mode_ = Mode::Direct;
      return;
    }
  }
  target_ = followLinks(path, path);
  folder_ = folderOf(target_);
  struct stat resolved {};
  if (targetExisted_ && (stat(target_.c_str(), &resolved) != 0 || !sameFile(resolved, st)))
    throw Error(Error::Kind::Refused, path + ": cannot tell which folder the file is in");
  if (targetExisted_) refuseUnwritable(st);
  openTemporary(settings_.unnamedTemporary);
  if (targetExisted_) {
    // The replacement keeps the file's owner where permitted, then its mode
    // (a change of owner may clear set-id bits, so the mode goes second).
    if ((st.st_uid != geteuid() || st.st_gid != getegid()) &&
        fchown(fd_, st.st_uid, st.st_gid) != 0)
      (void)!fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
    fchmod(fd_, st.st_mode & 07777);
  } else if (mode_ == Mode::Named) {
    fchmod(fd_, 0666 & ~currentUmask());
  }
}

// An existing target is replaced only where a shell's > could write it: the
// user may write the file itself, and, in a sticky folder (/tmp), owns the
// file or the folder, for only they may rename over it there. Asked before any
// work, so that a job is not done to be thrown away at the rename.
void Output::refuseUnwritable(const struct stat& st) const {
  if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
    throw Error(Error::Kind::Refused, path_ + ": cannot write it: " + errorText(errno));
  struct stat folder {};
  if (stat(folder_.c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return;
  // Root (CAP_FOWNER) may rename over any file.
  const uid_t me = geteuid();
  if (me == 0 || st.st_uid == me || folder.st_uid == me) return;
  throw Error(Error::Kind::Refused, path_ + ": cannot replace it: it belongs to another user in "
                                            "the sticky folder " +
                                        folder_ + ", where only its owner may replace it");
}

void Output::openTemporary(bool unnamed) {
  if (unnamed) {
    // O_TMPFILE applies the umask to the mode, as a new file's creation would.
    fd_ = open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      mode_ = Mode::Unnamed;
      return;
    }
    const int err = errno;
    // Refusals that say the file system (or kernel) has no unnamed files;
    // anything else, such as a missing folder, is the path's own fault.
    if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL && err != ENOSYS) refuseFolder(err);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = folder_ + "/." + baseOf(target_) + "." + randomSuffix() + ".tmp";
    // The slot is claimed before the file exists, so no signal can leave it.
    slot_ = claimSlot(name);
    fd_ = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      named_ = name;
      mode_ = Mode::Named;
      return;
    }
    const int err = errno;
    releaseSlot(slot_);
    if (err != EEXIST) refuseFolder(err);
  }
  throw Error(Error::Kind::Failed, path_ + ": cannot create output file: no free temporary name");
}

// The new content is written to a file of its own in the target's folder, so
// a folder where no file can be made refuses even a target that is writable.
void Output::refuseFolder(int err) const {
  if (targetExisted_ && (err == EACCES || err == EPERM || err == EROFS))
    throw Error(Error::Kind::Refused,
                path_ + ": cannot replace it: no new file can be made in its folder " + folder_ +
                    " (" + errorText(err) +
                    "), and the output is written whole beside the file before it takes its name");
  throw Error(Error::Kind::Refused, path_ + ": cannot create output file: " + errorText(err));
}

Output::~Output() {
  if (mode_ != Mode::StandardOutput && fd_ >= 0) close(fd_);
  if (!named_.empty()) unlink(named_.c_str());
  releaseSlot(slot_);
}

void Output::fail(const std::string& what) const {
  const int err = errno;
  const std::string shown = mode_ == Mode::StandardOutput ? "standard output" : path_;
  if (err == EPIPE)
    throw Error(Error::Kind::BrokenPipe, shown + ": " + what + ": " + errorText(err));
  throw Error(Error::Kind::Failed, shown + ": " + what + ": " + errorText(err));
}

void Output::write(const char* bytes, std::size_t size) {
  if (committed_) throw Error(Error::Kind::Failed, path_ + ": written after commit");
  if (deflater_) {
    deflateBytes(bytes, size, false);
    return;
  }
  writeRaw(bytes, size);
}

void Output::writeMember(const char* bytes, std::size_t size) {
  if (committed_) throw Error(Error::Kind::Failed, path_ + ": written after commit");
  if (!deflater_) throw Error(Error::Kind::Failed, path_ + ": a gzip member for a plain file");
  if (memberOpen_) deflateBytes(nullptr, 0, true);
  writeRaw(bytes, size);
}

// Compressed bytes go to the plain writer as zlib gives them; `finish` ends
// the member, and the next bytes start another.
void Output::deflateBytes(const char* bytes, std::size_t size, bool finish) {
  if (size == 0 && !finish) return;
  char chunk[kDeflateChunk];
  struct {
    Output& self;
    char* chunk;
    std::pair<char*, std::size_t> room() { return {chunk, kDeflateChunk}; }
    void took(std::size_t n) { self.writeRaw(chunk, n); }
  } sink{*this, chunk};
  deflateInto(deflater_->z, bytes, size, finish, sink);
  memberOpen_ = !finish;
  if (finish) deflateReset(&deflater_->z);
}

void Output::writeRaw(const char* bytes, std::size_t size) {
  if (size >= kDirectBytes) {  // a block or an array: straight from the caller's memory
    flushBuffer();
    writeFully(bytes, size);
    return;
  }
  if (buffer_.size() + size > kBufferSize) flushBuffer();
  buffer_.append(bytes, size);
}

void Output::flushBuffer() {
  writeFully(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void Output::writeFully(const char* p, std::size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write failed");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
}

// Preallocated blocks also spare the rename over an old file its cost: a file
// system that allocates blocks late (ext4) allocates and starts writing back
// the whole new file inside that rename, which on a job of milliseconds can
// double its time. Without --sync nothing is durable at exit either way.
void Output::reserve(std::uint64_t bytes, bool exact) {
  // A compressed size is not known before it is written.
  if ((mode_ != Mode::Unnamed && mode_ != Mode::Named) || deflater_ || bytes == 0 || written_ > 0 ||
      bytes > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return;
  if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0) {
    reserved_ = true;
    return;
  }
  if (exact && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
    fail("no room for the " + std::to_string(bytes) + " bytes of the output");
}

// Links the unnamed file in: straight at the target's name when there was no
// file there, else at a random name renamed over the target, the one moment a
// named temporary exists (and the signal handlers know it).
void Output::placeUnnamed() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  const auto linkTo = [&](const std::string& name) {
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    // No /proc: AT_EMPTY_PATH links the descriptor itself where that is permitted.
    return linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
  };
  if (!targetExisted_) {
    const int err = linkTo(target_);
    if (err == 0) return;
    if (err != EEXIST) {
      errno = err;
      fail("cannot create");
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = folder_ + "/." + baseOf(target_) + "." + randomSuffix() + ".tmp";
    slot_ = claimSlot(name);
    const int err = linkTo(name);
    if (err == EEXIST) {
      releaseSlot(slot_);
      continue;
    }
    if (err != 0) {
      releaseSlot(slot_);
      errno = err;
      fail("cannot create");
    }
    named_ = name;
    if (std::rename(named_.c_str(), target_.c_str()) != 0) fail("cannot replace");
    named_.clear();
    releaseSlot(slot_);
    return;
  }
  errno = EEXIST;
  fail("cannot create");
}

void Output::commit() {
  if (committed_) return;
  // The last member ends; an output with no bytes is still gzip, one empty member.
  if (deflater_ && (memberOpen_ || written_ + buffer_.size() == 0)) deflateBytes(nullptr, 0, true);
  flushBuffer();
  // Blocks reserved past the end are freed by setting the size it has.
  if (reserved_ && ftruncate(fd_, static_cast<off_t>(written_)) != 0) fail("write failed");
  if (mode_ == Mode::StandardOutput || mode_ == Mode::Direct) {
    if (settings_.sync && fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) fail("cannot sync");
    committed_ = true;
    return;
  }
  if (settings_.sync && fsync(fd_) != 0) fail("cannot sync");
  if (mode_ == Mode::Unnamed) {
    placeUnnamed();
  } else if (std::rename(named_.c_str(), target_.c_str()) != 0) {
    fail("cannot replace");
  } else {
    named_.clear();
    releaseSlot(slot_);
  }
  const int fd = std::exchange(fd_, -1);
  committed_ = true;
  if (close(fd) != 0) fail("write failed");
  if (settings_.sync) syncFolder(folder_, path_);
}

}  // namespace outfile
