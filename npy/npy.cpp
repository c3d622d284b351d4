// .npy decoding and encoding. The header dict is parsed by a small reader of
// the literal forms the format uses (strings, True/False, integer tuples);
// data is checked to be exactly the size the header announces.
#include "npy.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace npy {

namespace {

// Converts between .npy bytes and an Array that holds shape, dtype, storage order and raw element
// bytes in the machine's own byte order. Decoding runs in stages that each rely on the one before:
// magic, version and header length are checked first, then HeaderParser reads the dict text,
// dtypeOf resolves its descr against kDtypes, and the shape gives the byte count. Encoding goes
// the other way and writes little-endian items behind a padded header. The file functions only
// move whole byte strings to and from disk around these two, and problems found on the way are
// thrown as Error.
constexpr char kMagic[] = "\x93NUMPY";
// Spelled out because the array above also holds the literal's terminating zero, which is not part
// of the magic.
constexpr std::size_t kMagicSize = 6;
// encode pads the header so that the element data starts at a multiple of this many bytes from the
// start of the file.
constexpr std::size_t kHeaderAlignment = 64;

struct DtypeInfo {
  Dtype dtype;
  char kind;
  std::size_t size;
};

// Shared by both directions. No two rows have the same kind and size, so a descr matches at most
// one dtype; a new row must keep that true.
constexpr DtypeInfo kDtypes[] = {
    {Dtype::Float64, 'f', 8}, {Dtype::Float32, 'f', 4}, {Dtype::Int8, 'i', 1},
    {Dtype::UInt8, 'u', 1},   {Dtype::Int16, 'i', 2},   {Dtype::UInt16, 'u', 2},
    {Dtype::Int32, 'i', 4},   {Dtype::UInt32, 'u', 4},  {Dtype::Int64, 'i', 8},
    {Dtype::UInt64, 'u', 8},  {Dtype::Bool, 'b', 1},
};

// Linear search of the table; a Dtype value without a row throws, so callers can use the returned
// reference unchecked.
const DtypeInfo& info(Dtype dtype) {
  for (const DtypeInfo& d : kDtypes)
    if (d.dtype == dtype) return d;
  throw Error("npy: unknown dtype value");
}

// Writes a Python tuple, used both in messages and in the encoded header: () for no dimensions,
// (3, 4) for two.
std::string shapeText(const std::vector<std::uint64_t>& shape) {
  std::string s = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) s += ", ";
    s += std::to_string(shape[i]);
  }
  // Python reads (3) as a plain number, so a single dimension needs the trailing comma: (3,).
  if (shape.size() == 1) s += ",";
  return s + ")";
}

// Returns false when the product leaves 64 bits, and count is then not usable. It starts from 1,
// so an empty shape counts as one element, a scalar.
bool elementCountOf(const std::vector<std::uint64_t>& shape, std::uint64_t& count) {
  count = 1;
  for (std::uint64_t d : shape)
    if (__builtin_mul_overflow(count, d, &count)) return false;
  return true;
}

// Reverses each item in place, so 01 02 03 04 becomes 04 03 02 01 for 4-byte items. The same call
// converts in either direction.
void swapBytes(std::vector<unsigned char>& data, std::size_t item) {
  if (item == 1) return;
  for (std::size_t i = 0; i + item <= data.size(); i += item)
    std::reverse(data.begin() + static_cast<std::ptrdiff_t>(i),
                 data.begin() + static_cast<std::ptrdiff_t>(i + item));
}

/// Reads the header dict, e.g. {'descr': '<f8', 'fortran_order': False, 'shape': (3, 4), }.
class HeaderParser {
 public:
  // Keeps a view of the text and a reference to the name, so both must outlive the parser; the
  // callers use it as a temporary within one statement.
  HeaderParser(std::string_view text, const std::string& name) : text_(text), name_(name) {}

  // Takes the keys in any order, and a repeated key overwrites the earlier value. Parsing stops at
  // the closing brace, so the padding and newline behind it are not looked at. The outputs may be
  // partly filled when this throws.
  void parse(std::string& descr, bool& fortranOrder, std::vector<std::uint64_t>& shape) {
    bool haveDescr = false, haveOrder = false, haveShape = false;
    expect('{');
    // Testing for the brace at the top of each round admits a trailing comma as well as an empty
    // dict; the latter then fails the check for missing keys.
    while (!accept('}')) {
      const std::string key = string();
      expect(':');
      if (key == "descr") {
        skipSpace();
        // A structured dtype has a list here instead of a string; catching it first gives a
        // clearer message than the malformed-header one from string().
        if (peek() != '\'' && peek() != '"')
          fail("unsupported dtype: only simple numeric and bool descrs are read");
        descr = string();
        haveDescr = true;
      } else if (key == "fortran_order") {
        fortranOrder = boolean();
        haveOrder = true;
      } else if (key == "shape") {
        shape = tuple();
        haveShape = true;
      } else {
        fail("unexpected key '" + key + "' in header");
      }
      if (!accept(',')) {
        expect('}');
        break;
      }
    }
    if (!haveDescr || !haveOrder || !haveShape)
      fail("header lacks one of 'descr', 'fortran_order' and 'shape'");
  }

 private:
  [[noreturn]] void fail(const std::string& what) const { throw Error(name_ + ": " + what); }
  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  // Yields a zero character at the end of the text, which matches none of the characters the
  // parser asks for, so truncated input ends in fail rather than a read past the end.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  // Skips leading blanks even when the character does not match, but consumes the character itself
  // only on a match.
  bool accept(char c) {
    skipSpace();
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  void expect(char c) {
    if (!accept(c)) fail(std::string("malformed header: expected '") + c + "'");
  }
  // Ends at the next quote of the same kind and does not interpret backslashes; the quotes are
  // left out of the result.
  std::string string() {
    skipSpace();
    const char quote = peek();
    if (quote != '\'' && quote != '"') fail("malformed header: expected a quoted string");
    const std::size_t end = text_.find(quote, pos_ + 1);
    if (end == std::string_view::npos) fail("malformed header: unterminated string");
    std::string s(text_.substr(pos_ + 1, end - pos_ - 1));
    pos_ = end + 1;
    return s;
  }
  // Compares only the length of the word; whatever follows it is left for the comma or brace check
  // in parse. substr is valid at the end of the text because pos_ never passes text_.size().
  bool boolean() {
    skipSpace();
    if (text_.substr(pos_, 4) == "True") {
      pos_ += 4;
      return true;
    }
    if (text_.substr(pos_, 5) == "False") {
      pos_ += 5;
      return false;
    }
    fail("malformed header: 'fortran_order' is neither True nor False");
  }
  // Accepts () and a trailing comma, as in (3,). Signs and other non-digits are refused.
  std::vector<std::uint64_t> tuple() {
    std::vector<std::uint64_t> dims;
    expect('(');
    while (!accept(')')) {
      skipSpace();
      std::uint64_t d = 0;
      const std::size_t start = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
        // Both steps of d * 10 + digit are checked, so a dimension beyond 64 bits fails instead of
        // wrapping to a small one.
        if (__builtin_mul_overflow(d, 10, &d) ||
            __builtin_add_overflow(d, static_cast<std::uint64_t>(text_[pos_] - '0'), &d))
          fail("shape dimension too large");
        ++pos_;
      }
      // No digit was consumed, as with (,) or (-1,); without this test such an entry would count
      // as dimension 0.
      if (pos_ == start) fail("malformed header: bad shape");
      dims.push_back(d);
      if (!accept(',')) {
        expect(')');
        break;
      }
    }
    return dims;
  }

  std::string_view text_;
  const std::string& name_;
  std::size_t pos_ = 0;
};

/// The dtype of a descr such as "<f8", and whether its bytes are big-endian.
Dtype dtypeOf(const std::string& descr, const std::string& name, bool& bigEndian) {
  const auto unsupported = [&]() -> Error {
    return Error(name + ": unsupported dtype '" + descr + "'");
  };
  if (descr.size() < 3) throw unsupported();
  const char order = descr[0];
  if (order != '<' && order != '>' && order != '|' && order != '=') throw unsupported();
  std::size_t size = 0;
  // The bound is tested before each digit is added, so size stays at 169 or less however long the
  // text is. For f16 it reaches 16, which then matches no row of the table.
  for (char c : descr.substr(2)) {
    if (c < '0' || c > '9' || size > 16) throw unsupported();
    size = size * 10 + static_cast<std::size_t>(c - '0');
  }
  for (const DtypeInfo& d : kDtypes) {
    if (d.kind != descr[1] || d.size != size) continue;
    // '|' says byte order does not apply, which is true of one-byte items only.
    if (order == '|' && size != 1) throw unsupported();
    // Set only once a row has matched; '=' means the order of the machine running this code.
    bigEndian = order == '>' || (order == '=' && std::endian::native == std::endian::big);
    return d.dtype;
  }
  throw unsupported();
}

// The caller must have checked that offset + n lies within bytes. Going through unsigned char
// keeps bytes of 0x80 and above from being sign-extended; 76 00 in hex gives 118.
std::uint64_t readLittle(std::string_view bytes, std::size_t offset, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i)
    v |= std::uint64_t{static_cast<unsigned char>(bytes[offset + i])} << (8 * i);
  return v;
}

}  // namespace

std::uint64_t Array::elementCount() const {
  std::uint64_t count = 0;
  if (!elementCountOf(shape, count)) throw Error("npy: shape " + shapeText(shape) + " overflows");
  return count;
}

std::size_t itemSize(Dtype dtype) { return info(dtype).size; }

// The inverse of dtypeOf for the forms written here: |b1 or |u1 for one-byte items, <f8 for
// doubles. The fixed '<' is what obliges encode to write little-endian data.
std::string descr(Dtype dtype) {
  const DtypeInfo& d = info(dtype);
  return std::string(1, d.size == 1 ? '|' : '<') + d.kind + std::to_string(d.size);
}

Array decode(std::string_view bytes, const std::string& nameForErrors) {
  const std::string& name = nameForErrors;
  if (bytes.size() < kMagicSize ||
      bytes.substr(0, kMagicSize) != std::string_view(kMagic, kMagicSize))
    throw Error(name + ": not a .npy file (bad magic)");
  if (bytes.size() < kMagicSize + 2) throw Error(name + ": truncated .npy header");
  const int major = static_cast<unsigned char>(bytes[6]);
  const int minor = static_cast<unsigned char>(bytes[7]);
  if ((major != 1 && major != 2 && major != 3) || minor != 0)
    throw Error(name + ": unsupported .npy version " + std::to_string(major) + "." +
                std::to_string(minor));
  // Version 1 stores the header length in 2 bytes, versions 2 and 3 in 4, so the dict starts at
  // byte 10 or 12.
  const std::size_t lengthBytes = major == 1 ? 2 : 4;
  const std::size_t headerStart = kMagicSize + 2 + lengthBytes;
  if (bytes.size() < headerStart) throw Error(name + ": truncated .npy header");
  const std::uint64_t headerLength = readLittle(bytes, kMagicSize + 2, lengthBytes);
  // Subtracting is valid because the size was just checked against headerStart, and it avoids a
  // sum that could overflow.
  if (bytes.size() - headerStart < headerLength) throw Error(name + ": truncated .npy header");

  std::string descrText;
  Array array;
  HeaderParser(bytes.substr(headerStart, headerLength), name)
      .parse(descrText, array.fortranOrder, array.shape);
  bool bigEndian = false;
  array.dtype = dtypeOf(descrText, name, bigEndian);

  std::uint64_t count = 0, need = 0;
  if (!elementCountOf(array.shape, count) ||
      __builtin_mul_overflow(count, std::uint64_t{itemSize(array.dtype)}, &need))
    throw Error(name + ": shape " + shapeText(array.shape) + " is too large");
  const std::string_view data = bytes.substr(headerStart + headerLength);
  if (data.size() != need)
    throw Error(name + ": data size mismatch: shape " + shapeText(array.shape) + " of " +
                descrText + " needs " + std::to_string(need) + " bytes, the file holds " +
                std::to_string(data.size()));
  array.data.assign(data.begin(), data.end());
  if (bigEndian != (std::endian::native == std::endian::big))
    swapBytes(array.data, itemSize(array.dtype));
  // A bool is any byte, true when it is not zero (NumPy's reading); held as
  // 0 and 1, so that no reader sees a bool of another value.
  if (array.dtype == Dtype::Bool)
    for (unsigned char& b : array.data) b = b != 0;
  return array;
}

// Expects data in native byte order and refuses an array whose byte count does not fit its shape,
// so decode can read back what is written.
std::string encode(const Array& array) {
  const std::uint64_t need = array.elementCount() * itemSize(array.dtype);
  if (array.data.size() != need)
    throw Error("npy: cannot encode: shape " + shapeText(array.shape) + " needs " +
                std::to_string(need) + " bytes, the array holds " +
                std::to_string(array.data.size()));
  std::string dict = "{'descr': '" + descr(array.dtype) +
                     "', 'fortran_order': " + (array.fortranOrder ? "True" : "False") +
                     ", 'shape': " + shapeText(array.shape) + ", }";
  // Version 1.0 has a 2-byte header length; a longer header needs 2.0.
  std::size_t lengthBytes = 2;
  // The final 1 is the newline. For doubles of shape (3, 4) the dict has 59 characters, so total
  // is 70, padded is 128 and the stored header length is 118.
  std::size_t total = kMagicSize + 2 + lengthBytes + dict.size() + 1;
  std::size_t padded = (total + kHeaderAlignment - 1) / kHeaderAlignment * kHeaderAlignment;
  if (padded - kMagicSize - 2 - lengthBytes > 0xFFFF) {
    lengthBytes = 4;
    total = kMagicSize + 2 + lengthBytes + dict.size() + 1;
    padded = (total + kHeaderAlignment - 1) / kHeaderAlignment * kHeaderAlignment;
  }
  const std::size_t headerLength = padded - kMagicSize - 2 - lengthBytes;
  // The spaces go before the newline, which therefore is the last byte ahead of the data; 58 of
  // them in the example above.
  dict.append(padded - total, ' ');
  dict += '\n';

  std::string out(kMagic, kMagicSize);
  out += static_cast<char>(lengthBytes == 2 ? 1 : 2);
  out += '\0';
  for (std::size_t i = 0; i < lengthBytes; ++i)
    out += static_cast<char>((headerLength >> (8 * i)) & 0xFF);
  out += dict;
  // Swaps a copy, since the caller's array is const and stays in native order.
  if (std::endian::native == std::endian::big) {
    std::vector<unsigned char> little = array.data;
    swapBytes(little, itemSize(array.dtype));
    out.append(little.begin(), little.end());
  } else {
    out.append(array.data.begin(), array.data.end());
  }
  return out;
}

// Applies the same header checks as decode but does not compare the data size, so bytes need only
// reach the end of the header. Byte order is reported in bigEndian for the caller to act on, and
// dataOffset counts from the start of bytes.
Header decodeHeader(std::string_view bytes, const std::string& name) {
  if (bytes.size() < kMagicSize ||
      bytes.substr(0, kMagicSize) != std::string_view(kMagic, kMagicSize))
    throw Error(name + ": not a .npy file (bad magic)");
  if (bytes.size() < kMagicSize + 2) throw Error(name + ": truncated .npy header");
  const int major = static_cast<unsigned char>(bytes[6]);
  const int minor = static_cast<unsigned char>(bytes[7]);
  if ((major != 1 && major != 2 && major != 3) || minor != 0)
    throw Error(name + ": unsupported .npy version " + std::to_string(major) + "." +
                std::to_string(minor));
  const std::size_t lengthBytes = major == 1 ? 2 : 4;
  const std::size_t headerStart = kMagicSize + 2 + lengthBytes;
  if (bytes.size() < headerStart) throw Error(name + ": truncated .npy header");
  const std::uint64_t headerLength = readLittle(bytes, kMagicSize + 2, lengthBytes);
  if (bytes.size() - headerStart < headerLength) throw Error(name + ": truncated .npy header");
  Header h;
  std::string descrText;
  HeaderParser(bytes.substr(headerStart, headerLength), name)
      .parse(descrText, h.fortranOrder, h.shape);
  h.dtype = dtypeOf(descrText, name, h.bigEndian);
  std::uint64_t count = 0;
  if (!elementCountOf(h.shape, count) ||
      __builtin_mul_overflow(count, std::uint64_t{itemSize(h.dtype)}, &h.dataBytes))
    throw Error(name + ": shape " + shapeText(h.shape) + " is too large");
  h.dataOffset = headerStart + headerLength;
  return h;
}

// Loads the whole file into memory before decoding; the path serves as the name in decode's
// messages.
Array read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(path + ": cannot open: " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Error(path + ": read failed");
  return decode(bytes, path);
}

void write(const std::string& path, const Array& array) {
  // Encoding comes before opening, because opening truncates: an array that cannot be encoded
  // leaves an existing file as it was.
  const std::string bytes = encode(array);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw Error(path + ": cannot open for writing: " + std::strerror(errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so the test after it also catches errors that appear only
  // then, such as a full disk.
  out.close();
  if (!out) throw Error(path + ": write failed");
}

}  // namespace npy
