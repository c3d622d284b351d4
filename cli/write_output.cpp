// Formatting the result: text in the shortest round-trip form, or .npy with a
// header padded so that the data start on a 64-byte boundary.
#include "write_output.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "npy.h"

namespace cli {
namespace {

bool endsWith(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (std::size_t k = 0; k < n; ++k)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + k])) != suffix[k]) return false;
  return true;
}

template <class T>
npy::Dtype dtypeOf() {
  return sizeof(T) == 8 ? npy::Dtype::Float64 : npy::Dtype::Float32;
}

// A C-order .npy header (version 1.0, or 2.0 when the dictionary needs more
// than 16 bits of length), padded so that the data start on a 64-byte boundary.
std::string npyHeader(npy::Dtype dtype, const std::vector<std::uint64_t>& shape) {
  std::string dims;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (k) dims += ", ";
    dims += std::to_string(shape[k]);
  }
  if (shape.size() == 1) dims += ",";
  std::string dict =
      "{'descr': '" + npy::descr(dtype) + "', 'fortran_order': False, 'shape': (" + dims + "), }";
  const bool v2 = dict.size() + 1 + 10 + 64 > 65535;
  const std::size_t prefix = v2 ? 12 : 10;
  const std::size_t total = (prefix + dict.size() + 1 + 63) / 64 * 64;
  dict.append(total - prefix - dict.size() - 1, ' ');
  dict += '\n';
  std::string header("\x93NUMPY", 6);
  header += static_cast<char>(v2 ? 2 : 1);
  header += '\0';
  const std::size_t len = dict.size();
  for (std::size_t b = 0; b < (v2 ? 4u : 2u); ++b) header += static_cast<char>((len >> (8 * b)) & 0xFF);
  return header + dict;
}

template <class T>
void appendNumber(std::string& s, T value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);  // shortest round trip
  s.append(buf, r.ptr);
}

// Pair (i, j), i < j, in the condensed vector.
std::size_t pairIndex(std::size_t nobs, std::size_t i, std::size_t j) {
  return i * nobs - i * (i + 1) / 2 + (j - i - 1);
}

}  // namespace

Format formatFor(const std::string& path) {
  return endsWith(path, ".npy") ? Format::Npy : Format::Text;
}

char separatorFor(const std::string& path) {
  if (endsWith(path, ".csv")) return ',';
  if (endsWith(path, ".tsv") || endsWith(path, ".tab")) return '\t';
  return ' ';
}

template <class T>
void writeCondensed(Output& out, Format format, std::span<const T> condensed) {
  std::string text;
  if (format == Format::Npy) {
    text = npyHeader(dtypeOf<T>(), {condensed.size()});
    out.write(text.data(), text.size());
    out.write(reinterpret_cast<const char*>(condensed.data()), condensed.size_bytes());
    return;
  }
  for (const T v : condensed) {
    text.clear();
    appendNumber(text, v);
    text += '\n';
    out.write(text.data(), text.size());
  }
}

template <class T>
void writeSquare(Output& out, Format format, char separator, std::span<const T> condensed,
                 std::size_t nobs) {
  std::string text;
  if (format == Format::Npy) {
    text = npyHeader(dtypeOf<T>(), {nobs, nobs});
    out.write(text.data(), text.size());
  }
  for (std::size_t i = 0; i < nobs; ++i) {
    for (std::size_t j = 0; j < nobs; ++j) {
      const T v = i == j  ? T{0}
                  : i < j ? condensed[pairIndex(nobs, i, j)]
                          : condensed[pairIndex(nobs, j, i)];
      if (format == Format::Npy) {
        out.write(reinterpret_cast<const char*>(&v), sizeof v);
        continue;
      }
      text.clear();
      if (j) text += separator;
      appendNumber(text, v);
      if (j + 1 == nobs) text += '\n';
      out.write(text.data(), text.size());
    }
  }
}

template void writeCondensed(Output&, Format, std::span<const double>);
template void writeCondensed(Output&, Format, std::span<const float>);
template void writeSquare(Output&, Format, char, std::span<const double>, std::size_t);
template void writeSquare(Output&, Format, char, std::span<const float>, std::size_t);

}  // namespace cli
