// zucall: a command-line host. Loads a module file, builds one input per
// argument, calls zolFunction and writes or prints the first output. Every
// array it makes is released before it exits, and the host's live counts are
// checked to say so.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "npy.h"
#include "outfile/output.h"
#include "outfile/printable.h"
#include "zu_host.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRaised = 3;

constexpr const char* kHelp = R"(usage: zucall [--nout N] [-o OUT.npy] MODULE ARG...

Loads the module file MODULE, calls its zolFunction with one input per ARG and
N outputs requested, and writes out the array left in the first output slot.

Inputs, one per ARG, in order:
  FILE.npy         a numeric array of the file's dtype: float64 -> double,
                   float32 -> single, int8 ... uint64 -> the integer classes,
                   bool -> logical. The array's column-major elements are the
                   file's bytes as they stand, so a file of shape
                     (a, b) in C order        gives b rows x a columns,
                     (a, b) in Fortran order  gives a rows x b columns,
                     (n,)                     gives 1 row x n columns,
                     ()                       gives 1 x 1.
                   The usual C-order (nobs, nvars) data file is thus exactly
                   the nvars x nobs observation matrix, one observation per
                   column. Name a file that starts like one of the forms below
                   as ./NAME.
  str:TEXT         a 1 x n character array holding TEXT (one byte a character)
  num:CLASS:VALUE  a 1 x 1 array of CLASS holding VALUE
  empty:CLASS      a 0 x 0 array of CLASS (char allowed too)
  obj[:CLASS]      a 1 x 1 object array: stored class code above 16, resolving
                   to CLASS when one is given
  CLASS is double, single, int8, uint8, int16, uint16, int32, uint32, int64,
  uint64 or logical. VALUE is a decimal number (inf and nan for the floating
  classes), true/false or 1/0 for logical.

Options:
  --nout N         number of outputs requested (default 1); the first output
                   is written whatever N is, 0 included
  -o, --output OUT write the first output to OUT as a Fortran-order
                   (rows, cols) .npy array of the output's class; the distance
                   vector is (1, npairs). A regular file is replaced whole, and
                   only on success, keeping its mode; a symlink's target is
                   replaced; a device or FIFO is written as it is.
                   Without -o, print the class, the shape and the values (one
                   per line, shortest round-trip form) on standard output.
  -h, --help       print this help
  --               end of options

Exit status:
  0      success
  1      a failure while reading or writing (a read error, a full disk), a
         call that left no output of a class that can be shown, or a host
         that still held arrays, memory blocks or messages afterwards
  2      usage error, an input file that cannot be used, a module that
         cannot be loaded, or an output refused before the call (a
         directory, an input file, a missing folder)
  3      an error raised by the module, printed on standard error as
           error: IDENTIFIER: TEXT
         or a standard-library exception leaving it, printed as
           error: std: WHAT
  128+n  killed by signal n; an output file is then left as it was
)";

/// A command line or input file we cannot use: exit 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  bool help = false;
  int nout = 1;
  std::string outPath;
  std::string modulePath;
  std::vector<std::string> inputs;
};

int parseCount(std::string_view text) {
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0)
    throw UsageError("--nout takes a non-negative integer, not '" + std::string(text) + "'");
  return n;
}

Options parseArguments(int argc, char** argv) {
  Options opt;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) throw UsageError(std::string(name) + " needs a value");
      return argv[++i];
    };
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      opt.help = true;
    } else if (arg == "--nout") {
      opt.nout = parseCount(value("--nout"));
    } else if (arg.starts_with("--nout=")) {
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
  if (opt.help) return opt;
  if (positional.empty()) throw UsageError("no MODULE given");
  opt.modulePath = positional.front();
  opt.inputs.assign(positional.begin() + 1, positional.end());
  return opt;
}

// ---- inputs -----------------------------------------------------------------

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
    throw UsageError(e.what());
  }
  // The bytes are taken as they stand as the host's column-major elements.
  zuSize rows = 1, cols = 1;
  const auto& s = file.shape;
  if (s.size() == 1) {
    cols = hostDimension(s[0], path);
  } else if (s.size() == 2) {
    rows = hostDimension(file.fortranOrder ? s[0] : s[1], path);
    cols = hostDimension(file.fortranOrder ? s[1] : s[0], path);
  } else if (s.size() > 2) {
    throw UsageError(path + ": a " + std::to_string(s.size()) +
                     "-D array has no host matrix form; give 0-, 1- or 2-D arrays");
  }
  zuhost::Array a = zuhost::makeNumeric(classOfDtype(file.dtype), rows, cols, file.data.data());
  return a;
}

zuClassID namedClass(std::string_view name, const std::string& arg, bool allowChar) {
  const zuClassID c = zuhost::classFromName(name);
  if (c == zuUNKNOWN_CLASS || (c == zuCHAR_CLASS && !allowChar))
    throw UsageError("'" + arg + "': unknown class '" + std::string(name) + "'");
  return c;
}

template <class T>
zuhost::Array scalarOf(zuClassID c, const T& value) {
  return zuhost::makeNumeric(c, 1, 1, &value);
}

template <class T>
T parseNumber(std::string_view text, const std::string& arg) {
  if (text.starts_with('+')) text.remove_prefix(1);
  T v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    throw UsageError("'" + arg + "': '" + std::string(text) + "' is not a valid value");
  return v;
}

template <class T>
zuhost::Array integerScalar(zuClassID c, std::string_view text, const std::string& arg) {
  using Wide = std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>;
  const Wide v = parseNumber<Wide>(text, arg);
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
    throw UsageError("'" + arg + "': " + std::string(text) + " is out of range for " +
                     zuhost::className(c));
  return scalarOf(c, static_cast<T>(v));
}

zuhost::Array numberInput(std::string_view form, const std::string& arg) {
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
      if (text == "true" || text == "1") return scalarOf(c, static_cast<unsigned char>(1));
      if (text == "false" || text == "0") return scalarOf(c, static_cast<unsigned char>(0));
      throw UsageError("'" + arg + "': a logical is true, false, 1 or 0");
    default:
      throw UsageError("'" + arg + "': unknown class");
  }
}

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
  return fromFile(arg);
}

// ---- output -----------------------------------------------------------------

/// The .npy dtype of a class, false for a class .npy cannot hold here.
bool dtypeOfClass(zuClassID c, npy::Dtype& d) {
  switch (c) {
    case zuDOUBLE_CLASS:
      d = npy::Dtype::Float64;
      return true;
    case zuSINGLE_CLASS:
      d = npy::Dtype::Float32;
      return true;
    case zuINT8_CLASS:
      d = npy::Dtype::Int8;
      return true;
    case zuUINT8_CLASS:
      d = npy::Dtype::UInt8;
      return true;
    case zuINT16_CLASS:
      d = npy::Dtype::Int16;
      return true;
    case zuUINT16_CLASS:
      d = npy::Dtype::UInt16;
      return true;
    case zuINT32_CLASS:
      d = npy::Dtype::Int32;
      return true;
    case zuUINT32_CLASS:
      d = npy::Dtype::UInt32;
      return true;
    case zuINT64_CLASS:
      d = npy::Dtype::Int64;
      return true;
    case zuUINT64_CLASS:
      d = npy::Dtype::UInt64;
      return true;
    case zuLOGICAL_CLASS:
      d = npy::Dtype::Bool;
      return true;
    default:
      return false;
  }
}

/// The first output as a Fortran-order .npy array, through the safe writer.
void writeOutput(const zuArray_tag* out, npy::Dtype dtype, outfile::Output& output) {
  npy::Array file;
  file.dtype = dtype;
  file.fortranOrder = true;
  file.shape = {out->dims[0], out->dims[1]};
  const auto* bytes = static_cast<const unsigned char*>(out->realData);
  if (bytes != nullptr) file.data.assign(bytes, bytes + zuhost::byteCount(out));
  const std::string encoded = npy::encode(file);
  output.write(encoded.data(), encoded.size());
  output.commit();
}

template <class T>
void printValues(const zuArray_tag* out, outfile::Output& output) {
  const std::size_t n = std::size_t{out->dims[0]} * out->dims[1];
  const auto* p = static_cast<const unsigned char*>(out->realData);
  char buf[64];
  for (std::size_t i = 0; i < n; ++i) {
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof(T));
    auto r = std::to_chars(buf, buf + sizeof buf - 1, v);
    *r.ptr++ = '\n';
    output.write(buf, static_cast<std::size_t>(r.ptr - buf));
  }
}

void printOutput(const zuArray_tag* out, outfile::Output& output) {
  const zuClassID c = zuGetClassID(out);
  const std::string head = std::string("class ") + zuhost::className(c) + "\nshape " +
                           std::to_string(out->dims[0]) + " " + std::to_string(out->dims[1]) + "\n";
  output.write(head.data(), head.size());
  switch (c) {
    case zuDOUBLE_CLASS:
      printValues<double>(out, output);
      break;
    case zuSINGLE_CLASS:
      printValues<float>(out, output);
      break;
    case zuINT8_CLASS:
      printValues<std::int8_t>(out, output);
      break;
    case zuUINT8_CLASS:
      printValues<std::uint8_t>(out, output);
      break;
    case zuINT16_CLASS:
      printValues<std::int16_t>(out, output);
      break;
    case zuUINT16_CLASS:
      printValues<std::uint16_t>(out, output);
      break;
    case zuINT32_CLASS:
      printValues<std::int32_t>(out, output);
      break;
    case zuUINT32_CLASS:
      printValues<std::uint32_t>(out, output);
      break;
    case zuINT64_CLASS:
      printValues<std::int64_t>(out, output);
      break;
    case zuUINT64_CLASS:
      printValues<std::uint64_t>(out, output);
      break;
    case zuLOGICAL_CLASS:
      printValues<std::uint8_t>(out, output);
      break;
    default:
      break;
  }
  output.commit();
}

// ---- the call ---------------------------------------------------------------

int run(const Options& opt) {
  // The output first: a directory, an input or a missing folder is refused
  // before the module is loaded.
  outfile::Settings outputSettings;
  for (const std::string& arg : opt.inputs)
    if (isFileArgument(arg)) outputSettings.inputs.push_back(arg);
  outputSettings.inputs.push_back(opt.modulePath);
  outfile::Output output(opt.outPath, outputSettings);

  const zuhost::Module module(opt.modulePath);
  std::vector<zuhost::Array> inputs;
  for (const std::string& arg : opt.inputs) inputs.push_back(inputOf(arg));
  std::vector<const zuArray_tag*> in;
  for (const zuhost::Array& a : inputs) in.push_back(a.get());

  // A module writes the first slot even when no output is requested, so there
  // is always at least one.
  std::vector<zuArray_tag*> slots(static_cast<std::size_t>(std::max(opt.nout, 1)), nullptr);
  std::vector<zuhost::Array> outputs;
  const auto adoptSlots = [&] {
    for (zuArray_tag*& s : slots) outputs.push_back(zuhost::adopt(std::exchange(s, nullptr)));
  };
  try {
    module.call(opt.nout, slots.data(), static_cast<int>(in.size()), in.data());
  } catch (...) {
    adoptSlots();
    throw;
  }
  adoptSlots();
  inputs.clear();

  const zuArray_tag* out = outputs.front().get();
  if (out == nullptr) {
    std::cerr << "zucall: the module left no output in the first slot\n";
    return kExitFailure;
  }
  if (opt.outPath.empty()) {
    printOutput(out, output);
    return kExitOk;
  }
  npy::Dtype dtype;
  if (out->classCode > kLastTrivialClassCode || !dtypeOfClass(zuGetClassID(out), dtype)) {
    std::cerr << "zucall: an output of class " << zuhost::className(zuGetClassID(out))
              << " cannot be written to .npy\n";
    return kExitFailure;
  }
  writeOutput(out, dtype, output);
  return kExitOk;
}

int runReporting(const Options& opt) {
  try {
    return run(opt);
  } catch (const UsageError& e) {
    std::cerr << "zucall: " << outfile::printable(e.what()) << '\n';
    return kExitUsage;
  } catch (const zuhost::LoadError& e) {
    std::cerr << "zucall: " << outfile::printable(e.what()) << '\n';
    return kExitUsage;
  } catch (const outfile::Error& e) {
    if (e.kind() == outfile::Error::Kind::BrokenPipe) return outfile::exitStatusOf(e);
    std::cerr << "zucall: " << outfile::printable(e.what()) << '\n';
    return outfile::exitStatusOf(e);
  } catch (const zuhost::HostError& e) {
    std::cerr << "error: " << outfile::printable(e.identifier()) << ": "
              << outfile::printable(e.what()) << '\n';
    return kExitRaised;
  } catch (const std::exception& e) {
    std::cerr << "error: std: " << outfile::printable(e.what()) << '\n';
    return kExitRaised;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  try {
    opt = parseArguments(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "zucall: " << outfile::printable(e.what()) << "\nTry 'zucall --help'.\n";
    return kExitUsage;
  }
  if (opt.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  const int status = runReporting(opt);
  const std::size_t arrays = zuhost::liveArrayCount();
  const std::size_t blocks = zuhost::liveBlockCount();
  const std::size_t messages = zuhost::liveMessageCount();
  if (arrays != 0 || blocks != 0 || messages != 0) {
    std::cerr << "zucall: the host still holds " << arrays << " arrays, " << blocks
              << " memory blocks and " << messages << " messages after the call\n";
    return kExitFailure;
  }
  return status;
}
