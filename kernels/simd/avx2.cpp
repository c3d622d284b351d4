// The AVX2 path: 4 double or 8 float lanes. Built with -mavx2 -mno-fma (see
// kernels/CMakeLists.txt), so no multiply-add is ever fused; everything here
// has internal linkage except the entry points of namespace kernels::avx2.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "simd/simd_kernels.h"

namespace kernels::avx2 {
namespace {

struct Kit {
  using VD = __m256d;
  using VF = __m256;
  using MD = __m256d;  // all-ones lanes where true
  using MF = __m256;
  static constexpr std::size_t kD = 4;
  static constexpr std::size_t kF = 8;
  // Blocks in flight: enough independent add chains to cover the adder's
  // latency on two pipes, within 16 registers.
  static constexpr std::size_t kPlainBlocks = 4;
  static constexpr std::size_t kMixedBlocks = 2;

  static VD zeroD() { return _mm256_setzero_pd(); }
  static VD setD(double v) { return _mm256_set1_pd(v); }
  static VD loadD(const double* p) { return _mm256_loadu_pd(p); }
  static void storeD(double* p, VD v) { _mm256_storeu_pd(p, v); }
  static VD addD(VD a, VD b) { return _mm256_add_pd(a, b); }
  static VD subD(VD a, VD b) { return _mm256_sub_pd(a, b); }
  static VD mulD(VD a, VD b) { return _mm256_mul_pd(a, b); }
  static VD divD(VD a, VD b) { return _mm256_div_pd(a, b); }
  static VD sqrtD(VD a) { return _mm256_sqrt_pd(a); }
  static VD absD(VD a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
  static VD maxD(VD a, VD b) { return _mm256_max_pd(a, b); }
  static MD neqD(VD a, VD b) { return _mm256_cmp_pd(a, b, _CMP_NEQ_UQ); }
  static MD gtD(VD a, VD b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  static MD orD(MD a, MD b) { return _mm256_or_pd(a, b); }
  static MD andD(MD a, MD b) { return _mm256_and_pd(a, b); }
  static VD selectD(MD m, VD t, VD f) { return _mm256_blendv_pd(f, t, m); }
  // c + 1 where m, c + 0 elsewhere (c is a non-negative count, so + 0 keeps it).
  static VD addOneD(VD c, MD m) { return _mm256_add_pd(c, _mm256_and_pd(m, _mm256_set1_pd(1.0))); }
  static VD roundD(VD a) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(a)); }
  // roundD by integer operations on the bits: add just under half a single
  // ulp (plus the kept lowest bit, for ties to even) and clear the 29 bits a
  // single does not hold. Equal to roundD for zero, normal singles, infinities
  // and NaNs whose low 29 bits are clear (every NaN from single data).
  static constexpr bool kRoundBits = true;
  static VD roundBitsD(VD a) {
    const __m256i bits = _mm256_castpd_si256(a);
    const __m256i odd = _mm256_and_si256(_mm256_srli_epi64(bits, 29), _mm256_set1_epi64x(1));
    const __m256i up = _mm256_add_epi64(bits, _mm256_add_epi64(odd, _mm256_set1_epi64x(0x0FFFFFFF)));
    return _mm256_castsi256_pd(_mm256_and_si256(up, _mm256_set1_epi64x(~std::int64_t{0x1FFFFFFF})));
  }
  static void storeFloatsD(float* p, VD v) { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }

  static VF zeroF() { return _mm256_setzero_ps(); }
  static VF setF(float v) { return _mm256_set1_ps(v); }
  static VF loadF(const float* p) { return _mm256_loadu_ps(p); }
  static void storeF(float* p, VF v) { _mm256_storeu_ps(p, v); }
  static VF addF(VF a, VF b) { return _mm256_add_ps(a, b); }
  static VF subF(VF a, VF b) { return _mm256_sub_ps(a, b); }
  static VF divF(VF a, VF b) { return _mm256_div_ps(a, b); }
  static VF absF(VF a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
  static VF maxF(VF a, VF b) { return _mm256_max_ps(a, b); }
  static MF neqF(VF a, VF b) { return _mm256_cmp_ps(a, b, _CMP_NEQ_UQ); }
  static MF gtF(VF a, VF b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  static MF orF(MF a, MF b) { return _mm256_or_ps(a, b); }
  static MF andF(MF a, MF b) { return _mm256_and_ps(a, b); }
  static VF selectF(MF m, VF t, VF f) { return _mm256_blendv_ps(f, t, m); }
  static VF addOneF(VF c, MF m) { return _mm256_add_ps(c, _mm256_and_ps(m, _mm256_set1_ps(1.0f))); }
  static bool anyF(MF m) { return _mm256_movemask_ps(m) != 0; }

  static VD lowD(VF v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
  static VD highD(VF v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
  static VF packF(VD lo, VD hi) { return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo)); }

  // Integer counters: int64 lanes beside doubles, int32 beside floats; a
  // compare mask is all ones (-1) where true.
  static constexpr bool kIntegerCounters = true;
  using CD = __m256i;
  using CF = __m256i;
  static CD zeroCD() { return _mm256_setzero_si256(); }
  static CD addWhereCD(CD c, MD m) { return _mm256_sub_epi64(c, _mm256_castpd_si256(m)); }
  // Exact for counts below 2^52: the count in the mantissa of 2^52, minus 2^52.
  static VD valueCD(CD c) {
    const VD biased = _mm256_castsi256_pd(_mm256_or_si256(c, _mm256_set1_epi64x(0x4330000000000000)));
    return _mm256_sub_pd(biased, _mm256_set1_pd(4503599627370496.0));
  }
  static CF zeroCF() { return _mm256_setzero_si256(); }
  static CF addWhereCF(CF c, MF m) { return _mm256_sub_epi32(c, _mm256_castps_si256(m)); }
  // A single counter stops at 2^24; below that the conversion is exact.
  static VF valueCF(CF c) { return _mm256_cvtepi32_ps(_mm256_min_epu32(c, _mm256_set1_epi32(1 << 24))); }

  // Lane l of v0 and of v1 to out[rowBase[l] + j] and the element after it.
  static constexpr bool kPairStores = true;
  static void storePairsD(double* out, const std::size_t* rowBase, std::size_t j, VD v0, VD v1) {
    const VD even = _mm256_unpacklo_pd(v0, v1);  // v0[0] v1[0] | v0[2] v1[2]
    const VD odd = _mm256_unpackhi_pd(v0, v1);   // v0[1] v1[1] | v0[3] v1[3]
    _mm_storeu_pd(out + (rowBase[0] + j), _mm256_castpd256_pd128(even));
    _mm_storeu_pd(out + (rowBase[1] + j), _mm256_castpd256_pd128(odd));
    _mm_storeu_pd(out + (rowBase[2] + j), _mm256_extractf128_pd(even, 1));
    _mm_storeu_pd(out + (rowBase[3] + j), _mm256_extractf128_pd(odd, 1));
  }

  // out[k] lane l = p[l * stride + k]: 4 x 4 doubles, 8 x 8 floats.
  static constexpr bool kTransposes = true;
  static void transposeD(const double* p, std::size_t stride, VD* out) {
    const VD r0 = _mm256_loadu_pd(p);
    const VD r1 = _mm256_loadu_pd(p + stride);
    const VD r2 = _mm256_loadu_pd(p + 2 * stride);
    const VD r3 = _mm256_loadu_pd(p + 3 * stride);
    const VD t0 = _mm256_unpacklo_pd(r0, r1);  // r0[0] r1[0] r0[2] r1[2]
    const VD t1 = _mm256_unpackhi_pd(r0, r1);  // r0[1] r1[1] r0[3] r1[3]
    const VD t2 = _mm256_unpacklo_pd(r2, r3);
    const VD t3 = _mm256_unpackhi_pd(r2, r3);
    out[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    out[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    out[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    out[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
  }
  static void transposeF(const float* p, std::size_t stride, VF* out) {
    VF r[8];
    for (int l = 0; l < 8; ++l) r[l] = _mm256_loadu_ps(p + static_cast<std::size_t>(l) * stride);
    const VF t0 = _mm256_unpacklo_ps(r[0], r[1]);  // r0[0] r1[0] r0[1] r1[1] | r0[4] ...
    const VF t1 = _mm256_unpackhi_ps(r[0], r[1]);  // r0[2] r1[2] r0[3] r1[3] | r0[6] ...
    const VF t2 = _mm256_unpacklo_ps(r[2], r[3]);
    const VF t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const VF t4 = _mm256_unpacklo_ps(r[4], r[5]);
    const VF t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const VF t6 = _mm256_unpacklo_ps(r[6], r[7]);
    const VF t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const VF u0 = _mm256_shuffle_ps(t0, t2, 0x44);  // column 0 (and 4) of rows 0-3
    const VF u1 = _mm256_shuffle_ps(t0, t2, 0xEE);  // column 1 (and 5)
    const VF u2 = _mm256_shuffle_ps(t1, t3, 0x44);  // column 2 (and 6)
    const VF u3 = _mm256_shuffle_ps(t1, t3, 0xEE);  // column 3 (and 7)
    const VF u4 = _mm256_shuffle_ps(t4, t6, 0x44);  // the same for rows 4-7
    const VF u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const VF u6 = _mm256_shuffle_ps(t5, t7, 0x44);
    const VF u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    out[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    out[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    out[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    out[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    out[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    out[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    out[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    out[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
  }
};

}  // namespace
}  // namespace kernels::avx2

#define KERNELS_SIMD_NS avx2
#include "simd/block_walk.h"
