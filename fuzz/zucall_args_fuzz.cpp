// Fuzzes zucall's argument builder: the input is a command line, one argument
// per line. Parsing either succeeds or raises UsageError; every input that is
// not a file is built or refused, and afterwards the host holds nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "arguments.h"
#include "zu_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args{"zucall"};
  std::size_t start = 0;
  for (std::size_t k = 0; k <= text.size(); ++k)
    if (k == text.size() || text[k] == '\n') {
      args.push_back(text.substr(start, k - start));
      start = k + 1;
    }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  try {
    zucall::parseArguments(static_cast<int>(args.size()), argv.data());
  } catch (const zucall::UsageError&) {
  }
  for (std::size_t k = 1; k < args.size(); ++k) {
    if (zucall::isFileArgument(args[k])) continue;  // files are the .npy harness's
    try {
      const zuhost::Array a = zucall::inputOf(args[k]);
      if (a.get() == nullptr) std::abort();
    } catch (const zucall::UsageError&) {
    }
  }
  if (zuhost::liveArrayCount() != 0 || zuhost::liveBlockCount() != 0) std::abort();
  return 0;
}
