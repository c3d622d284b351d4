// Fuzzes the .npy decoder: any bytes either decode or raise npy::Error, and
// whatever decodes encodes and decodes again to the same array.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "npy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  npy::Array a;
  try {
    a = npy::decode(bytes, "fuzz.npy");
  } catch (const npy::Error&) {
    return 0;
  }
  const npy::Array b = npy::decode(npy::encode(a), "again.npy");
  if (b.dtype != a.dtype || b.shape != a.shape || b.fortranOrder != a.fortranOrder ||
      b.data != a.data)
    std::abort();
  return 0;
}
