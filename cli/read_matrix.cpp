// Text and .npy input. Text: the delimiter is detected from the first lines
// (the first of tab, semicolon and comma that splits each of them into the
// same number of fields, else runs of blanks) unless given; blank lines and
// lines starting with '#' are skipped; fields may be quoted as RFC 4180 has it
// ("a, b", "say ""hi""", line breaks inside); a first line none of whose fields
// is a number, or pandas' default names 0,1,...,m-1, is a header.
//
// Most files have no quotes: their lines are split where they stand, with no
// copy, and only a line with a field that starts with a quote is read again by
// the quote-aware splitter, which may take further lines into the record.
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
#include <deque>
#include <iterator>
#include <limits>
#include <optional>
#include <system_error>
#include <type_traits>

#include "npy.h"
#include "npy_map.h"
#include "outfile/printable.h"

namespace cli {

std::vector<std::string> defaultMissing() { return {"", "NA", "NaN", "nan", "N/A", "null"}; }

namespace {

struct Field {
  std::string_view text;  // unquoted, outer blanks trimmed
  std::size_t line;       // the physical line of its first character
  std::size_t column;     // 1-based, of its first character (an opening quote)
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

std::string location(const std::string& name, std::size_t line, std::size_t column = 0) {
  std::string s = name + ":" + std::to_string(line);
  if (column) s += ":" + std::to_string(column);
  return s;
}

// Room in `buffer` for `more` elements past its size. A buffer that must grow
// doubles (from 1 MiB), and asks the budget for the new one first: the old is
// still held while the new is filled.
template <class Buffer>
void makeRoom(Buffer& buffer, std::size_t more, const TextOptions& options,
              const std::string& what) {
  using Element = typename Buffer::value_type;
  const std::size_t need = buffer.size() + more;
  if (need <= buffer.capacity()) return;
  const std::size_t grown =
      std::max({need, buffer.capacity() * 2, (std::size_t{1} << 20) / sizeof(Element)});
  if (options.reserve) options.reserve(std::uint64_t{grown} * sizeof(Element), what);
  buffer.reserve(grown);
}

// The records of a text, one after another: blank lines and comment lines are
// skipped, fields are split at the delimiter (at runs of blanks for ' ') and
// unquoted. A record is one line unless a quoted field holds a line break.
class Records {
 public:
  Records(std::string_view text, char delimiter, const std::string& name)
      : text_(text), delimiter_(delimiter), name_(name) {}

  /// The next record's fields, or false at the end of the text.
  bool next() {
    while (pos_ < text_.size()) {
      const std::size_t start = pos_;
      std::size_t end = text_.find('\n', pos_);
      if (end == std::string_view::npos) end = text_.size();
      std::string_view line = text_.substr(start, end - start);
      pos_ = end + 1;
      ++lineNo_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::size_t lead = 0;
      while (lead < line.size() && isBlank(line[lead])) ++lead;
      if (lead == line.size() || line[lead] == '#') continue;
      recordLine_ = lineNo_;
      if (!splitPlain(line)) splitQuoted(start);
      return true;
    }
    return false;
  }
  const std::vector<Field>& fields() const { return fields_; }
  /// The physical line the record starts on.
  std::size_t line() const { return recordLine_; }

 private:
  // The fields of a line without quotes, in place; false, with nothing
  // decided, when a field starts with a quote.
  bool splitPlain(std::string_view line) {
    fields_.clear();
    if (delimiter_ == ' ') {
      std::size_t k = 0;
      while (k < line.size()) {
        while (k < line.size() && isBlank(line[k])) ++k;
        if (k == line.size()) break;
        if (line[k] == '"') return false;
        const std::size_t start = k;
        while (k < line.size() && !isBlank(line[k])) ++k;
        fields_.push_back({line.substr(start, k - start), lineNo_, start + 1});
      }
      return true;
    }
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = line.find(delimiter_, start);
      const std::string_view raw =
          line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      std::size_t offset = start;
      const std::string_view text = trim(raw, offset);
      if (!text.empty() && text.front() == '"') return false;
      fields_.push_back({text, lineNo_, offset + 1});
      if (end == std::string_view::npos) return true;
      start = end + 1;
    }
  }

  bool isPad(char c) const { return isBlank(c) && (c != delimiter_ || delimiter_ == ' '); }
  bool atLineEnd(std::size_t p) const {
    return p >= text_.size() || text_[p] == '\n' ||
           (text_[p] == '\r' && (p + 1 == text_.size() || text_[p + 1] == '\n'));
  }

  // The record that starts at `start` (the beginning of line lineNo_), quotes
  // and all; pos_ and lineNo_ end past its last line.
  void splitQuoted(std::size_t start) {
    fields_.clear();
    copies_.clear();
    const std::size_t n = text_.size();
    std::size_t p = start;
    std::size_t lineStart = start;
    for (;;) {
      while (p < n && isPad(text_[p])) ++p;
      if (delimiter_ == ' ' && atLineEnd(p)) break;
      const std::size_t line = lineNo_;
      const std::size_t column = p - lineStart + 1;
      std::string_view value;
      if (p < n && text_[p] == '"') {
        const std::size_t open = ++p;
        bool doubled = false;
        for (;;) {
          const std::size_t q = text_.find('"', p);
          if (q == std::string_view::npos)
            throw InputError(location(name_, line, column) +
                             ": a quoted field that does not end (no closing quote)");
          for (std::size_t k = p; k < q; ++k)
            if (text_[k] == '\n') ++lineNo_, lineStart = k + 1;
          if (q + 1 < n && text_[q + 1] == '"') {
            doubled = true;
            p = q + 2;
            continue;
          }
          value = text_.substr(open, q - open);
          p = q + 1;
          break;
        }
        if (doubled) {
          std::string& unquoted = copies_.emplace_back();
          for (std::size_t k = 0; k < value.size(); ++k) {
            unquoted += value[k];
            if (value[k] == '"') ++k;  // the second of a doubled quote
          }
          value = unquoted;
        }
        while (p < n && isPad(text_[p])) ++p;
        if (!(atLineEnd(p) || text_[p] == delimiter_ ||
              (delimiter_ == ' ' && isBlank(text_[p - 1])))) {
          const std::size_t end = std::min(text_.find('\n', p), n);
          throw InputError(location(name_, lineNo_, p - lineStart + 1) + ": " +
                           outfile::quotedField(text_.substr(p, end - p)) +
                           " after a closing quote (a quote inside a quoted field is "
                           "written twice)");
        }
      } else {
        std::size_t q = p;
        while (q < n && text_[q] != '\n' && text_[q] != delimiter_ &&
               !(delimiter_ == ' ' && isBlank(text_[q])))
          ++q;
        std::size_t e = q;
        if ((q == n || text_[q] == '\n') && e > p && text_[e - 1] == '\r') --e;
        while (e > p && isBlank(text_[e - 1])) --e;
        value = text_.substr(p, e - p);
        p = q;
      }
      fields_.push_back({value, line, column});
      if (atLineEnd(p)) break;
      if (text_[p] == delimiter_) ++p;
    }
    if (p < n && text_[p] == '\r') ++p;
    pos_ = p < n ? p + 1 : n;
  }

  std::string_view text_;
  char delimiter_;
  const std::string& name_;
  std::size_t pos_ = 0;
  std::size_t lineNo_ = 0;
  std::size_t recordLine_ = 0;
  std::vector<Field> fields_;
  std::deque<std::string> copies_;  // fields that held doubled quotes, unquoted
};

// The delimiter of a text given none: the first of tab, semicolon and comma
// (not comma when it is the decimal mark) that splits every one of the first
// few records into the same number of fields, more than one; else the first
// that splits the first record; else runs of blanks. Tab and semicolon come
// first because a file separated by them may hold commas in its fields (as
// decimal commas), while a comma-separated one rarely holds either.
char detectDelimiter(std::string_view text, const TextOptions& options, const std::string& name) {
  constexpr std::size_t kRecords = 8;
  char firstSplit = 0;
  for (const char c : {'\t', ';', ','}) {
    if (c == options.decimal) continue;
    std::vector<std::size_t> widths;
    Records records(text, c, name);
    try {
      while (widths.size() < kRecords && records.next()) widths.push_back(records.fields().size());
    } catch (const InputError&) {
      // Quotes that do not fit this delimiter, or bad ones the reading will
      // name: the records before them decide.
    }
    if (widths.empty() || widths.front() < 2) continue;
    if (std::all_of(widths.begin(), widths.end(), [&](std::size_t w) { return w == widths[0]; }))
      return c;
    if (firstSplit == 0) firstSplit = c;
  }
  return firstSplit != 0 ? firstSplit : ' ';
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

// A number written with a decimal comma: the comma read as a point. A point
// in it is refused, for it would be a thousands separator there.
Parse parseCommaNumber(std::string_view s, double& value) {
  if (s.find('.') != std::string_view::npos) return Parse::NotANumber;
  char buffer[64];
  std::string longer;
  char* copy = buffer;
  if (s.size() > sizeof buffer) {
    longer.resize(s.size());
    copy = longer.data();
  }
  std::replace_copy(s.begin(), s.end(), copy, ',', '.');
  return parseNumber(std::string_view(copy, s.size()), value);
}

Parse parseField(std::string_view s, char decimal, double& value) {
  return decimal == ',' ? parseCommaNumber(s, value) : parseNumber(s, value);
}

bool isMissing(std::string_view s, const std::vector<std::string>& missing) {
  for (const std::string& m : missing)
    if (m == s) return true;
  return false;
}

// A first line of names: no field a number (with either decimal mark, so that
// decimal commas not announced are refused as numbers, not taken for names),
// some field not a missing value, and no control byte but tabs (and the line
// breaks of quoted names), so a line of NUL bytes or other binary is no header.
bool looksLikeNames(const std::vector<Field>& fields, const TextOptions& options) {
  bool named = false;
  for (const Field& f : fields) {
    const std::string_view t = f.text;
    for (std::size_t k = 0; k < t.size(); ++k) {
      const auto b = static_cast<unsigned char>(t[k]);
      const bool lineBreak = b == '\n' || (b == '\r' && k + 1 < t.size() && t[k + 1] == '\n');
      if (((b < 0x20 && b != '\t') || b == 0x7F) && !lineBreak) return false;
    }
    double v = 0;
    if (parseNumber(t, v) == Parse::Ok || parseCommaNumber(t, v) == Parse::Ok) return false;
    named = named || !isMissing(t, options.missing);
  }
  return named;
}

// pandas' default column names: 0, 1, ..., m-1, or, with its index column,
// an empty name and then 0, 1, ..., m-2.
bool isDefaultNames(const std::vector<Field>& fields) {
  const std::size_t first = !fields.empty() && fields.front().text.empty() ? 1 : 0;
  if (fields.size() - first == 0) return false;
  for (std::size_t k = first; k < fields.size(); ++k)
    if (fields[k].text != std::to_string(k - first)) return false;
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

// The items of a --columns or --drop LIST: comma-separated, blanks trimmed; an
// item in double quotes may hold commas (a quote inside written twice).
std::vector<std::string> listItems(const std::string& list, const char* option) {
  std::vector<std::string> items;
  std::size_t k = 0;
  for (;;) {
    while (k < list.size() && isBlank(list[k])) ++k;
    std::string item;
    if (k < list.size() && list[k] == '"') {
      for (++k;; ++k) {
        if (k == list.size())
          throw InputError(std::string(option) + " " + outfile::quotedField(list) +
                           ": a quoted name that does not end");
        if (list[k] == '"') {
          if (k + 1 < list.size() && list[k + 1] == '"') {
            item += '"';
            ++k;
            continue;
          }
          ++k;
          break;
        }
        item += list[k];
      }
      while (k < list.size() && isBlank(list[k])) ++k;
      if (k < list.size() && list[k] != ',')
        throw InputError(std::string(option) + " " + outfile::quotedField(list) +
                         ": text after a quoted name");
    } else {
      const std::size_t comma = std::min(list.find(',', k), list.size());
      std::size_t offset = 0;
      item = trim(std::string_view(list).substr(k, comma - k), offset);
      if (item.empty()) throw InputError(std::string(option) + " '': an empty item in the list");
      k = comma;
    }
    items.push_back(std::move(item));
    if (k >= list.size()) return items;
    ++k;  // the comma
  }
}

// The 0-based columns a --columns or --drop LIST names: a header name first,
// else a 1-based number or a range a-b of them. `positions` says the header is
// pandas' default names, which are not matched: its "1" is column 2, and a
// number in the list always counts from 1.
std::vector<std::size_t> listedColumns(const std::string& list, const char* option,
                                       const std::vector<std::string>& names, bool positions,
                                       std::size_t width, const std::string& file) {
  std::vector<std::size_t> out;
  for (const std::string& item : listItems(list, option)) {
    const auto refuse = [&](const std::string& why) -> InputError {
      return InputError(std::string(option) + " " + outfile::quotedField(item) + ": " + why);
    };
    bool named = false;
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == item) {
        out.push_back(k);
        named = true;
      }
    if (named) continue;
    const std::size_t dash = item.find('-', 1);
    const std::string_view whole = item;
    const std::string_view lo = whole.substr(0, dash);
    const std::string_view hi = dash == std::string::npos ? lo : whole.substr(dash + 1);
    if (!allDigits(lo) || !allDigits(hi)) {
      if (positions)
        throw refuse("not a column number, and the header of " + file +
                     " is pandas' default names 0, 1, ...: choose columns by number, from 1");
      if (names.empty())
        throw refuse("not a column number, and " + file + " has no header of names");
      throw refuse("no column of " + file + " has that name");
    }
    const std::size_t a = toIndex(lo), b = toIndex(hi);
    if (a < 1 || b < a || b > width)
      throw refuse("columns are numbered 1 to " + std::to_string(width) + " in " + file);
    for (std::size_t k = a; k <= b; ++k) out.push_back(k - 1);
  }
  return out;
}

std::vector<bool> selectColumns(const TextOptions& o, const std::vector<std::string>& names,
                                bool positions, std::size_t width, const std::string& file) {
  std::vector<bool> keep(width, o.columns.empty());
  if (!o.columns.empty())
    for (const std::size_t k : listedColumns(o.columns, "--columns", names, positions, width, file))
      keep[k] = true;
  if (!o.drop.empty())
    for (const std::size_t k : listedColumns(o.drop, "--drop", names, positions, width, file))
      keep[k] = false;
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

// The element at `p` of a file's data, its bytes reversed when the file's byte
// order is not the machine's.
template <class T>
T elementAt(const char* p, bool swap) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, p, sizeof b);
  if (swap) std::reverse(std::begin(b), std::end(b));
  T v;
  std::memcpy(&v, b, sizeof v);
  return v;
}

// The array's values in C order, made straight from the file's data: each
// element is byte-swapped, widened and placed as it is read, so that the
// values are the one buffer made beside the file. Floats keep their bits; an
// integer must be exact in a double, as counts and 0/1 data are (a larger
// 64-bit one is refused); a bool is any byte, 1 when it is not zero, as NumPy
// reads it.
template <class In, class Out>
std::vector<Out> placeValues(std::string_view data, const npy::Header& h, std::size_t rows,
                             std::size_t cols, const std::string& name) {
  std::vector<Out> v(rows * cols);
  const bool swap = sizeof(In) > 1 && h.bigEndian != (std::endian::native == std::endian::big);
  const char* src = data.data();
  const auto value = [&](std::size_t k) -> Out {  // k counts elements in the file's order
    const In x = elementAt<In>(src + k * sizeof(In), swap);
    if constexpr (std::is_same_v<In, Out>) {
      return x;
    } else {
      if (h.dtype == npy::Dtype::Bool) return x != 0 ? 1.0 : 0.0;
      const double d = static_cast<double>(x);
      if constexpr (sizeof(In) == 8) {
        constexpr double kLimit = std::is_signed_v<In> ? 9223372036854775808.0    // 2^63
                                                       : 18446744073709551616.0;  // 2^64
        if (!(d < kLimit) || static_cast<In>(d) != x)
          throw InputError(name + ": element " + std::to_string(k) + " (" + std::to_string(x) +
                           ") of the " + dtypeName(h.dtype) + " array is not exact as a double");
      }
      return d;
    }
  };
  if (!h.fortranOrder || rows < 2 || cols < 2) {
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = value(k);
  } else {
    for (std::size_t j = 0, k = 0; j < cols; ++j)
      for (std::size_t i = 0; i < rows; ++i, ++k) v[i * cols + j] = value(k);
  }
  return v;
}

// The values as double, whatever integer or bool type the file holds.
std::vector<double> placeDoubles(std::string_view data, const npy::Header& h, std::size_t rows,
                                 std::size_t cols, const std::string& name) {
  switch (h.dtype) {
    case npy::Dtype::Float64:
      return placeValues<double, double>(data, h, rows, cols, name);
    case npy::Dtype::Int8:
      return placeValues<std::int8_t, double>(data, h, rows, cols, name);
    case npy::Dtype::UInt8:
    case npy::Dtype::Bool:
      return placeValues<std::uint8_t, double>(data, h, rows, cols, name);
    case npy::Dtype::Int16:
      return placeValues<std::int16_t, double>(data, h, rows, cols, name);
    case npy::Dtype::UInt16:
      return placeValues<std::uint16_t, double>(data, h, rows, cols, name);
    case npy::Dtype::Int32:
      return placeValues<std::int32_t, double>(data, h, rows, cols, name);
    case npy::Dtype::UInt32:
      return placeValues<std::uint32_t, double>(data, h, rows, cols, name);
    case npy::Dtype::Int64:
      return placeValues<std::int64_t, double>(data, h, rows, cols, name);
    case npy::Dtype::UInt64:
      return placeValues<std::uint64_t, double>(data, h, rows, cols, name);
    case npy::Dtype::Float32:
      break;
  }
  throw InputError(name + ": float32 values asked for as double");
}

bool isGzip(std::string_view bytes) {
  return bytes.size() >= 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b';
}

bool allZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

// Every gzip member of `bytes`, inflated one after another, the output asked of
// the budget as it grows. Zero bytes after the last member (the padding a tape
// or a block device leaves) end the data, as gzip -d takes them.
}  // namespace

std::string gunzip(std::string_view bytes, const std::string& name, const TextOptions& options) {
  std::string out;
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw InputError(name + ": cannot start zlib");
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
  std::size_t fed = z.avail_in;
  const std::string what = name + ": the decompressed bytes";
  constexpr std::size_t kChunk = 1 << 16;
  for (;;) {
    makeRoom(out, kChunk, options, what);
    const std::size_t at = out.size();
    out.resize(at + kChunk);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    z.avail_out = kChunk;
    const int rc = inflate(&z, Z_NO_FLUSH);
    out.resize(at + kChunk - z.avail_out);
    if (z.avail_in == 0 && fed < bytes.size()) {
      const std::size_t more = std::min<std::size_t>(bytes.size() - fed, UINT32_MAX);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + fed));
      z.avail_in = static_cast<uInt>(more);
      fed += more;
    }
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0 || allZero(bytes.substr(fed - z.avail_in))) break;
      inflateReset(&z);  // another member follows
      continue;
    }
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_in > 0))
      throw InputError(name + ": corrupt or truncated gzip data");
  }
  return out;
}

namespace {

Matrix fromNpy(std::string_view bytes, const std::string& name, const TextOptions& options) {
  // The file's bytes are held throughout; the values, in C order (as double
  // unless float32), are the one buffer made beside them, asked of the budget
  // once the header and the data's size are known to be right.
  const npy::Header h = npy::decodeHeader(bytes, name);
  if (bytes.size() - h.dataOffset != h.dataBytes)
    throw InputError(name + ": data size mismatch: the header's shape needs " +
                     std::to_string(h.dataBytes) + " bytes, the file holds " +
                     std::to_string(bytes.size() - h.dataOffset));
  Matrix m;
  if (h.shape.size() == 1) {
    m.rows = 1;
    m.cols = h.shape[0];
    m.oneDimensional = true;
  } else if (h.shape.size() == 2) {
    m.rows = h.shape[0];
    m.cols = h.shape[1];
  } else {
    throw InputError(name + ": a " + std::to_string(h.shape.size()) +
                     "-dimensional array; a 2-D array (observations x variables) is needed");
  }
  m.single = h.dtype == npy::Dtype::Float32;
  const std::uint64_t elements = h.dataBytes / npy::itemSize(h.dtype);
  if (options.reserve)
    options.reserve(elements * (m.single ? sizeof(float) : sizeof(double)),
                    name + ": the array's values");
  const std::string_view data = bytes.substr(h.dataOffset);
  if (m.single)
    m.floats = placeValues<float, float>(data, h, m.rows, m.cols, name);
  else
    m.values = placeDoubles(data, h, m.rows, m.cols, name);
  return m;
}

// The whole of a file descriptor, asked of the budget as it grows (a device or
// a FIFO may never end); `expected` is a regular file's size, read into one
// buffer of that size. `name` for messages.
std::string readAll(int fd, const std::string& name, const TextOptions& options,
                    std::size_t expected = 0) {
  std::string bytes;
  const std::string what = name + ": the bytes read";
  // One byte past a regular file's size, so that its end is seen without growing.
  makeRoom(bytes, expected + 1, options, what);
  constexpr std::size_t kChunk = 1 << 16;
  for (;;) {
    // Whatever room is left is filled first; a full buffer grows.
    makeRoom(bytes, bytes.capacity() > bytes.size() ? 1 : kChunk, options, what);
    const std::size_t at = bytes.size();
    bytes.resize(bytes.capacity());
    const ssize_t n = ::read(fd, bytes.data() + at, bytes.size() - at);
    bytes.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ReadError(name + ": read failed: " + std::strerror(errno));
    }
  }
}

}  // namespace

Matrix parseText(std::string_view text, const std::string& name, const TextOptions& options) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte order mark
  Matrix m;
  const char delimiter =
      options.delimiter != 0 ? options.delimiter : detectDelimiter(text, options, name);
  Records records(text, delimiter, name);
  bool first = true;
  std::vector<std::string> names;  // the header's, when it has names
  std::vector<bool> keep;          // per column, once the width is known
  std::size_t width = 0;
  std::size_t widthLine = 0;
  std::vector<double> row;
  const std::string valuesRead = name + ": the values read";
  while (records.next()) {
    const std::vector<Field>& fields = records.fields();
    if (first) {
      first = false;
      width = fields.size();
      widthLine = records.line();
      const bool positions = options.defaultNames && isDefaultNames(fields);
      const bool header = options.header == TextOptions::Header::Yes ||
                          (options.header == TextOptions::Header::Detect &&
                           (positions || looksLikeNames(fields, options)));
      if (header && !positions)
        for (const Field& f : fields) names.emplace_back(f.text);
      keep = selectColumns(options, names, header && positions, width, name);
      if (header) {
        for (std::size_t k = 0; k < width; ++k)
          if (keep[k] && fields[k].text.empty())
            throw InputError(location(name, widthLine) + ": column " + std::to_string(k + 1) +
                             " has no name in the header (a row index?); choose the columns "
                             "with --columns or --drop");
        continue;
      }
    }
    if (fields.size() != width)
      throw InputError(location(name, records.line()) + ": " + std::to_string(fields.size()) +
                       " fields, but line " + std::to_string(widthLine) + " has " +
                       std::to_string(width));
    row.clear();
    for (std::size_t k = 0; k < width; ++k) {
      if (!keep[k]) continue;
      const Field& f = fields[k];
      double v = 0;
      const Parse p = parseField(f.text, options.decimal, v);
      if (p == Parse::Ok) {
        row.push_back(v);
        continue;
      }
      if (p == Parse::NotANumber && isMissing(f.text, options.missing)) {
        row.push_back(std::numeric_limits<double>::quiet_NaN());
        continue;
      }
      const std::string where = location(name, f.line, f.column);
      if (f.text.empty())
        throw InputError(where + ": empty field (an empty item in --na reads empty fields as NaN)");
      if (p == Parse::OutOfRange)
        throw InputError(where + ": " + outfile::quotedField(f.text) +
                         " is out of range for a double");
      std::string column = "column " + std::to_string(k + 1);
      if (!names.empty()) column += " " + outfile::quotedField(names[k]);
      double other = 0;
      std::string hint = "; leave it out with --drop, or read it as NaN with --na";
      if (options.decimal == '.' && parseCommaNumber(f.text, other) == Parse::Ok &&
          f.text.find(',') != std::string_view::npos)
        hint = "; a decimal comma is read with --decimal ,";
      else if (options.decimal == ',' && parseNumber(f.text, other) == Parse::Ok)
        hint = "; with --decimal , the decimal mark is a comma";
      throw InputError(where + ": " + outfile::quotedField(f.text) + " is not a number (" + column +
                       hint + ")");
    }
    makeRoom(m.values, row.size(), options, valuesRead);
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
    bytes = readAll(STDIN_FILENO, name, options);
  } else {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw InputError(path + ": cannot open: " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      throw InputError(path + ": is a directory");
    }
    try {
      const bool regular = S_ISREG(st.st_mode) && st.st_size > 0;
      bytes = readAll(fd, path, options, regular ? static_cast<std::size_t>(st.st_size) : 0);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
  }
  if (isGzip(bytes)) bytes = gunzip(bytes, name, options);
  try {
    if (hasNpyMagic(bytes) || (endsWith(path, ".npy") && !isGzip(bytes))) {
      if (!options.columns.empty() || !options.drop.empty() ||
          options.header != TextOptions::Header::Detect)
        throw InputError(name +
                         ": a .npy file has no header or columns to choose; "
                         "--header, --no-header, --columns and --drop apply to text input");
      return fromNpy(bytes, name, options);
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
