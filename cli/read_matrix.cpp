// Text and .npy input. Text: the delimiter is the first content line's (comma,
// else tab, else runs of blanks); blank lines and lines starting with '#' are
// skipped; a first line none of whose fields is a number is a header.
#include "read_matrix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <type_traits>

#include "npy.h"
#include "npy_map.h"
#include "outfile/printable.h"

namespace cli {
namespace {

struct Field {
  std::string_view text;
  std::size_t column;  // 1-based, of the field's first character
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s, std::size_t& offset) {
  std::size_t b = 0;
  while (b < s.size() && isBlank(s[b])) ++b;
  std::size_t e = s.size();
  while (e > b && isBlank(s[e - 1])) --e;
  offset += b;
  return s.substr(b, e - b);
}

std::vector<Field> splitFields(std::string_view line, char delimiter) {
  std::vector<Field> fields;
  if (delimiter == ' ') {
    std::size_t k = 0;
    while (k < line.size()) {
      while (k < line.size() && isBlank(line[k])) ++k;
      if (k == line.size()) break;
      const std::size_t start = k;
      while (k < line.size() && !isBlank(line[k])) ++k;
      fields.push_back({line.substr(start, k - start), start + 1});
    }
    return fields;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find(delimiter, start);
    const std::string_view raw =
        line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::size_t offset = start;
    const std::string_view text = trim(raw, offset);
    fields.push_back({text, offset + 1});
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fields;
}

enum class Parse { Ok, NotANumber, OutOfRange };

// A whole field as a double: decimal or scientific, nan, inf, infinity, with an
// optional sign. Values too small for a double read as 0 or a subnormal, as
// strtod gives them; too large ones are refused.
Parse parseNumber(std::string_view s, double& value) {
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  if (s.empty()) return Parse::NotANumber;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ptr != s.data() + s.size()) return Parse::NotANumber;
  if (ec == std::errc::invalid_argument) return Parse::NotANumber;
  if (ec == std::errc::result_out_of_range) {
    const std::string copy(s);
    errno = 0;
    const double v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return Parse::OutOfRange;
    value = v;
  }
  return Parse::Ok;
}

std::string location(const std::string& name, std::size_t line, std::size_t column = 0) {
  std::string s = name + ":" + std::to_string(line);
  if (column) s += ":" + std::to_string(column);
  return s;
}

// A first line of names: no field a number and no control byte in it, so a
// line of NUL bytes or other binary is no header.
bool looksLikeNames(const std::vector<Field>& fields, std::string_view line) {
  for (const char c : line) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  for (const Field& f : fields) {
    double v = 0;
    if (parseNumber(f.text, v) == Parse::Ok) return false;
  }
  return true;
}

bool allDigits(std::string_view s) {
  if (s.empty() || s.size() > 9) return false;
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::size_t toIndex(std::string_view s) {
  std::size_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// The 0-based columns a --columns or --drop LIST names: a header name first,
// else a 1-based number or a range a-b of them.
std::vector<std::size_t> listedColumns(const std::string& list, const char* option,
                                       const std::vector<std::string>& names, std::size_t width,
                                       const std::string& file) {
  std::vector<std::size_t> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    std::size_t offset = 0;
    const std::string_view item =
        trim(std::string_view(list).substr(
                 start, comma == std::string::npos ? std::string::npos : comma - start),
             offset);
    const auto refuse = [&](const std::string& why) -> InputError {
      return InputError(std::string(option) + " " + outfile::quotedField(item) + ": " + why);
    };
    if (item.empty()) throw refuse("an empty item in the list");
    bool named = false;
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == item) {
        out.push_back(k);
        named = true;
      }
    if (!named) {
      const std::size_t dash = item.find('-', 1);
      const std::string_view lo = item.substr(0, dash);
      const std::string_view hi = dash == std::string_view::npos ? lo : item.substr(dash + 1);
      if (!allDigits(lo) || !allDigits(hi)) {
        if (names.empty())
          throw refuse("not a column number, and " + file + " has no header of names");
        throw refuse("no column of " + file + " has that name");
      }
      const std::size_t a = toIndex(lo), b = toIndex(hi);
      if (a < 1 || b < a || b > width)
        throw refuse("columns are numbered 1 to " + std::to_string(width) + " in " + file);
      for (std::size_t k = a; k <= b; ++k) out.push_back(k - 1);
    }
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

std::vector<bool> selectColumns(const TextOptions& o, const std::vector<std::string>& names,
                                std::size_t width, const std::string& file) {
  std::vector<bool> keep(width, o.columns.empty());
  if (!o.columns.empty())
    for (const std::size_t k : listedColumns(o.columns, "--columns", names, width, file))
      keep[k] = true;
  if (!o.drop.empty())
    for (const std::size_t k : listedColumns(o.drop, "--drop", names, width, file)) keep[k] = false;
  return keep;
}

bool hasNpyMagic(std::string_view bytes) {
  return bytes.size() >= 6 && bytes.substr(0, 6) == std::string_view("\x93NUMPY", 6);
}

bool endsWith(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t k = 0; k < suffix.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + k])) != suffix[k])
      return false;
  return true;
}

const char* dtypeName(npy::Dtype d) {
  switch (d) {
    case npy::Dtype::Float64: return "float64";
    case npy::Dtype::Float32: return "float32";
    case npy::Dtype::Int8: return "int8";
    case npy::Dtype::UInt8: return "uint8";
    case npy::Dtype::Int16: return "int16";
    case npy::Dtype::UInt16: return "uint16";
    case npy::Dtype::Int32: return "int32";
    case npy::Dtype::UInt32: return "uint32";
    case npy::Dtype::Int64: return "int64";
    case npy::Dtype::UInt64: return "uint64";
    case npy::Dtype::Bool: return "bool";
  }
  return "unknown";
}

template <class T>
std::vector<T> toCOrder(const npy::Array& a, std::size_t rows, std::size_t cols) {
  std::vector<T> v(rows * cols);
  const auto* src = a.data.data();
  if (!a.fortranOrder || rows < 2 || cols < 2) {
    if (!v.empty()) std::memcpy(v.data(), src, v.size() * sizeof(T));
    return v;
  }
  for (std::size_t j = 0; j < cols; ++j)
    for (std::size_t i = 0; i < rows; ++i)
      std::memcpy(&v[i * cols + j], src + (j * rows + i) * sizeof(T), sizeof(T));
  return v;
}

// An integer or bool array made float64 in place. Every value must be exact
// in a double, as counts and 0/1 data are; a larger 64-bit one is refused.
template <class T>
void widen(npy::Array& a, const std::string& name) {
  const std::size_t n = a.data.size() / sizeof(T);
  std::vector<unsigned char> out(n * sizeof(double));
  for (std::size_t k = 0; k < n; ++k) {
    T v;
    std::memcpy(&v, a.data.data() + k * sizeof(T), sizeof(T));
    const double d = static_cast<double>(v);
    if constexpr (sizeof(T) == 8) {
      constexpr double kLimit = std::is_signed_v<T> ? 9223372036854775808.0    // 2^63
                                                    : 18446744073709551616.0;  // 2^64
      if (!(d < kLimit) || static_cast<T>(d) != v)
        throw InputError(name + ": element " + std::to_string(k) + " (" + std::to_string(v) +
                         ") of the " + dtypeName(a.dtype) + " array is not exact as a double");
    }
    std::memcpy(out.data() + k * sizeof(double), &d, sizeof d);
  }
  a.data = std::move(out);
  a.dtype = npy::Dtype::Float64;
}

void convertToDouble(npy::Array& a, const std::string& name) {
  switch (a.dtype) {
    case npy::Dtype::Int8:
      return widen<std::int8_t>(a, name);
    case npy::Dtype::UInt8:
      return widen<std::uint8_t>(a, name);
    case npy::Dtype::Bool:
      return widen<std::uint8_t>(a, name);
    case npy::Dtype::Int16:
      return widen<std::int16_t>(a, name);
    case npy::Dtype::UInt16:
      return widen<std::uint16_t>(a, name);
    case npy::Dtype::Int32:
      return widen<std::int32_t>(a, name);
    case npy::Dtype::UInt32:
      return widen<std::uint32_t>(a, name);
    case npy::Dtype::Int64:
      return widen<std::int64_t>(a, name);
    case npy::Dtype::UInt64:
      return widen<std::uint64_t>(a, name);
    case npy::Dtype::Float64:
    case npy::Dtype::Float32:
      return;
  }
}

bool isGzip(std::string_view bytes) {
  return bytes.size() >= 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b';
}

// Every gzip member of `bytes`, inflated one after another.
std::string gunzip(std::string_view bytes, const std::string& name) {
  std::string out;
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw InputError(name + ": cannot start zlib");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
  std::size_t fed = z.avail_in;
  char buf[1 << 16];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    const int rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (z.avail_in == 0 && fed < bytes.size()) {
      const std::size_t more = std::min<std::size_t>(bytes.size() - fed, UINT32_MAX);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + fed));
      z.avail_in = static_cast<uInt>(more);
      fed += more;
    }
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0) break;
      inflateReset(&z);  // another member follows
      continue;
    }
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_in > 0)) {
      inflateEnd(&z);
      throw InputError(name + ": corrupt or truncated gzip data");
    }
  }
  inflateEnd(&z);
  return out;
}

Matrix fromNpy(std::string_view bytes, const std::string& name) {
  npy::Array a = npy::decode(bytes, name);
  if (a.dtype != npy::Dtype::Float64 && a.dtype != npy::Dtype::Float32) convertToDouble(a, name);
  Matrix m;
  if (a.shape.size() == 1) {
    m.rows = 1;
    m.cols = a.shape[0];
    m.oneDimensional = true;
  } else if (a.shape.size() == 2) {
    m.rows = a.shape[0];
    m.cols = a.shape[1];
  } else {
    throw InputError(name + ": a " + std::to_string(a.shape.size()) +
                     "-dimensional array; a 2-D array (observations x variables) is needed");
  }
  m.single = a.dtype == npy::Dtype::Float32;
  if (m.single)
    m.floats = toCOrder<float>(a, m.rows, m.cols);
  else
    m.values = toCOrder<double>(a, m.rows, m.cols);
  return m;
}

// The whole of a file descriptor; `name` for messages.
std::string readAll(int fd, const std::string& name) {
  std::string bytes;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ReadError(name + ": read failed: " + std::strerror(errno));
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

Matrix parseText(std::string_view text, const std::string& name, const TextOptions& options) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte order mark
  Matrix m;
  char delimiter = 0;
  bool first = true;
  std::vector<std::string> names;  // the header's, when there is one
  std::vector<bool> keep;          // per column, once the width is known
  std::size_t width = 0;
  std::size_t widthLine = 0;
  std::size_t lineNo = 0;
  std::size_t pos = 0;
  std::vector<double> row;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t lead = 0;
    while (lead < line.size() && isBlank(line[lead])) ++lead;
    if (lead == line.size() || line[lead] == '#') continue;

    if (delimiter == 0)
      delimiter = line.find(',') != std::string_view::npos    ? ','
                  : line.find('\t') != std::string_view::npos ? '\t'
                                                               : ' ';
    const std::vector<Field> fields = splitFields(line, delimiter);
    if (first) {
      first = false;
      width = fields.size();
      widthLine = lineNo;
      const bool header =
          options.header == TextOptions::Header::Yes ||
          (options.header == TextOptions::Header::Detect && looksLikeNames(fields, line));
      if (header)
        for (const Field& f : fields) names.emplace_back(f.text);
      keep = selectColumns(options, names, width, name);
      if (header) {
        for (std::size_t k = 0; k < width; ++k)
          if (keep[k] && names[k].empty())
            throw InputError(location(name, lineNo) + ": column " + std::to_string(k + 1) +
                             " has no name in the header (a row index?); choose the columns "
                             "with --columns or --drop");
        continue;
      }
    }
    if (fields.size() != width)
      throw InputError(location(name, lineNo) + ": " + std::to_string(fields.size()) +
                       " fields, but line " + std::to_string(widthLine) + " has " +
                       std::to_string(width));
    row.clear();
    for (std::size_t k = 0; k < width; ++k) {
      if (!keep[k]) continue;
      const Field& f = fields[k];
      double v = 0;
      const Parse p = parseNumber(f.text, v);
      if (p == Parse::Ok) {
        row.push_back(v);
        continue;
      }
      const std::string where = location(name, lineNo, f.column);
      if (f.text.empty()) throw InputError(where + ": empty field");
      if (p == Parse::OutOfRange)
        throw InputError(where + ": " + outfile::quotedField(f.text) +
                         " is out of range for a double");
      std::string column = "column " + std::to_string(k + 1);
      if (!names.empty()) column += " " + outfile::quotedField(names[k]);
      throw InputError(where + ": " + outfile::quotedField(f.text) + " is not a number (" + column +
                       "; leave it out with --drop)");
    }
    m.values.insert(m.values.end(), row.begin(), row.end());
    ++m.rows;
  }
  m.cols = 0;
  for (const bool k : keep) m.cols += k;
  return m;
}

namespace {

// The mapped form of a file the copying reader would accept unchanged, or
// nothing (the copying reader then reads it, and words any refusal).
std::optional<Matrix> mapNpy(const std::string& path) {
  std::unique_ptr<npy::MappedFile> file;
  try {
    file = npy::MappedFile::open(path);
  } catch (const npy::Error&) {
    return std::nullopt;
  }
  const npy::Header& h = file->header();
  const bool floating = h.dtype == npy::Dtype::Float64 || h.dtype == npy::Dtype::Float32;
  if (!floating || h.shape.size() != 2 || h.bigEndian != (std::endian::native == std::endian::big))
    return std::nullopt;
  Matrix m;
  m.rows = h.shape[0];
  m.cols = h.shape[1];
  if (h.fortranOrder && m.rows > 1 && m.cols > 1) return std::nullopt;
  m.single = h.dtype == npy::Dtype::Float32;
  m.mapped = file->data();
  m.mapping = std::shared_ptr<const void>(std::move(file));
  return m;
}

bool isNpyFile(const std::string& path) {
  if (endsWith(path, ".npy")) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[6];
  const bool npy = ::read(fd, magic, sizeof magic) == sizeof magic &&
                   hasNpyMagic(std::string_view(magic, sizeof magic));
  ::close(fd);
  return npy;
}

}  // namespace

std::span<const double> Matrix::doubles() const {
  if (mapped != nullptr && !single) return {static_cast<const double*>(mapped), rows * cols};
  return values;
}

std::span<const float> Matrix::singles() const {
  if (mapped != nullptr && single) return {static_cast<const float*>(mapped), rows * cols};
  return floats;
}

Matrix readMatrix(const std::string& path, const TextOptions& options) {
  const bool plain = options.columns.empty() && options.drop.empty() &&
                     options.header == TextOptions::Header::Detect;
  if (path != "-" && plain) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && isNpyFile(path))
      if (std::optional<Matrix> m = mapNpy(path)) return std::move(*m);
  }
  std::string bytes;
  std::string name = path;
  if (path == "-") {
    name = "<stdin>";
    bytes = readAll(STDIN_FILENO, name);
  } else {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw InputError(path + ": cannot open: " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      throw InputError(path + ": is a directory");
    }
    try {
      bytes = readAll(fd, path);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
  }
  if (isGzip(bytes)) bytes = gunzip(bytes, name);
  try {
    if (hasNpyMagic(bytes) || (endsWith(path, ".npy") && !isGzip(bytes))) {
      if (!options.columns.empty() || !options.drop.empty() ||
          options.header != TextOptions::Header::Detect)
        throw InputError(name +
                         ": a .npy file has no header or columns to choose; "
                         "--header, --no-header, --columns and --drop apply to text input");
      return fromNpy(bytes, name);
    }
  } catch (const npy::Error& e) {
    throw InputError(e.what());
  }
  // Text has no NUL bytes; a file whose start has one is some other format.
  if (std::string_view(bytes).substr(0, 1 << 16).find('\0') != std::string_view::npos)
    throw InputError(name + ": a binary file, neither .npy nor delimited text");
  return parseText(bytes, name, options);
}

std::vector<double> asDoubles(const Matrix& m) {
  if (!m.single) return std::vector<double>(m.doubles().begin(), m.doubles().end());
  return std::vector<double>(m.singles().begin(), m.singles().end());
}

}  // namespace cli
