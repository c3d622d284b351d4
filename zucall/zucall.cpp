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

#include "arguments.h"
#include "npy.h"
#include "outfile/output.h"
#include "outfile/printable.h"
#include "zu_host.h"

namespace {

using zucall::inputOf;
using zucall::isFileArgument;
using zucall::Options;
using zucall::parseArguments;
using zucall::UsageError;

// The help text below and the process tests state these same numbers, so a change here has to be
// made there as well.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRaised = 3;

// The text is written as it stands, with no formatting step. Its first words and the "(nobs,
// nvars)" passage are checked by a test.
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
  --version        print zucall's version (the project's) and exit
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

// ---- output -----------------------------------------------------------------

/// The .npy dtype of a class, false for a class .npy cannot hold here.
bool dtypeOfClass(zuClassID c, npy::Dtype& d) {
  // This is the reverse of the mapping used when a file is read. When it returns false, d has not
  // been assigned, so the caller must test the result before using it.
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
  // Host elements are already column-major, so marking the file as Fortran-order lets the bytes be
  // copied without rearranging them.
  file.fortranOrder = true;
  file.shape = {out->dims[0], out->dims[1]};
  const auto* bytes = static_cast<const unsigned char*>(out->realData);
  // An empty array may have no data pointer; the file then carries its shape and no element bytes.
  if (bytes != nullptr) file.data.assign(bytes, bytes + zuhost::byteCount(out));
  const std::string encoded = npy::encode(file);
  output.write(encoded.data(), encoded.size());
  // The commit comes after the whole encoded array has been accepted, so a failed write throws
  // first and a regular file keeps its old contents.
  output.commit();
}

template <class T>
void printValues(const zuArray_tag* out, outfile::Output& output) {
  // One factor is widened before multiplying, because both dimensions are 32-bit: 70000 * 70000 is
  // 4900000000, which would wrap in 32 bits.
  const std::size_t n = std::size_t{out->dims[0]} * out->dims[1];
  const auto* p = static_cast<const unsigned char*>(out->realData);
  // The longest texts are short: a double such as -2.2250738585072014e-308 takes 24 characters and
  // a 64-bit integer at most 20. The conversion therefore fits, with one byte held back for the
  // newline.
  char buf[64];
  for (std::size_t i = 0; i < n; ++i) {
    T v;
    // Copying the bytes avoids reading through a pointer that may not be aligned for T or may
    // break the aliasing rules.
    std::memcpy(&v, p + i * sizeof(T), sizeof(T));
    // Without a precision argument to_chars gives the shortest text that reads back to the same
    // value. It also prints int8 and uint8 as numbers, where a stream would print characters.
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
    // Logical elements are read as bytes, so they print as 1 and 0, the same forms num:logical
    // accepts.
    case zuLOGICAL_CLASS:
      printValues<std::uint8_t>(out, output);
      break;
    default:
      break;
  }
  // The commit comes after the last value, so an error while finishing the output is still thrown
  // and reaches the exit status.
  output.commit();
}

// ---- the call ---------------------------------------------------------------

int run(const Options& opt) {
  // The output first: a directory, an input or a missing folder is refused
  // before the module is loaded.
  outfile::Settings outputSettings;
  // Only arguments that name files are listed; a literal such as str:c.npy must not block an
  // output called c.npy.
  for (const std::string& arg : opt.inputs)
    if (isFileArgument(arg)) outputSettings.inputs.push_back(arg);
  // The module is a file the run reads too, so an output that would overwrite it is refused in the
  // same way.
  outputSettings.inputs.push_back(opt.modulePath);
  // An empty outPath selects standard output, which goes through the same checks, so redirecting
  // it onto an input is refused as well.
  outfile::Output output(opt.outPath, outputSettings);

  // The module is declared before the arrays, so it is destroyed after them and stays loaded while
  // they are released.
  const zuhost::Module module(opt.modulePath);
  std::vector<zuhost::Array> inputs;
  for (const std::string& arg : opt.inputs) inputs.push_back(inputOf(arg));
  // These are borrowed pointers; inputs owns the arrays and must not change until the call has
  // returned.
  std::vector<const zuArray_tag*> in;
  for (const zuhost::Array& a : inputs) in.push_back(a.get());

  // A module writes the first slot even when no output is requested, so there
  // is always at least one.
  std::vector<zuArray_tag*> slots(static_cast<std::size_t>(std::max(opt.nout, 1)), nullptr);
  std::vector<zuhost::Array> outputs;
  // Ownership of each slot moves into outputs, and the slot is set to null so that it cannot be
  // adopted twice. Empty slots are adopted too, which keeps the first output at index 0.
  const auto adoptSlots = [&] {
    for (zuArray_tag*& s : slots) outputs.push_back(zuhost::adopt(std::exchange(s, nullptr)));
  };
  try {
    module.call(opt.nout, slots.data(), static_cast<int>(in.size()), in.data());
  } catch (...) {
    // A module may fill a slot and then raise an error. Adopting the slots first means they are
    // released as the exception unwinds; otherwise the leftover count would turn status 3 into
    // status 1.
    adoptSlots();
    throw;
  }
  adoptSlots();
  // Inputs are no longer needed once the call is over, so their memory is returned before the
  // output is encoded or printed. The pointers in the in vector dangle from here on.
  inputs.clear();

  // There is at least one slot, so front() is valid even when --nout is 0; the array behind it may
  // still be null.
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
  // The stored class code is tested before the resolved class, because an object can resolve to
  // double without holding plain doubles. The dtype is set only when both tests pass.
  if (out->classCode > kLastTrivialClassCode || !dtypeOfClass(zuGetClassID(out), dtype)) {
    std::cerr << "zucall: an output of class " << zuhost::className(zuGetClassID(out))
              << " cannot be written to .npy\n";
    return kExitFailure;
  }
  writeOutput(out, dtype, output);
  return kExitOk;
}

int runReporting(const Options& opt) {
  // The handlers go from specific to general: UsageError is itself a standard exception, so the
  // last handler placed first would report it as status 3. When any handler runs, the locals of
  // run are already destroyed and their arrays released.
  try {
    return run(opt);
  } catch (const UsageError& e) {
    std::cerr << "zucall: " << outfile::printable(e.what()) << '\n';
    return kExitUsage;
  } catch (const zuhost::LoadError& e) {
    std::cerr << "zucall: " << outfile::printable(e.what()) << '\n';
    return kExitUsage;
  } catch (const outfile::Error& e) {
    // A reader that closed the pipe early is not worth a message, so only the status is passed on,
    // as if the signal had ended the process.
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
    // Errors in the command line itself add the hint about --help; errors found later, such as an
    // unreadable file, do not.
    std::cerr << "zucall: " << outfile::printable(e.what()) << "\nTry 'zucall --help'.\n";
    return kExitUsage;
  }
  // Help is tested first, so it wins when both --help and --version are given. Both return before
  // anything is loaded.
  if (opt.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (opt.version) {
    std::fputs("zucall " PAIRDIST_VERSION "\n", stdout);
    return kExitOk;
  }
  const int status = runReporting(opt);
  // The counts are read only after runReporting has returned, when each owner inside run is gone,
  // so whatever is still counted was never released.
  const std::size_t arrays = zuhost::liveArrayCount();
  const std::size_t blocks = zuhost::liveBlockCount();
  const std::size_t messages = zuhost::liveMessageCount();
  if (arrays != 0 || blocks != 0 || messages != 0) {
    std::cerr << "zucall: the host still holds " << arrays << " arrays, " << blocks
              << " memory blocks and " << messages << " messages after the call\n";
    // A leftover overrides the earlier status, even success or an error raised by the module, so a
    // status of 0 or 3 from a call also means that the counts were zero.
    return kExitFailure;
  }
  return status;
}
