// One writer for every output file. A regular file is replaced whole or not at
// all; standard output, a device, a FIFO or a socket is written directly and
// never replaced; a directory or a file that is also an input is refused. Any
// of them may be written gzip-compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct stat;

namespace outfile {

/// Why an output cannot be made or written; the message names the file.
class Error : public std::runtime_error {
 public:
  enum class Kind {
    Refused,     // refused before any work: a directory, an input, a missing folder
    Failed,      // creating, writing or replacing failed
    BrokenPipe,  // the reader of a pipe went away (SIGPIPE was ignored)
  };
  Error(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

struct Settings {
  /// Files the output must not be, compared by device and inode ("-" is
  /// standard input's file).
  std::vector<std::string> inputs;
  /// Make the output durable at commit: fsync the file and then its directory.
  bool sync = false;
  /// Use an unnamed temporary (O_TMPFILE) where the file system offers one; false
  /// forces the named one other file systems get.
  bool unnamedTemporary = true;
  /// Write gzip: the bytes given to write() are compressed as they come, and
  /// writeMember() adds members compressed elsewhere, so the file is one or
  /// more gzip members, as gzip -d and every gzip reader take them.
  bool gzip = false;
};

/// Compresses bytes into one whole gzip member on the calling thread, for
/// Output::writeMember: worker threads compress their blocks in parallel and
/// the ordered write only copies. Keeps zlib's state from one member to the next.
class GzipMember {
 public:
  GzipMember();
  ~GzipMember();
  GzipMember(const GzipMember&) = delete;
  GzipMember& operator=(const GzipMember&) = delete;
  /// `size` bytes as one gzip member, in place of `out`'s content.
  void compress(const char* bytes, std::size_t size, std::string& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Standard output for "" or "-", otherwise the file `path`, prepared at once so
/// that an unusable path is refused before any work. Destruction without
/// commit() leaves an existing file as it was. Not thread-safe.
class Output {
 public:
  enum class Mode {
    StandardOutput,  // written to file descriptor 1
    Direct,          // a device, FIFO or socket opened and written as it is
    Unnamed,         // an O_TMPFILE in the target's folder, linked into place
    Named,           // a randomly named O_EXCL temporary beside the target, renamed
  };

  explicit Output(const std::string& path, const Settings& settings = {});
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void write(const char* bytes, std::size_t size);
  /// With Settings::gzip: whole gzip members (GzipMember's), written as they
  /// are after everything write() was given before.
  void writeMember(const char* bytes, std::size_t size);
  bool gzip() const noexcept { return deflater_ != nullptr; }
  /// Sets aside disk space for a replacing temporary before it is written:
  /// `bytes` in all when `exact`, an estimate otherwise. An exact reservation
  /// the disk cannot hold fails here, before any work; an estimate it cannot
  /// hold, or a file system without preallocation, is no error. Space not
  /// written is given back at commit. Does nothing for other outputs.
  void reserve(std::uint64_t bytes, bool exact);
  /// Flushes, and for a regular file puts the new content in place.
  void commit();
  Mode mode() const noexcept { return mode_; }

 private:
  void writeRaw(const char* bytes, std::size_t size);
  void deflateBytes(const char* bytes, std::size_t size, bool finish);
  void flushBuffer();
  void writeFully(const char* bytes, std::size_t size);
  void refuseUnwritable(const struct stat& st) const;
  [[noreturn]] void refuseFolder(int err) const;
  void openTemporary(bool unnamed);
  void placeUnnamed();
  [[noreturn]] void fail(const std::string& what) const;

  std::string path_;    // as given, for messages
  std::string target_;  // the file replaced: path_ with its symlinks followed
  std::string folder_;  // target_'s directory
  std::string named_;   // a named temporary, while one exists
  Settings settings_;
  Mode mode_ = Mode::StandardOutput;
  int fd_ = 1;
  bool targetExisted_ = false;
  bool committed_ = false;
  int slot_ = -1;  // the signal cleanup's slot for named_
  std::uint64_t written_ = 0;
  bool reserved_ = false;
  std::string buffer_;
  struct Deflater;
  std::unique_ptr<Deflater> deflater_;  // with Settings::gzip
  bool memberOpen_ = false;             // deflater_ holds bytes of an unfinished member
};

/// One output of a command and the option that names it ("-o"), for
/// checkDistinct's messages.
struct NamedOutput {
  std::string option;
  std::string path;  // "" or "-" for standard output
};

/// Refuses (Refused) any output that is also one of `inputs` ("-" is standard
/// input's file) or another of `outputs`, before either is opened: the same
/// device and inode once symlinks are followed, or, for outputs not yet
/// there, the same name in the same folder. Regular files and FIFOs are
/// compared; a terminal or a socket may well be both ends of a command.
void checkDistinct(const std::vector<NamedOutput>& outputs, const std::vector<std::string>& inputs);

/// Handlers for SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGABRT, SIGPIPE and
/// the other catchable signals that kill by default, which remove any named
/// temporary and then die of the same signal; a signal inherited as ignored
/// stays ignored. Output calls it; calling it again does nothing.
void installSignalCleanup();

/// Removes every named temporary an Output holds; async-signal-safe, for a
/// handler of its own that ends the process (an unnamed one goes with it).
void removeTemporaries() noexcept;

/// The exit status the command and zucall give an Error: 2 for Refused, 1 for
/// Failed, 128 + SIGPIPE for BrokenPipe.
int exitStatusOf(const Error& e);

}  // namespace outfile
