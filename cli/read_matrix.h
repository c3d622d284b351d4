// Reading the command's matrices: delimited text (comma, semicolon, tab or
// spaces, quoted fields, a decimal point or comma, missing values as NaN, an
// optional header line of names, columns chosen by name or number), gzipped or
// not, or .npy (float, int, uint or bool, either order), always returned as
// C-order rows x cols. Every refusal names file, line, column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

/// Bad input: the message names the file and, for text, the line and column.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A file that could be opened but not read (an I/O error): exit status 1.
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Matrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  bool single = false;        // the values came as float32 (.npy only)
  std::vector<double> values; // rows x cols, C order; filled when !single
  std::vector<float> floats;  // filled when single
  bool oneDimensional = false;  // a 1-D .npy array, held as 1 x n
  // A C-order float64 or float32 .npy file read in place: values and floats
  // stay empty and the data are the mapping's, valid while it lives.
  std::shared_ptr<const void> mapping;
  const void* mapped = nullptr;

  /// The values in place (filled when !single).
  std::span<const double> doubles() const;
  /// The values in place (filled when single).
  std::span<const float> singles() const;
};

/// The fields a text input reads as missing (NaN) unless told otherwise:
/// the empty field, NA, NaN, nan, N/A and null.
std::vector<std::string> defaultMissing();

/// How a text input's fields, first line and columns are taken.
struct TextOptions {
  enum class Header {
    Detect,  // a first line of names (no field a number, all printable), or
             // pandas' default names 0,1,...,m-1, is a header
    Yes,     // the first line is a header, whatever it holds
    No,      // the first line is data
  };
  Header header = Header::Detect;
  /// Columns to use / to leave out: comma-separated 1-based numbers, ranges
  /// (2-5) or header names (quoted when they hold a comma); empty for all /
  /// none.
  std::string columns;
  std::string drop;
  /// The field separator: ',', ';', '\t', another punctuation character, or
  /// ' ' for runs of blanks; 0 detects it from the first lines (tab, then
  /// semicolon, then comma, else blanks).
  char delimiter = 0;
  /// The decimal mark, '.' or ','.
  char decimal = '.';
  /// Fields read as NaN, compared after unquoting and trimming blanks.
  std::vector<std::string> missing = defaultMissing();
  /// Whether Detect takes pandas' default names for a header. A file of one
  /// value per variable (scales, weights) may well start with 0, or 0,1: it
  /// reads them as data.
  bool defaultNames = true;
  /// Asked before a buffer of the reader grows by `bytes` (the bytes read or
  /// decompressed, the values parsed, a .npy array's copies), `what` naming
  /// them; it throws to refuse. Empty: nothing is asked.
  std::function<void(std::uint64_t bytes, const std::string& what)> reserve;
};

/// Parses delimited text; `name` is used in messages.
Matrix parseText(std::string_view text, const std::string& name, const TextOptions& options = {});
/// Every gzip member of `bytes`, inflated one after another (zero bytes after
/// the last are padding); InputError for anything else. The output is asked of
/// options.reserve as it grows.
std::string gunzip(std::string_view bytes, const std::string& name,
                   const TextOptions& options = {});
/// Reads a file ("-" is standard input), gzip-compressed or not: .npy by
/// extension or by its magic bytes, text otherwise; a binary file that is
/// neither is refused. Integer and bool .npy arrays are converted to double. A
/// C-order little-endian float64 or float32 .npy file is mapped, not copied.
/// Every buffer in proportion to the input is asked of options.reserve first.
Matrix readMatrix(const std::string& path, const TextOptions& options = {});

/// The values as double, whatever they came as.
std::vector<double> asDoubles(const Matrix& m);

}  // namespace cli
