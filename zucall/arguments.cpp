// Building zucall's call from its command line: the options, then one host
// array per input argument. Every refusal is a UsageError naming the argument.
#include "arguments.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>
#include <type_traits>

#include "npy.h"

namespace zucall {
namespace {

// The whole text has to be consumed: "2x" stops early and is refused, an empty text or "+2" does
// not parse, and "-1" parses but fails the sign check.
int parseCount(std::string_view text) {
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0)
    throw UsageError("--nout takes a non-negative integer, not '" + std::string(text) + "'");
  return n;
}

// There is no default case, so a compiler with switch warnings enabled points out a newly added
// dtype that has no class here. The return after the switch is reached only by a value outside the
// enumeration.
zuClassID classOfDtype(npy::Dtype d) {
  switch (d) {
    case npy::Dtype::Float64:
      return zuDOUBLE_CLASS;
    case npy::Dtype::Float32:
      return zuSINGLE_CLASS;
    case npy::Dtype::Int8:
      return zuINT8_CLASS;
    case npy::Dtype::UInt8:
      return zuUINT8_CLASS;
    case npy::Dtype::Int16:
      return zuINT16_CLASS;
    case npy::Dtype::UInt16:
      return zuUINT16_CLASS;
    case npy::Dtype::Int32:
      return zuINT32_CLASS;
    case npy::Dtype::UInt32:
      return zuUINT32_CLASS;
    case npy::Dtype::Int64:
      return zuINT64_CLASS;
    case npy::Dtype::UInt64:
      return zuUINT64_CLASS;
    case npy::Dtype::Bool:
      return zuLOGICAL_CLASS;
  }
  return zuUNKNOWN_CLASS;
}

// The range is checked before the cast, since a plain cast would wrap: 4294967296 would turn into
// 0 and describe an empty array.
zuSize hostDimension(std::uint64_t d, const std::string& path) {
  if (d > std::numeric_limits<zuSize>::max())
    throw UsageError(path + ": dimension " + std::to_string(d) + " exceeds the host's 32-bit size");
  return static_cast<zuSize>(d);
}

zuhost::Array fromFile(const std::string& path) {
  npy::Array file;
  try {
    file = npy::read(path);
  } catch (const npy::Error& e) {
    // The reader's error is rethrown as a usage error, so a bad file ends in status 2 like any
    // other unusable argument.
    throw UsageError(e.what());
  }
  // The bytes are taken as they stand as the host's column-major elements.
  zuSize rows = 1, cols = 1;
  // A file with no dimensions matches none of the branches below and keeps the 1 x 1 default.
  const auto& s = file.shape;
  if (s.size() == 1) {
    cols = hostDimension(s[0], path);
  } else if (s.size() == 2) {
    // C order varies the last index fastest and the host varies the row fastest, so the two sizes
    // are swapped instead of moving data. A C-order (4, 3) file becomes 3 rows by 4 columns.
    rows = hostDimension(file.fortranOrder ? s[0] : s[1], path);
    cols = hostDimension(file.fortranOrder ? s[1] : s[0], path);
  } else if (s.size() > 2) {
    throw UsageError(path + ": a " + std::to_string(s.size()) +
                     "-D array has no host matrix form; give 0-, 1- or 2-D arrays");
  }
  // No element is converted or moved, so class, rows and columns must describe exactly the bytes
  // that were read. For a file with a zero dimension the data pointer may be null.
  zuhost::Array a = zuhost::makeNumeric(classOfDtype(file.dtype), rows, cols, file.data.data());
  return a;
}

// Character arrays make sense for empty: and obj:, but num: has no character value to parse, so it
// passes false and char is refused like an unknown name.
zuClassID namedClass(std::string_view name, const std::string& arg, bool allowChar) {
  const zuClassID c = zuhost::classFromName(name);
  if (c == zuUNKNOWN_CLASS || (c == zuCHAR_CLASS && !allowChar))
    throw UsageError("'" + arg + "': unknown class '" + std::string(name) + "'");
  return c;
}

// T has to be the element type of class c, because the value is passed by address and the class
// code says how to read it.
template <class T>
zuhost::Array scalarOf(zuClassID c, const T& value) {
  return zuhost::makeNumeric(c, 1, 1, &value);
}

template <class T>
T parseNumber(std::string_view text, const std::string& arg) {
  // from_chars does not accept a leading plus sign, so it is dropped here to let "+3" mean 3.
  if (text.starts_with('+')) text.remove_prefix(1);
  T v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Trailing characters, an empty text and values too large for T are all refused, so 1e999 is an
  // error for a double and does not become infinity. For an unsigned T a minus sign does not parse
  // at all.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    throw UsageError("'" + arg + "': '" + std::string(text) + "' is not a valid value");
  return v;
}

template <class T>
zuhost::Array integerScalar(zuClassID c, std::string_view text, const std::string& arg) {
  using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
  // Parsing at 64 bits first lets a well-formed but oversized value get its own message: 300 for
  // int8 parses, then exceeds 127. Wide has the signedness of T, so the comparisons below involve
  // no sign change. For 64-bit classes an overflow is already refused by the parser.
  const Wide v = parseNumber<Wide>(text, arg);
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
    throw UsageError("'" + arg + "': " + std::string(text) + " is out of range for " +
                     zuhost::className(c));
  return scalarOf(c, static_cast<T>(v));
}

zuhost::Array numberInput(std::string_view form, const std::string& arg) {
  // Only the first colon separates, so "double:3" gives class double and text "3"; the complete
  // argument is passed along just for the messages.
  const std::size_t colon = form.find(':');
  if (colon == std::string_view::npos) throw UsageError("'" + arg + "': expected num:CLASS:VALUE");
  const zuClassID c = namedClass(form.substr(0, colon), arg, false);
  const std::string_view text = form.substr(colon + 1);
  switch (c) {
    case zuDOUBLE_CLASS:
      return scalarOf(c, parseNumber<double>(text, arg));
    case zuSINGLE_CLASS:
      return scalarOf(c, parseNumber<float>(text, arg));
    case zuINT8_CLASS:
      return integerScalar<std::int8_t>(c, text, arg);
    case zuUINT8_CLASS:
      return integerScalar<std::uint8_t>(c, text, arg);
    case zuINT16_CLASS:
      return integerScalar<std::int16_t>(c, text, arg);
    case zuUINT16_CLASS:
      return integerScalar<std::uint16_t>(c, text, arg);
    case zuINT32_CLASS:
      return integerScalar<std::int32_t>(c, text, arg);
    case zuUINT32_CLASS:
      return integerScalar<std::uint32_t>(c, text, arg);
    case zuINT64_CLASS:
      return integerScalar<std::int64_t>(c, text, arg);
    case zuUINT64_CLASS:
      return integerScalar<std::uint64_t>(c, text, arg);
    case zuLOGICAL_CLASS:
      // A logical element is stored as one byte, so unsigned char is used with the values 1 and 0.
      if (text == "true" || text == "1") return scalarOf(c, static_cast<unsigned char>(1));
      if (text == "false" || text == "0") return scalarOf(c, static_cast<unsigned char>(0));
      throw UsageError("'" + arg + "': a logical is true, false, 1 or 0");
    default:
      throw UsageError("'" + arg + "': unknown class");
  }
}

}  // namespace

Options parseArguments(int argc, char** argv) {
  Options opt;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The lambda advances the loop's own index, so the value is not examined again as an argument.
    // The value may itself begin with a dash: in "--nout -1" the -1 reaches parseCount, which
    // refuses it.
    const auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) throw UsageError(std::string(name) + " needs a value");
      return argv[++i];
    };
    // An empty string and a lone "-" count as positional, and options may also follow positional
    // arguments until "--" is seen.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      opt.help = true;
    } else if (arg == "--version") {
      opt.version = true;
    } else if (arg == "--nout") {
      opt.nout = parseCount(value("--nout"));
    } else if (arg.starts_with("--nout=")) {
      // Seven is the length of "--nout=", just as nine below is the length of "--output=".
      opt.nout = parseCount(std::string_view(arg).substr(7));
    } else if (arg == "-o" || arg == "--output") {
      opt.outPath = value("-o");
      if (opt.outPath.empty()) throw UsageError("-o needs a file name");
    } else if (arg.starts_with("--output=")) {
      opt.outPath = arg.substr(9);
      if (opt.outPath.empty()) throw UsageError("--output needs a file name");
    } else {
      throw UsageError("unknown option '" + arg + "'");
    }
  }
  // This return comes before the module check, so help and version need no module. The loop has
  // already seen every argument by then, so an unknown option is still refused.
  if (opt.help || opt.version) return opt;
  if (positional.empty()) throw UsageError("no MODULE given");
  opt.modulePath = positional.front();
  opt.inputs.assign(positional.begin() + 1, positional.end());
  return opt;
}

// These tests must mirror the forms in inputOf. The caller uses the answer to list the files an
// output may not overwrite, so a file wrongly classed as a literal would lose that protection.
// "obj" must match whole, so object.npy is still a file.
bool isFileArgument(std::string_view a) {
  return !a.starts_with("str:") && !a.starts_with("num:") && !a.starts_with("empty:") &&
         a != "obj" && !a.starts_with("obj:");
}

zuhost::Array inputOf(const std::string& arg) {
  const std::string_view a = arg;
  if (a.starts_with("str:")) return zuhost::makeChar(a.substr(4));
  if (a.starts_with("num:")) return numberInput(a.substr(4), arg);
  if (a.starts_with("empty:")) return zuhost::makeEmpty(namedClass(a.substr(6), arg, true));
  if (a == "obj") return zuhost::makeObject();
  if (a.starts_with("obj:")) return zuhost::makeObject(namedClass(a.substr(4), arg, true));
  // Whatever matches no form is taken as a file name, so a mistyped prefix is reported as a file
  // that cannot be read.
  return fromFile(arg);
}

}  // namespace zucall
