// Text and .npy input. Text: the delimiter is the first content line's (comma,
// else tab, else runs of blanks); blank lines and lines starting with '#' are
// skipped; a first line none of whose fields is a number is a header.
#include "read_matrix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "npy.h"
#include "npy_map.h"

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

std::string quoted(std::string_view s) {
  constexpr std::size_t kShown = 40;
  if (s.size() > kShown) return "'" + std::string(s.substr(0, kShown)) + "...'";
  return "'" + std::string(s) + "'";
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

Matrix fromNpy(std::string_view bytes, const std::string& name) {
  npy::Array a = npy::decode(bytes, name);
  if (a.dtype != npy::Dtype::Float64 && a.dtype != npy::Dtype::Float32)
    throw InputError(name + ": dtype " + dtypeName(a.dtype) +
                     " is not supported; float64 or float32 is needed");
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
      throw InputError(name + ": read failed: " + std::strerror(errno));
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

Matrix parseText(std::string_view text, const std::string& name) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte order mark
  Matrix m;
  char delimiter = 0;
  bool first = true;
  std::size_t widthLine = 0;
  std::size_t lineNo = 0;
  std::size_t pos = 0;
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
    std::vector<double> row(fields.size());
    std::size_t numbers = 0;
    const Field* bad = nullptr;
    Parse badKind = Parse::Ok;
    for (std::size_t k = 0; k < fields.size(); ++k) {
      const Parse p = parseNumber(fields[k].text, row[k]);
      if (p == Parse::Ok) {
        ++numbers;
      } else if (!bad) {
        bad = &fields[k];
        badKind = p;
      }
    }
    if (first && numbers == 0) {  // a header line of names
      first = false;
      continue;
    }
    first = false;
    if (bad) {
      const std::string where = location(name, lineNo, bad->column);
      if (bad->text.empty()) throw InputError(where + ": empty field");
      if (badKind == Parse::OutOfRange)
        throw InputError(where + ": " + quoted(bad->text) + " is out of range for a double");
      throw InputError(where + ": " + quoted(bad->text) + " is not a number");
    }
    if (m.rows == 0) {
      m.cols = fields.size();
      widthLine = lineNo;
    } else if (fields.size() != m.cols) {
      throw InputError(location(name, lineNo) + ": " + std::to_string(fields.size()) +
                       " fields, but line " + std::to_string(widthLine) + " has " +
                       std::to_string(m.cols));
    }
    m.values.insert(m.values.end(), row.begin(), row.end());
    ++m.rows;
  }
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

Matrix readMatrix(const std::string& path) {
  if (path != "-") {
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
  try {
    if (endsWith(path, ".npy") || hasNpyMagic(bytes)) return fromNpy(bytes, name);
  } catch (const npy::Error& e) {
    throw InputError(e.what());
  }
  return parseText(bytes, name);
}

std::vector<double> asDoubles(const Matrix& m) {
  if (!m.single) return std::vector<double>(m.doubles().begin(), m.doubles().end());
  return std::vector<double>(m.singles().begin(), m.singles().end());
}

}  // namespace cli
