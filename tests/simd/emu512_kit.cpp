// The 512-bit walk on plain C++ lanes: a Kit of the shape of the AVX-512
// path's (8 double / 16 float lanes, bitmask compares, the same block counts,
// none of the optional capabilities), each operation a loop over lanes with
// the instruction's semantics.
// Built for the baseline with no ISA flags and linked into tests only.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "emu512_kernels.h"
#include "simd/simd_kernels.h"

namespace kernels::emu512 {
namespace {

struct Kit {
  static constexpr std::size_t kD = 8;
  static constexpr std::size_t kF = 16;
  struct VD {
    double l[kD];
  };
  struct VF {
    float l[kF];
  };
  using MD = std::uint8_t;  // bit l set where lane l is true, like __mmask8
  using MF = std::uint16_t;
  static constexpr std::size_t kPlainBlocks = 4;
  static constexpr std::size_t kMixedBlocks = 2;
  static constexpr bool kScalable = false;  // fixed lanes, held like any value

  // The vector and mask of elements of type T, and a vector's lane count.
  template <class T>
  using VecOf = std::conditional_t<sizeof(T) == sizeof(double), VD, VF>;
  template <class V>
  using MaskOf = std::conditional_t<std::is_same_v<V, VD>, MD, MF>;
  template <class V>
  static constexpr std::size_t kLanes = sizeof(V{}.l) / sizeof(V{}.l[0]);

  // Lane-wise helpers: f(l) for every lane of a V, or bit l of its mask.
  template <class V, class F>
  static V each(F f) {
    V r;
    for (std::size_t l = 0; l < kLanes<V>; ++l) r.l[l] = f(l);
    return r;
  }
  template <class V, class F>
  static MaskOf<V> maskOf(F f) {
    unsigned m = 0;
    for (std::size_t l = 0; l < kLanes<V>; ++l) m |= (f(l) ? 1u : 0u) << l;
    return static_cast<MaskOf<V>>(m);
  }
  template <class M>
  static bool lane(M m, std::size_t l) {
    return ((static_cast<unsigned>(m) >> l) & 1u) != 0;
  }

  // Each operation once for double and float lanes, with the instruction's
  // semantics.
  template <class T>
  static VecOf<T> set(T v) {
    return each<VecOf<T>>([&](std::size_t) { return v; });
  }
  template <class T>
  static VecOf<T> load(const T* p) {
    VecOf<T> r;
    std::memcpy(r.l, p, sizeof r.l);
    return r;
  }
  template <class T>
  static void store(T* p, VecOf<T> v) {
    std::memcpy(p, v.l, sizeof v.l);
  }
  template <class V>
  static V add(V a, V b) {
    return each<V>([&](std::size_t l) { return a.l[l] + b.l[l]; });
  }
  template <class V>
  static V sub(V a, V b) {
    return each<V>([&](std::size_t l) { return a.l[l] - b.l[l]; });
  }
  template <class V>
  static V mul(V a, V b) {
    return each<V>([&](std::size_t l) { return a.l[l] * b.l[l]; });
  }
  template <class V>
  static V div(V a, V b) {
    return each<V>([&](std::size_t l) { return a.l[l] / b.l[l]; });
  }
  template <class V>
  static V sqrt(V a) {
    return each<V>([&](std::size_t l) { return std::sqrt(a.l[l]); });
  }
  // The sign bit cleared, NaNs included (andnot with -0.0).
  template <class V>
  static V abs(V a) {
    return each<V>([&](std::size_t l) { return std::fabs(a.l[l]); });
  }
  // x86 max: a where a > b, else b (so b when either is NaN or both are zero).
  template <class V>
  static V max(V a, V b) {
    return each<V>([&](std::size_t l) { return a.l[l] > b.l[l] ? a.l[l] : b.l[l]; });
  }
  // NEQ_UQ: true where unequal or unordered; GT_OQ: true where ordered and greater.
  template <class V>
  static MaskOf<V> neq(V a, V b) {
    return maskOf<V>([&](std::size_t l) { return !(a.l[l] == b.l[l]); });
  }
  template <class V>
  static MaskOf<V> gt(V a, V b) {
    return maskOf<V>([&](std::size_t l) { return a.l[l] > b.l[l]; });
  }
  template <class M>
  static M orMask(M a, M b) {
    return static_cast<M>(a | b);
  }
  template <class M>
  static M andMask(M a, M b) {
    return static_cast<M>(a & b);
  }
  template <class M, class V>
  static V select(M m, V t, V f) {
    return each<V>([&](std::size_t l) { return lane(m, l) ? t.l[l] : f.l[l]; });
  }
  // Masked add: c + 1 where m, c untouched elsewhere.
  template <class V, class M>
  static V addOne(V c, M m) {
    return each<V>([&](std::size_t l) { return lane(m, l) ? c.l[l] + 1 : c.l[l]; });
  }
  static bool any(MF m) { return m != 0; }

  // cvtpd_ps (round to nearest even) and back, lane by lane.
  static VD roundD(VD a) {
    return each<VD>([&](std::size_t l) { return static_cast<double>(static_cast<float>(a.l[l])); });
  }
  static constexpr bool kRoundBits = false;
  static constexpr bool kWideBits = false;
  static constexpr bool kSplitOverConversion = false;
  static constexpr bool kLanePopcount = false;
  static void storeFloatsD(float* p, VD v) {
    for (std::size_t l = 0; l < kD; ++l) p[l] = static_cast<float>(v.l[l]);
  }

  // Lanes 0-7 and 8-15 widened (exact); packF rounds two halves back, lo first.
  static VD lowD(VF v) {
    return each<VD>([&](std::size_t l) { return static_cast<double>(v.l[l]); });
  }
  static VD highD(VF v) {
    return each<VD>([&](std::size_t l) { return static_cast<double>(v.l[kD + l]); });
  }
  static VF packF(VD lo, VD hi) {
    return each<VF>(
        [&](std::size_t l) { return static_cast<float>(l < kD ? lo.l[l] : hi.l[l - kD]); });
  }

  // None of the optional capabilities: the walk without them.
  static constexpr bool kPairStores = false;
  static constexpr bool kIntegerCounters = false;
  static constexpr bool kTransposes = false;
};

}  // namespace
}  // namespace kernels::emu512

#define KERNELS_SIMD_NS emu512
#include "simd/block_walk.h"

// The power lanes are Highway's (simd/power_walk.h, tests/simd/power_lanes_test.cpp):
// the emulated kit declines them, and its forms of those metrics are the scalar kernels.
namespace kernels::emu512 {
KERNELS_SIMD_POWER_DECLINES(double)
KERNELS_SIMD_POWER_DECLINES(float)
}  // namespace kernels::emu512
