// Escaping bytes echoed in messages: nothing that drives a terminal, cuts a
// message or is not valid UTF-8 passes through raw.
#include "outfile/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Printable, ControlBytesNulAndInvalidUtf8AreEscaped) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    // A std::string rather than a char pointer, so that a NUL can sit inside: the s suffix on the
    // NUL case keeps all three bytes, where a plain literal would end after the x.
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "abc 1.5e3", "abc 1.5e3"},
      {"escape sequence", "\x1b[2J", "\\x1b[2J"},
      {"carriage return and tab", "a\rb\tc", "a\\x0db\\tc"},
      {"NUL bytes", "x\0y"s, "x\\x00y"},
      {"DEL", "\x7f", "\\x7f"},
      {"valid UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"C1 control as UTF-8", "\xc2\x9b", "\\xc2\\x9b"},
      {"lone continuation", "\x80", "\\x80"},
      {"truncated sequence", "\xe2\x82", "\\xe2\\x82"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"raw 8-bit CSI", "\x9b", "\\x9b"},
  };
  // Invalid sequences are escaped byte by byte: a three-byte character cut after two bytes gives
  // two escapes, not one. Tab has the short form \t, while carriage return appears as \x0d.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outfile::printable(c.in), c.out);
  }
}

TEST(Printable, LongFieldsAreCutAndQuoted) {
  EXPECT_EQ(outfile::quotedField("short"), "'short'");
  // One byte over the limit of 40 is enough for a cut, and the dots stand inside the quotes.
  EXPECT_EQ(outfile::quotedField(std::string(41, 'a')), "'" + std::string(40, 'a') + "...'");
  std::string nuls;
  // The limit counts input bytes, not printed characters: 40 of the 64 NULs are kept, and they
  // print as 160 characters.
  for (int k = 0; k < 40; ++k) nuls += "\\x00";
  EXPECT_EQ(outfile::quotedField(std::string(64, '\0')), "'" + nuls + "...'");
  // A text of exactly the limit passes whole; the seventh byte below brings the dots.
  EXPECT_EQ(outfile::printable("abcdef", 6), "abcdef");
  EXPECT_EQ(outfile::printable("abcdefg", 6), "abcdef...");
}

}  // namespace
