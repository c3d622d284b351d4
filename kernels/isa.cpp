// Instruction-set detection and the active path. The choice is one atomic value,
// set once from the CPU's features; forceIsa only ever stores a supported one.
#include "isa.h"

#include "simd/simd_kernels.h"

#include <atomic>

namespace kernels {
namespace {

#if defined(PAIRDIST_X86_PATHS)
void detectCpu() { __builtin_cpu_init(); }

bool cpuRuns(Isa isa) {
  switch (isa) {
    case Isa::Scalar:
      return true;
    case Isa::Avx2:
      // The vector paths are built with -mno-fma, so FMA support is not needed.
      return __builtin_cpu_supports("avx2") != 0;
    case Isa::Avx512:
      return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0 &&
             __builtin_cpu_supports("avx512vl") != 0 && __builtin_cpu_supports("avx512bw") != 0;
  }
  return false;
}
#else
void detectCpu() {}
bool cpuRuns(Isa isa) { return isa == Isa::Scalar; }
#endif

Isa bestIsa() {
  detectCpu();
  if (cpuRuns(Isa::Avx512)) return Isa::Avx512;
  if (cpuRuns(Isa::Avx2)) return Isa::Avx2;
  return Isa::Scalar;
}

std::atomic<Isa>& activeSlot() {
  static std::atomic<Isa> slot{bestIsa()};
  return slot;
}

}  // namespace

Isa activeIsa() { return activeSlot().load(std::memory_order_relaxed); }

std::vector<Isa> supportedIsas() {
  detectCpu();
  std::vector<Isa> isas;
  for (Isa isa : {Isa::Scalar, Isa::Avx2, Isa::Avx512})
    if (cpuRuns(isa)) isas.push_back(isa);
  return isas;
}

bool forceIsa(Isa isa) {
  detectCpu();
  if (!cpuRuns(isa)) return false;
  activeSlot().store(isa, std::memory_order_relaxed);
  return true;
}

std::size_t rowGroupRows(std::size_t elementSize) {
#if defined(PAIRDIST_X86_PATHS)
  switch (activeIsa()) {
    case Isa::Avx512:
      return avx512::rowGroupRows(elementSize);
    case Isa::Avx2:
      return avx2::rowGroupRows(elementSize);
    case Isa::Scalar:
      break;
  }
#endif
  (void)elementSize;
  return 1;
}

const char* isaName(Isa isa) {
  switch (isa) {
    case Isa::Scalar:
      return "scalar";
    case Isa::Avx2:
      return "avx2";
    case Isa::Avx512:
      return "avx512";
  }
  return "unknown";
}

}  // namespace kernels
