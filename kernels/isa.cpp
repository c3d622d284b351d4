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

Isa bestIsa() {
  Isa best = Isa::Scalar;
  for (Isa isa : kAllIsas)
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
  for (Isa isa : kAllIsas)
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
bool simd::detectionKnows(std::string_view) { return false; }
#endif

template <class T>
const simd::PathKernels<T>* simd::activePathKernels(MetricId id) {
  if (const Table* path = tableOf(activeIsa())) return &path->of<T>()[static_cast<std::size_t>(id)];
  return nullptr;
}
template const simd::PathKernels<double>* simd::activePathKernels<double>(MetricId);
template const simd::PathKernels<float>* simd::activePathKernels<float>(MetricId);

std::size_t rowGroupRows(std::size_t elementSize) {
  if (const simd::Table* path = simd::tableOf(activeIsa())) return path->rowGroupRows(elementSize);
  return 1;
}

const char* isaName(Isa isa) {
  switch (isa) {
    case Isa::Scalar:
      return "scalar";
#define KERNELS_ISA_NAME(Id, name, target, features) \
  case Isa::Id:                                      \
    return name;
      KERNELS_VECTOR_ISAS(KERNELS_ISA_NAME)
#undef KERNELS_ISA_NAME
  }
  return "unknown";
}

const char* isaFeatures(Isa isa) {
  switch (isa) {
    case Isa::Scalar:
      return "";
#define KERNELS_ISA_FEATURES(Id, name, target, features) \
  case Isa::Id:                                          \
    return features;
      KERNELS_VECTOR_ISAS(KERNELS_ISA_FEATURES)
#undef KERNELS_ISA_FEATURES
  }
  return "";
}

}  // namespace kernels
