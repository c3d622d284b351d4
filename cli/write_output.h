// The command's output: standard output, or a file that appears whole or not
// at all (a temporary beside it, renamed when complete, removed on failure or
// on a signal).
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace cli {

/// The output could not be created or written; the message names the file.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Standard output for "" or "-", otherwise a temporary file beside `path`,
/// created at once so that an unusable path is refused before any work.
class Output {
 public:
  explicit Output(const std::string& path);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void write(const char* bytes, std::size_t size);
  /// Flushes and, for a file, moves the temporary onto the path.
  void commit();

 private:
  void flushBuffer();
  void writeFully(const char* bytes, std::size_t size);

  std::string path_;
  std::string tempPath_;
  int fd_ = -1;  // -1: standard output
  std::string buffer_;
  bool committed_ = false;
};

}  // namespace cli
