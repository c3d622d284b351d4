// zucall's command line and the inputs it builds: parsed and made here, apart
// from the call, so that tests and the fuzzer drive them directly.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zu_host.h"

namespace zucall {

/// A command line or input file we cannot use: exit 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  bool help = false;
  bool version = false;
  int nout = 1;
  std::string outPath;
  std::string modulePath;
  std::vector<std::string> inputs;
};

/// The options and positional arguments; throws UsageError.
Options parseArguments(int argc, char** argv);

/// Whether an input argument names a file (rather than str:, num:, empty: or obj).
bool isFileArgument(std::string_view arg);

/// One input: FILE.npy, str:TEXT, num:CLASS:VALUE, empty:CLASS, obj or
/// obj:CLASS. Throws UsageError naming the argument.
zuhost::Array inputOf(const std::string& arg);

}  // namespace zucall
