// Reading and writing .npy files (format versions 1.0 to 3.0): the numeric and
// bool dtypes, little- or big-endian on disk, C or Fortran order. Data is held
// in native (little-endian) byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace npy {

enum class Dtype { Float64, Float32, Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64, Bool };

/// A file that is missing, unreadable, or not a .npy file this reader takes;
/// the message names the file and the problem.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Array {
  Dtype dtype = Dtype::Float64;
  std::vector<std::uint64_t> shape;  // as the header gives it; empty for a 0-d array
  bool fortranOrder = false;
  std::vector<unsigned char> data;   // elementCount() * itemSize(dtype) bytes, native order

  std::uint64_t elementCount() const;
};

std::size_t itemSize(Dtype dtype);
/// The dtype's descr in the header, e.g. "<f8".
std::string descr(Dtype dtype);

Array decode(std::string_view bytes, const std::string& nameForErrors);
std::string encode(const Array& array);

/// What a file's header says, and where its data start.
struct Header {
  Dtype dtype = Dtype::Float64;
  std::vector<std::uint64_t> shape;
  bool fortranOrder = false;
  bool bigEndian = false;       // on disk
  std::size_t dataOffset = 0;   // bytes before the data
  std::uint64_t dataBytes = 0;  // elements * item size
};
/// The header at the start of bytes (which may hold only a prefix of the file).
Header decodeHeader(std::string_view bytes, const std::string& nameForErrors);

/// Reads a whole file; throws Error naming the file.
Array read(const std::string& path);
/// Writes the file directly (callers wanting an atomic replace write to a
/// temporary beside the target and rename it).
void write(const std::string& path, const Array& array);

}  // namespace npy
