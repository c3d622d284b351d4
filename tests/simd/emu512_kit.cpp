// The 512-bit walk on plain C++ lanes: a Kit of exactly the AVX-512 kit's
// shape (8 double / 16 float lanes, bitmask compares, the same flags and block
// counts), each operation a loop over lanes with the instruction's semantics.
// Built for the baseline with no ISA flags and linked into tests only.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

  // Lane-wise helpers: f(l) for every lane.
  template <class F>
  static VD eachD(F f) {
    VD r;
    for (std::size_t l = 0; l < kD; ++l) r.l[l] = f(l);
    return r;
  }
  template <class F>
  static VF eachF(F f) {
    VF r;
    for (std::size_t l = 0; l < kF; ++l) r.l[l] = f(l);
    return r;
  }
  template <class M, std::size_t kN, class F>
  static M maskOf(F f) {
    unsigned m = 0;
    for (std::size_t l = 0; l < kN; ++l) m |= (f(l) ? 1u : 0u) << l;
    return static_cast<M>(m);
  }
  template <class M>
  static bool lane(M m, std::size_t l) {
    return ((static_cast<unsigned>(m) >> l) & 1u) != 0;
  }

  static VD zeroD() { return setD(0.0); }
  static VD setD(double v) {
    return eachD([&](std::size_t) { return v; });
  }
  static VD loadD(const double* p) {
    VD r;
    std::memcpy(r.l, p, sizeof r.l);
    return r;
  }
  static void storeD(double* p, VD v) { std::memcpy(p, v.l, sizeof v.l); }
  static VD addD(VD a, VD b) {
    return eachD([&](std::size_t l) { return a.l[l] + b.l[l]; });
  }
  static VD subD(VD a, VD b) {
    return eachD([&](std::size_t l) { return a.l[l] - b.l[l]; });
  }
  static VD mulD(VD a, VD b) {
    return eachD([&](std::size_t l) { return a.l[l] * b.l[l]; });
  }
  static VD divD(VD a, VD b) {
    return eachD([&](std::size_t l) { return a.l[l] / b.l[l]; });
  }
  static VD sqrtD(VD a) {
    return eachD([&](std::size_t l) { return std::sqrt(a.l[l]); });
  }
  // The sign bit cleared, NaNs included (andnot with -0.0).
  static VD absD(VD a) {
    return eachD([&](std::size_t l) {
      return std::bit_cast<double>(std::bit_cast<std::uint64_t>(a.l[l]) &
                                   ~(std::uint64_t{1} << 63));
    });
  }
  // x86 max: a where a > b, else b (so b when either is NaN or both are zero).
  static VD maxD(VD a, VD b) {
    return eachD([&](std::size_t l) { return a.l[l] > b.l[l] ? a.l[l] : b.l[l]; });
  }
  // NEQ_UQ: true where unequal or unordered; GT_OQ: true where ordered and greater.
  static MD neqD(VD a, VD b) {
    return maskOf<MD, kD>([&](std::size_t l) { return !(a.l[l] == b.l[l]); });
  }
  static MD gtD(VD a, VD b) {
    return maskOf<MD, kD>([&](std::size_t l) { return a.l[l] > b.l[l]; });
  }
  static MD orD(MD a, MD b) { return static_cast<MD>(a | b); }
  static MD andD(MD a, MD b) { return static_cast<MD>(a & b); }
  static VD selectD(MD m, VD t, VD f) {
    return eachD([&](std::size_t l) { return lane(m, l) ? t.l[l] : f.l[l]; });
  }
  // Masked add: c + 1 where m, c untouched elsewhere.
  static VD addOneD(VD c, MD m) {
    return eachD([&](std::size_t l) { return lane(m, l) ? c.l[l] + 1.0 : c.l[l]; });
  }
  // cvtpd_ps (round to nearest even) and back, lane by lane.
  static VD roundD(VD a) {
    return eachD([&](std::size_t l) { return static_cast<double>(static_cast<float>(a.l[l])); });
  }
  static constexpr bool kRoundBits = false;
  static void storeFloatsD(float* p, VD v) {
    for (std::size_t l = 0; l < kD; ++l) p[l] = static_cast<float>(v.l[l]);
  }

  static VF zeroF() { return setF(0.0f); }
  static VF setF(float v) {
    return eachF([&](std::size_t) { return v; });
  }
  static VF loadF(const float* p) {
    VF r;
    std::memcpy(r.l, p, sizeof r.l);
    return r;
  }
  static void storeF(float* p, VF v) { std::memcpy(p, v.l, sizeof v.l); }
  static VF addF(VF a, VF b) {
    return eachF([&](std::size_t l) { return a.l[l] + b.l[l]; });
  }
  static VF subF(VF a, VF b) {
    return eachF([&](std::size_t l) { return a.l[l] - b.l[l]; });
  }
  static VF divF(VF a, VF b) {
    return eachF([&](std::size_t l) { return a.l[l] / b.l[l]; });
  }
  static VF absF(VF a) {
    return eachF([&](std::size_t l) {
      return std::bit_cast<float>(std::bit_cast<std::uint32_t>(a.l[l]) & ~(std::uint32_t{1} << 31));
    });
  }
  static VF maxF(VF a, VF b) {
    return eachF([&](std::size_t l) { return a.l[l] > b.l[l] ? a.l[l] : b.l[l]; });
  }
  static MF neqF(VF a, VF b) {
    return maskOf<MF, kF>([&](std::size_t l) { return !(a.l[l] == b.l[l]); });
  }
  static MF gtF(VF a, VF b) {
    return maskOf<MF, kF>([&](std::size_t l) { return a.l[l] > b.l[l]; });
  }
  static MF orF(MF a, MF b) { return static_cast<MF>(a | b); }
  static MF andF(MF a, MF b) { return static_cast<MF>(a & b); }
  static VF selectF(MF m, VF t, VF f) {
    return eachF([&](std::size_t l) { return lane(m, l) ? t.l[l] : f.l[l]; });
  }
  static VF addOneF(VF c, MF m) {
    return eachF([&](std::size_t l) { return lane(m, l) ? c.l[l] + 1.0f : c.l[l]; });
  }
  static bool anyF(MF m) { return m != 0; }

  // Lanes 0-7 and 8-15 widened (exact); packF rounds two halves back, lo first.
  static VD lowD(VF v) {
    return eachD([&](std::size_t l) { return static_cast<double>(v.l[l]); });
  }
  static VD highD(VF v) {
    return eachD([&](std::size_t l) { return static_cast<double>(v.l[kD + l]); });
  }
  static VF packF(VD lo, VD hi) {
    return eachF(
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
