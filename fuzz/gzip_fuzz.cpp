// Fuzzes the gzip reader: any bytes inflate or raise InputError, never more
// than the budget it is given (a bomb is refused as it grows, by the same
// callback the command's memory check uses), and whatever inflates, compressed
// again as one member and padded with zero bytes, inflates to the same bytes.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "read_matrix.h"

namespace {

constexpr std::uint64_t kBudget = std::uint64_t{4} << 20;

struct Refused {};

std::string compressed(const std::string& bytes) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  cli::TextOptions options;
  options.reserve = [](std::uint64_t need, const std::string&) {
    if (need > kBudget) throw Refused{};
  };
  std::string out;
  try {
    out = cli::gunzip(bytes, "fuzz.gz", options);
  } catch (const cli::InputError&) {
    return 0;
  } catch (const Refused&) {
    return 0;
  }
  if (out.size() > kBudget) std::abort();
  const std::string again = cli::gunzip(compressed(out) + std::string(size % 5, '\0'), "again.gz");
  if (again != out) std::abort();
  return 0;
}
