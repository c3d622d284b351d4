// Escaping for messages: printable ASCII and well-formed UTF-8 (no overlong
// forms, surrogates or C1 controls) pass; every other byte becomes \xNN.
#include "outfile/printable.h"

namespace outfile {
namespace {

// The length of the well-formed UTF-8 sequence of a printable character at
// s[k], 0 when there is none.
std::size_t utf8Length(std::string_view s, std::size_t k) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b = byte(k);
  std::size_t n = 0;
  unsigned lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    if (b == 0xC2) lo = 0xA0;  // U+0080..U+009F are C1 control characters
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;  // overlong
    if (b == 0xED) hi = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;  // overlong
    if (b == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (k + n > s.size()) return 0;
  if (byte(k + 1) < lo || byte(k + 1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (byte(k + i) < 0x80 || byte(k + i) > 0xBF) return 0;
  return n;
}

}  // namespace

std::string printable(std::string_view bytes, std::size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  std::size_t k = 0;
  while (k < bytes.size()) {
    if (k >= limit) {
      out += "...";
      break;
    }
    const unsigned char b = static_cast<unsigned char>(bytes[k]);
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
      ++k;
      continue;
    }
    if (b == '\t') {
      out += "\\t";
      ++k;
      continue;
    }
    if (const std::size_t n = b >= 0x80 ? utf8Length(bytes, k) : 0; n > 0) {
      out.append(bytes.substr(k, n));
      k += n;
      continue;
    }
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
    ++k;
  }
  return out;
}

std::string quotedField(std::string_view bytes) { return "'" + printable(bytes, 40) + "'"; }

}  // namespace outfile
