// Reading the command's matrices: delimited text (comma, tab or spaces, with an
// optional header line of names) or .npy (2-D float64/float32, either order),
// always returned as C-order rows x cols. Every refusal names file, line, column.
#pragma once

#include <cstddef>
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

/// Parses delimited text; `name` is used in messages.
Matrix parseText(std::string_view text, const std::string& name);
/// Reads a file ("-" is standard input): .npy by extension or by its magic
/// bytes, text otherwise. A C-order little-endian float64 or float32 .npy file
/// is mapped rather than copied.
Matrix readMatrix(const std::string& path);

/// The values as double, whatever they came as.
std::vector<double> asDoubles(const Matrix& m);

}  // namespace cli
