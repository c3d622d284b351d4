// Instruction-set detection and the active path. The choice is one atomic value,
// set once from the CPU's features; forceIsa only ever stores a supported one.
#include "isa.h"

#include <atomic>

#include "simd/simd_kernels.h"

namespace kernels {
namespace {

bool cpuRuns(Isa isa) {
#if defined(PAIRDIST_HWY_PATHS)
  return simd::cpuRuns(isa);
#else
  return isa == Isa::Scalar;
#endif
}

// In increasing speed among those of one architecture.
constexpr Isa kIsas[] = {Isa::Scalar, Isa::Sse4, Isa::Avx2, Isa::Avx512, Isa::Neon};

Isa bestIsa() {
  Isa best = Isa::Scalar;
  for (Isa isa : kIsas)
    if (cpuRuns(isa)) best = isa;
  return best;
}

std::atomic<Isa>& activeSlot() {
  static std::atomic<Isa> slot{bestIsa()};
  return slot;
}

}  // namespace

Isa activeIsa() { return activeSlot().load(std::memory_order_relaxed); }

std::vector<Isa> supportedIsas() {
  std::vector<Isa> isas;
  for (Isa isa : kIsas)
    if (cpuRuns(isa)) isas.push_back(isa);
  return isas;
}

bool forceIsa(Isa isa) {
  if (!cpuRuns(isa)) return false;
  activeSlot().store(isa, std::memory_order_relaxed);
  return true;
}

#if !defined(PAIRDIST_HWY_PATHS)
// A build with the scalar path alone has no vector path for any instruction set.
const simd::Table* simd::tableOf(Isa) { return nullptr; }
#endif

std::size_t rowGroupRows(std::size_t elementSize) {
  if (const simd::Table* path = simd::tableOf(activeIsa())) return path->rowGroupRows(elementSize);
  return 1;
}

const char* isaName(Isa isa) {
  switch (isa) {
    case Isa::Scalar:
      return "scalar";
    case Isa::Sse4:
      return "sse4";
    case Isa::Avx2:
      return "avx2";
    case Isa::Avx512:
      return "avx512";
    case Isa::Neon:
      return "neon";
  }
  return "unknown";
}

}  // namespace kernels
