// Writing the command's result: text (shortest round-trip numbers) or .npy, to
// standard output or to a file that appears whole or not at all (a temporary
// beside it, renamed when complete, removed on failure or on a signal).
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>

namespace cli {

/// The output could not be created or written; the message names the file.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Format { Text, Npy };

/// .npy by extension, text otherwise (and for standard output).
Format formatFor(const std::string& path);
/// Between the numbers of a square row: ',' for .csv, a tab for .tsv, else ' '.
char separatorFor(const std::string& path);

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

/// The condensed vector: one value per line, or a 1-D .npy array.
template <class T>
void writeCondensed(Output& out, Format format, std::span<const T> condensed);
/// The square matrix expanded from the condensed vector row by row (never held
/// whole): one row per line, or a 2-D .npy array.
template <class T>
void writeSquare(Output& out, Format format, char separator, std::span<const T> condensed,
                 std::size_t nobs);

}  // namespace cli
