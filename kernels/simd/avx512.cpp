// The AVX-512 path: 8 double or 16 float lanes, mask registers for the
// comparisons. Built with -mavx512f -mavx512dq -mavx512vl -mavx512bw -mno-fma
// (see kernels/CMakeLists.txt); everything here has internal linkage except
// the entry points of namespace kernels::avx512.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "simd/simd_kernels.h"

namespace kernels::avx512 {
namespace {

struct Kit {
  using VD = __m512d;
  using VF = __m512;
  using MD = __mmask8;
  using MF = __mmask16;
  static constexpr std::size_t kD = 8;
  static constexpr std::size_t kF = 16;
  static constexpr std::size_t kPlainBlocks = 4;
  static constexpr std::size_t kMixedBlocks = 2;

  static VD zeroD() { return _mm512_setzero_pd(); }
  static VD setD(double v) { return _mm512_set1_pd(v); }
  static VD loadD(const double* p) { return _mm512_loadu_pd(p); }
  static void storeD(double* p, VD v) { _mm512_storeu_pd(p, v); }
  static VD addD(VD a, VD b) { return _mm512_add_pd(a, b); }
  static VD subD(VD a, VD b) { return _mm512_sub_pd(a, b); }
  static VD mulD(VD a, VD b) { return _mm512_mul_pd(a, b); }
  static VD divD(VD a, VD b) { return _mm512_div_pd(a, b); }
  static VD sqrtD(VD a) { return _mm512_sqrt_pd(a); }
  static VD absD(VD a) { return _mm512_andnot_pd(_mm512_set1_pd(-0.0), a); }
  static VD maxD(VD a, VD b) { return _mm512_max_pd(a, b); }
  static MD neqD(VD a, VD b) { return _mm512_cmp_pd_mask(a, b, _CMP_NEQ_UQ); }
  static MD gtD(VD a, VD b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
  static MD orD(MD a, MD b) { return static_cast<MD>(a | b); }
  static MD andD(MD a, MD b) { return static_cast<MD>(a & b); }
  // Lanes of t where m, of f elsewhere.
  static VD selectD(MD m, VD t, VD f) { return _mm512_mask_blend_pd(m, f, t); }
  static VD addOneD(VD c, MD m) { return _mm512_mask_add_pd(c, m, c, _mm512_set1_pd(1.0)); }
  static VD roundD(VD a) { return _mm512_cvtps_pd(_mm512_cvtpd_ps(a)); }
  // Rounding stays with the conversions here.
  static constexpr bool kRoundBits = false;
  static VD roundBitsD(VD a) { return roundD(a); }
  static void storeFloatsD(float* p, VD v) { _mm256_storeu_ps(p, _mm512_cvtpd_ps(v)); }

  static VF zeroF() { return _mm512_setzero_ps(); }
  static VF setF(float v) { return _mm512_set1_ps(v); }
  static VF loadF(const float* p) { return _mm512_loadu_ps(p); }
  static void storeF(float* p, VF v) { _mm512_storeu_ps(p, v); }
  static VF addF(VF a, VF b) { return _mm512_add_ps(a, b); }
  static VF subF(VF a, VF b) { return _mm512_sub_ps(a, b); }
  static VF divF(VF a, VF b) { return _mm512_div_ps(a, b); }
  static VF absF(VF a) { return _mm512_andnot_ps(_mm512_set1_ps(-0.0f), a); }
  static VF maxF(VF a, VF b) { return _mm512_max_ps(a, b); }
  static MF neqF(VF a, VF b) { return _mm512_cmp_ps_mask(a, b, _CMP_NEQ_UQ); }
  static MF gtF(VF a, VF b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
  static MF orF(MF a, MF b) { return static_cast<MF>(a | b); }
  static MF andF(MF a, MF b) { return static_cast<MF>(a & b); }
  static VF selectF(MF m, VF t, VF f) { return _mm512_mask_blend_ps(m, f, t); }
  static VF addOneF(VF c, MF m) { return _mm512_mask_add_ps(c, m, c, _mm512_set1_ps(1.0f)); }
  static bool anyF(MF m) { return m != 0; }

  static VD lowD(VF v) { return _mm512_cvtps_pd(_mm512_castps512_ps256(v)); }
  static VD highD(VF v) { return _mm512_cvtps_pd(_mm512_extractf32x8_ps(v, 1)); }
  static VF packF(VD lo, VD hi) {
    return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(lo)), _mm512_cvtpd_ps(hi), 1);
  }

  // Results are stored lane by lane here.
  static constexpr bool kPairStores = false;
  static void storePairsD(double*, const std::size_t*, std::size_t, VD, VD) {}

  // Counters stay in floating-point lanes here.
  static constexpr bool kIntegerCounters = false;
  using CD = __m512i;
  using CF = __m512i;

  // No register transposes here: a range's leftover rows take the row walk
  // with idle lanes. These plain ones keep the column walk compilable.
  static constexpr bool kTransposes = false;
  static void transposeD(const double* p, std::size_t stride, VD* out) {
    alignas(64) double t[kD];
    for (std::size_t k = 0; k < kD; ++k) {
      for (std::size_t l = 0; l < kD; ++l) t[l] = p[l * stride + k];
      out[k] = _mm512_load_pd(t);
    }
  }
  static void transposeF(const float* p, std::size_t stride, VF* out) {
    alignas(64) float t[kF];
    for (std::size_t k = 0; k < kF; ++k) {
      for (std::size_t l = 0; l < kF; ++l) t[l] = p[l * stride + k];
      out[k] = _mm512_load_ps(t);
    }
  }
};

}  // namespace
}  // namespace kernels::avx512

#define KERNELS_SIMD_NS avx512
#include "simd/block_walk.h"
