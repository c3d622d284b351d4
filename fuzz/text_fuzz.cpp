// Fuzzes the text reader. The input is MODE COLUMNS \0 DROP \0 TEXT: MODE
// picks the header choice, the delimiter (detected, comma, semicolon, tab,
// blanks or a pipe), the decimal mark, whether pandas' default names make a
// header and whether any field is missing; COLUMNS and DROP are the selection
// lists. Any text parses to a whole matrix or raises InputError, and the
// message, escaped as the command prints it, holds no control byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "outfile/printable.h"
#include "read_matrix.h"

namespace {

std::string_view takeField(std::string_view& rest) {
  const std::size_t end = rest.find('\0');
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const unsigned mode = data[0];
  constexpr char kDelimiters[] = {0, ',', ';', '\t', ' ', '|'};
  cli::TextOptions options;
  options.header = static_cast<cli::TextOptions::Header>(mode % 3);
  options.delimiter = kDelimiters[mode / 3 % 6];
  options.decimal = mode / 18 % 2 != 0 && options.delimiter != ',' ? ',' : '.';
  options.defaultNames = mode / 36 % 2 == 0;
  if (mode / 72 % 2 != 0) options.missing.clear();
  options.columns = std::string(takeField(rest));
  options.drop = std::string(takeField(rest));
  try {
    const cli::Matrix m = cli::parseText(rest, "fuzz.txt", options);
    if (m.values.size() != m.rows * m.cols) std::abort();
  } catch (const cli::InputError& e) {
    for (const char c : outfile::printable(e.what()))
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
  }
  return 0;
}
