// The walk's Kit on Highway ops, at the full vector width of the target being
// compiled (SSE4 and NEON 128, AVX2 256, AVX3 512 bits; SVE and SVE2 the CPU's,
// known at run time); every product is its own rounded operation (no MulAdd),
// so a lane has the scalar loop's bits.
// Included once per target by hwy_walk-inl.h, inside HWY_BEFORE_NAMESPACE() and
// kernels::hwy_path::HWY_NAMESPACE; no include guard for that reason.

#undef KERNELS_LANE_POPCOUNT_TARGET

namespace {

namespace hn = hwy::HWY_NAMESPACE;

// a != b, true where either is NaN.
template <class V>
auto unorderedNe(V a, V b) {
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  using M = decltype(hn::Eq(a, b));
  if constexpr (sizeof(hn::TFromV<V>) == 8)
    return M{_mm512_cmp_pd_mask(a.raw, b.raw, _CMP_NEQ_UQ)};
  else
    return M{_mm512_cmp_ps_mask(a.raw, b.raw, _CMP_NEQ_UQ)};
#elif HWY_TARGET == HWY_AVX2
  using M = decltype(hn::Eq(a, b));
  if constexpr (sizeof(hn::TFromV<V>) == 8)
    return M{_mm256_cmp_pd(a.raw, b.raw, _CMP_NEQ_UQ)};
  else
    return M{_mm256_cmp_ps(a.raw, b.raw, _CMP_NEQ_UQ)};
#elif HWY_TARGET == HWY_SSE4
  using M = decltype(hn::Eq(a, b));
  if constexpr (sizeof(hn::TFromV<V>) == 8)
    return M{_mm_cmpneq_pd(a.raw, b.raw)};
  else
    return M{_mm_cmpneq_ps(a.raw, b.raw)};
#else
  return hn::Not(hn::Eq(a, b));
#endif
}

struct Kit {
  using DD = hn::ScalableTag<double>;
  using DF = hn::ScalableTag<float>;
  using DH = hn::Rebind<float, DD>;  // kD floats: half of a float vector
  using DU = hn::RebindToUnsigned<DD>;
  using DI = hn::RebindToSigned<DD>;
  using DFI = hn::RebindToSigned<DF>;
  using VD = hn::Vec<DD>;
  using VF = hn::Vec<DF>;
  using MD = hn::Mask<DD>;
  using MF = hn::Mask<DF>;
  // The lanes of a vector; on the scalable targets the most any CPU has
  // (2048 bits), its own count being lanesOf (Highway's Lanes), and the
  // vectors sizeless: the walk then holds them in named variables only
  // (block_walk.h).
  static constexpr std::size_t kD = hn::MaxLanes(DD());
  static constexpr std::size_t kF = hn::MaxLanes(DF());
  static_assert(kF == 2 * kD && kD >= 2, "targets of 128 bits and more");
  static constexpr bool kScalable = HWY_HAVE_SCALABLE != 0;
  template <class T>
  static std::size_t lanesOf() {
    return hn::Lanes(hn::ScalableTag<T>());
  }
  static constexpr std::size_t kPlainBlocks = 4;
  static constexpr std::size_t kMixedBlocks = 2;

  // Each operation once for double and float lanes: T is the element type,
  // V a vector and M a mask of either. The second operand of the arithmetic
  // takes V's type from the first, so that a broadcast the scalable walk
  // holds as its element (Splat, block_walk.h) is set where it is used.
  template <class T>
  static auto set(T v) {
    return hn::Set(hn::ScalableTag<T>(), v);
  }
  template <class T>
  static auto load(const T* p) {
    return hn::LoadU(hn::ScalableTag<T>(), p);
  }
  template <class T, class V>
  static void store(T* p, V v) {
    hn::StoreU(v, hn::ScalableTag<T>(), p);
  }
  template <class V>
  static V add(V a, std::type_identity_t<V> b) {
    return hn::Add(a, b);
  }
  template <class V>
  static V sub(V a, std::type_identity_t<V> b) {
    return hn::Sub(a, b);
  }
  template <class V>
  static V mul(V a, std::type_identity_t<V> b) {
    return hn::Mul(a, b);
  }
  template <class V>
  static V div(V a, std::type_identity_t<V> b) {
    return hn::Div(a, b);
  }
  template <class V>
  static V sqrt(V a) {
    return hn::Sqrt(a);
  }
  template <class V>
  static V abs(V a) {
    return hn::Abs(a);
  }
  // The walk needs max(a, b) = a > b ? a : b (b when either is NaN or they are
  // equal): Highway's x86 Max is maxpd(a, b), which is exactly that. On ARM it
  // is fmaxnm, IEEE maxNumber (the number over a NaN on either side, +0 over
  // -0 in either order; fmax would return the NaN), so there it is the
  // compare and the select, one more instruction.
  template <class V>
  static V max(V a, V b) {
#if HWY_ARCH_X86
    return hn::Max(a, b);
#else
    return hn::IfThenElse(hn::Gt(a, b), a, b);
#endif
  }
  // The walk's neq is unordered (true on NaN); Highway's Ne is ordered and
  // Not(Eq) costs a second instruction per compare that GCC does not fold
  // (Hamming 1.3-1.6x slower), so on x86 it is the one compare predicate
  // taken from the intrinsic under Highway's vector (see unorderedNe).
  template <class V>
  static auto neq(V a, V b) {
    return unorderedNe(a, b);
  }
  template <class V>
  static auto gt(V a, V b) {
    return hn::Gt(a, b);
  }
  // On the mask registers of AVX-512, as the integer operations on the raw
  // masks: GCC folds those into the compares (an and into a masked compare),
  // not Highway's mask intrinsics (Jaccard 8-11 % slower with them).
  template <class M>
  static M orMask(M a, M b) {
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    return M{static_cast<decltype(a.raw)>(a.raw | b.raw)};
#else
    return hn::Or(a, b);
#endif
  }
  template <class M>
  static M andMask(M a, M b) {
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    return M{static_cast<decltype(a.raw)>(a.raw & b.raw)};
#else
    return hn::And(a, b);
#endif
  }
  template <class M, class V>
  static V select(M m, V t, V f) {
    return hn::IfThenElse(m, t, f);
  }
  // c + 1 where m, c + 0 elsewhere (c is a non-negative count, so + 0 keeps it).
  // With mask registers the select of the sum is what GCC makes one masked
  // add of; with vector masks the and of 1.0 is cheaper than a blend.
  template <class V, class M>
  static V addOne(V c, M m) {
    const V one = hn::Set(hn::DFromV<V>(), 1);
    if constexpr (kD >= 8)
      return hn::IfThenElse(m, hn::Add(c, one), c);
    else
      return hn::Add(c, hn::IfThenElseZero(m, one));
  }
  static bool any(MF m) { return !hn::AllFalse(DF(), m); }

  // The conversions between the element types.
  static VD roundD(VD a) { return hn::PromoteTo(DD(), hn::DemoteTo(DH(), a)); }
  // roundD on the bits: add just under half a single ulp plus the kept lowest
  // bit (ties to even), clear the 29 bits a single lacks. Equal to roundD for
  // zero, normal singles, infinities and NaNs from single data; used only
  // where the walk proved the data keep to those.
  static constexpr bool kRoundBits = true;
  static VD roundBitsD(VD a) {
    const auto bits = hn::BitCast(DU(), a);
    const auto odd = hn::And(hn::ShiftRight<29>(bits), hn::Set(DU(), 1));
    const auto up = hn::Add(bits, hn::Add(odd, hn::Set(DU(), 0x0FFFFFFF)));
    return hn::BitCast(DD(), hn::And(up, hn::Set(DU(), ~std::uint64_t{0x1FFFFFFF})));
  }
  static void storeFloatsD(float* p, VD v) { hn::StoreU(hn::DemoteTo(DH(), v), DH(), p); }

  // Floats into double lanes on their bits, without the conversion unit: the
  // even lanes (0, 2, ...) and the odd ones of a float vector, each 64-bit
  // half of it becoming one double, the float's exponent and fraction moved
  // to the double's fields by a shift and a mask. joinF puts two such halves
  // back in the float vector's lane order.
  static constexpr bool kWideBits = true;
  // |v| times kAbsScale: at 256 and 512 bits 2^-128 (exponent field + 768),
  // exact for every normal float; a zero becomes 2^-255 and a subnormal, an
  // infinity or a NaN a wrong finite value, so callers keep such floats out.
  // At 128 bits the conversions are cheap: there the split is the conversion,
  // and the rounding by splitting pays only against the five integer
  // operations of roundBitsD, not against the conversion's round trip
  // (kSplitOverConversion: seuclidean and cosine 10-12 % slower with it).
  // NEON's conversions of a vector half (fcvtl, fcvtl2, fcvtn) are single
  // instructions too, and SVE's (fcvt of the even lanes beside a zip or an
  // unzip) little more.
#if HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_NEON || HWY_HAVE_SCALABLE
  static constexpr bool kSplitOverConversion = false;
  static constexpr double kAbsScale = 1.0;
  static void splitAbsScaled(VF v, VD& even, VD& odd) {
    even = lowD(v);
    odd = highD(v);
  }
  static VF joinF(VD even, VD odd) { return packF(even, odd); }
#else
  static constexpr bool kSplitOverConversion = true;
  static constexpr double kAbsScale = 0x1p-128;
  static void splitAbsScaled(VF v, VD& even, VD& odd) {
    const auto u = hn::BitCast(DU(), v);
    const auto field = hn::Set(DU(), 0x0FFFFFFFE0000000);  // exponent and fraction, no sign
    const auto bias = hn::Set(DU(), 0x3000000000000000);   // 768 on the exponent
    even = hn::BitCast(DD(), hn::OrAnd(bias, hn::ShiftLeft<29>(u), field));
    odd = hn::BitCast(DD(), hn::OrAnd(bias, hn::ShiftRight<3>(u), field));
  }
  // Two double halves rounded to single, in the lane order splitAbsScaled
  // took them from.
  static VF joinF(VD even, VD odd) {
    using DU32 = hn::Rebind<std::uint32_t, DD>;
    const auto e = hn::PromoteTo(DU(), hn::BitCast(DU32(), hn::DemoteTo(DH(), even)));
    const auto o = hn::PromoteTo(DU(), hn::BitCast(DU32(), hn::DemoteTo(DH(), odd)));
    return hn::BitCast(DF(), hn::Or(e, hn::ShiftLeft<32>(o)));
  }
#endif
  // v itself in double lanes, times kSignedScale^-1: the signed split on the
  // bits where the target has a 64-bit arithmetic shift (512 bits: x times
  // 2^-896, exact for every finite float, zeros and subnormals included;
  // infinities and NaNs come out finite), the conversion elsewhere; joinSigned
  // undoes its lane order.
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  static constexpr double kSignedScale = 0x1p896;
  static void splitSigned(VF v, VD& even, VD& odd) {
    const auto s = hn::BitCast(DI(), v);
    const auto field = hn::BitCast(DI(), hn::Set(DU(), 0x8FFFFFFFE0000000));  // sign, exponent, fraction
    even = hn::BitCast(DD(), hn::And(hn::ShiftRight<3>(hn::ShiftLeft<32>(s)), field));
    odd = hn::BitCast(DD(), hn::And(hn::ShiftRight<3>(s), field));
  }
  static VF joinSigned(VD even, VD odd) { return joinF(even, odd); }
#else
  static constexpr double kSignedScale = 1.0;
  static void splitSigned(VF v, VD& even, VD& odd) {
    even = lowD(v);
    odd = highD(v);
  }
  static VF joinSigned(VD even, VD odd) { return packF(even, odd); }
#endif

  static VD lowD(VF v) { return hn::PromoteTo(DD(), hn::LowerHalf(DH(), v)); }
  static VD highD(VF v) { return hn::PromoteTo(DD(), hn::UpperHalf(DH(), v)); }
  static VF packF(VD lo, VD hi) {
    return hn::Combine(DF(), hn::DemoteTo(DH(), hi), hn::DemoteTo(DH(), lo));
  }

  // The optional capabilities, composed for 128 and 256 bits. At 512 bits
  // counting in the double lanes with mask registers is as quick, a range's
  // leftover rows take the row walk with idle lanes, and only the paired
  // result stores are kept (AVX-512 itself); the scalable targets, whose width
  // is not known here, take the same choices and store results lane by lane.
#if HWY_MAX_BYTES <= 32 && !HWY_HAVE_SCALABLE
  // Integer counters, composed: int64 lanes beside doubles, int32 beside
  // floats, stepped by subtracting the all-ones vector of a compare mask.
  static constexpr bool kIntegerCounters = true;
  using CD = hn::Vec<DI>;
  using CF = hn::Vec<DFI>;
  static CD zeroCounts(double) { return hn::Zero(DI()); }
  static CF zeroCounts(float) { return hn::Zero(DFI()); }
  static CD addWhere(CD c, MD m) {
    return hn::Sub(c, hn::VecFromMask(DI(), hn::RebindMask(DI(), m)));
  }
  // Exact for counts below 2^52: the count in the mantissa of 2^52, minus 2^52.
  static VD value(CD c) {
    const VD biased = hn::BitCast(DD(), hn::Or(c, hn::Set(DI(), 0x4330000000000000)));
    return hn::Sub(biased, set(4503599627370496.0));
  }
  static CF addWhere(CF c, MF m) {
    return hn::Sub(c, hn::VecFromMask(DFI(), hn::RebindMask(DFI(), m)));
  }
  // A single counter stops at 2^24; below that the conversion is exact. The
  // counts are non-negative int32, so the signed minimum is the unsigned one.
  static VF value(CF c) { return hn::ConvertTo(DF(), hn::Min(c, hn::Set(DFI(), 1 << 24))); }

  // Lane l of v0 and of v1 to out[rowBase[l] + j] and the element after it:
  // interleaved within 128-bit blocks, each block one row's pair.
  static constexpr bool kPairStores = true;
  static void storePairsD(double* out, const std::size_t* rowBase, std::size_t j, VD v0, VD v1) {
    const VD even = hn::InterleaveLower(DD(), v0, v1);  // v0[0] v1[0] | v0[2] v1[2]
    const VD odd = hn::InterleaveUpper(DD(), v0, v1);   // v0[1] v1[1] | v0[3] v1[3]
    if constexpr (kD == 2) {
      hn::StoreU(even, DD(), out + (rowBase[0] + j));
      hn::StoreU(odd, DD(), out + (rowBase[1] + j));
    } else {
      using D2 = hn::Half<DD>;
      hn::StoreU(hn::LowerHalf(D2(), even), D2(), out + (rowBase[0] + j));
      hn::StoreU(hn::LowerHalf(D2(), odd), D2(), out + (rowBase[1] + j));
      hn::StoreU(hn::UpperHalf(D2(), even), D2(), out + (rowBase[2] + j));
      hn::StoreU(hn::UpperHalf(D2(), odd), D2(), out + (rowBase[3] + j));
    }
  }

  // out[k] lane l = p[l * stride + k]. Composed from in-block interleaves (a
  // 2 x 2 double or 4 x 4 float transpose per 128-bit block) and, at 256 bits,
  // block concatenation.
  static constexpr bool kTransposes = true;
  // The 64-bit halves of float pairs, interleaved: the float 4 x 4 step.
  static VF lower64(VF a, VF b) {
    return hn::BitCast(DF(), hn::InterleaveLower(DD(), hn::BitCast(DD(), a), hn::BitCast(DD(), b)));
  }
  static VF upper64(VF a, VF b) {
    return hn::BitCast(DF(), hn::InterleaveUpper(DD(), hn::BitCast(DD(), a), hn::BitCast(DD(), b)));
  }
  static void transposeD(const double* p, std::size_t stride, VD* out) {
    if constexpr (kD == 2) {
      const VD r0 = load(p);
      const VD r1 = load(p + stride);
      out[0] = hn::InterleaveLower(DD(), r0, r1);
      out[1] = hn::InterleaveUpper(DD(), r0, r1);
    } else {
      const VD r0 = load(p);
      const VD r1 = load(p + stride);
      const VD r2 = load(p + 2 * stride);
      const VD r3 = load(p + 3 * stride);
      const VD t0 = hn::InterleaveLower(DD(), r0, r1);  // r0[0] r1[0] | r0[2] r1[2]
      const VD t1 = hn::InterleaveUpper(DD(), r0, r1);  // r0[1] r1[1] | r0[3] r1[3]
      const VD t2 = hn::InterleaveLower(DD(), r2, r3);
      const VD t3 = hn::InterleaveUpper(DD(), r2, r3);
      out[0] = hn::ConcatLowerLower(DD(), t2, t0);
      out[1] = hn::ConcatLowerLower(DD(), t3, t1);
      out[2] = hn::ConcatUpperUpper(DD(), t2, t0);
      out[3] = hn::ConcatUpperUpper(DD(), t3, t1);
    }
  }
  static void transposeF(const float* p, std::size_t stride, VF* out) {
    // Per 128-bit block: rows 4q .. 4q+3 give columns 0-3 (and 4-7) of
    // those rows in u[4q + c].
    constexpr std::size_t kGroups = kF / 4;
    VF u[8];
    for (std::size_t q = 0; q < kGroups; ++q) {
      const float* rows = p + 4 * q * stride;
      const VF r0 = load(rows);
      const VF r1 = load(rows + stride);
      const VF r2 = load(rows + 2 * stride);
      const VF r3 = load(rows + 3 * stride);
      const VF t0 = hn::InterleaveLower(DF(), r0, r1);  // r0[0] r1[0] r0[1] r1[1] | ...
      const VF t1 = hn::InterleaveUpper(DF(), r0, r1);  // r0[2] r1[2] r0[3] r1[3] | ...
      const VF t2 = hn::InterleaveLower(DF(), r2, r3);
      const VF t3 = hn::InterleaveUpper(DF(), r2, r3);
      u[4 * q + 0] = lower64(t0, t2);  // column 0 (and 4) of the four rows
      u[4 * q + 1] = upper64(t0, t2);  // column 1 (and 5)
      u[4 * q + 2] = lower64(t1, t3);  // column 2 (and 6)
      u[4 * q + 3] = upper64(t1, t3);  // column 3 (and 7)
    }
    if constexpr (kF == 4) {
      for (std::size_t c = 0; c < 4; ++c) out[c] = u[c];
    } else {
      for (std::size_t c = 0; c < 4; ++c) {
        out[c] = hn::ConcatLowerLower(DF(), u[4 + c], u[c]);
        out[4 + c] = hn::ConcatUpperUpper(DF(), u[4 + c], u[c]);
      }
    }
  }
#else
  static constexpr bool kIntegerCounters = false;
  static constexpr bool kTransposes = false;
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  // As at 256 bits, each 128-bit block one row's pair, the blocks stored
  // apart (a block extract to memory is one store): 2 shuffles and 8 stores
  // for 16 results, where lane by lane GCC makes two scatters of them.
  static constexpr bool kPairStores = true;
  static void storePairsD(double* out, const std::size_t* rowBase, std::size_t j, VD v0, VD v1) {
    const __m512d even = hn::InterleaveLower(DD(), v0, v1).raw;  // v0[2b] v1[2b] in block b
    const __m512d odd = hn::InterleaveUpper(DD(), v0, v1).raw;   // v0[2b+1] v1[2b+1]
    _mm_storeu_pd(out + (rowBase[0] + j), _mm512_castpd512_pd128(even));
    _mm_storeu_pd(out + (rowBase[1] + j), _mm512_castpd512_pd128(odd));
    _mm_storeu_pd(out + (rowBase[2] + j), _mm512_extractf64x2_pd(even, 1));
    _mm_storeu_pd(out + (rowBase[3] + j), _mm512_extractf64x2_pd(odd, 1));
    _mm_storeu_pd(out + (rowBase[4] + j), _mm512_extractf64x2_pd(even, 2));
    _mm_storeu_pd(out + (rowBase[5] + j), _mm512_extractf64x2_pd(odd, 2));
    _mm_storeu_pd(out + (rowBase[6] + j), _mm512_extractf64x2_pd(even, 3));
    _mm_storeu_pd(out + (rowBase[7] + j), _mm512_extractf64x2_pd(odd, 3));
  }
#else
  static constexpr bool kPairStores = false;
#endif
#endif

  // Popcounts of 64-bit lanes (AVX-512's VPOPCNTQ, which the AVX3 target does
  // not assume: asked of the CPU, and compiled with its feature added): the
  // counts of one packed first observation (words a) against 8 second ones,
  // column col of a word-major panel of `stride` observations a word (64-byte
  // aligned): tt = popcount(a & b) (kTrue), tf = popcount(a ^ b) (kDiffer) or
  // popcount(a & ~b) (kYule), ft = popcount(~a & b) (kYule), summed over the
  // words into the 8 lanes of each.
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
  static constexpr bool kLanePopcount = true;
  // The feature, for the walk that calls laneCounts (so that it is inlined).
#define KERNELS_LANE_POPCOUNT_TARGET __attribute__((target("avx512vpopcntdq")))
  static bool cpuHasLanePopcount() { return __builtin_cpu_supports("avx512vpopcntdq"); }
  template <bool kTrue, bool kDiffer, bool kYule>
  __attribute__((target("avx512vpopcntdq"))) static void laneCounts(
      const std::uint64_t* a, const std::uint64_t* col, std::size_t words, std::size_t stride,
      std::uint64_t* tt, std::uint64_t* tf, std::uint64_t* ft) {
    __m512i ctt = _mm512_setzero_si512(), ctf = ctt, cft = ctt;
    for (std::size_t wd = 0; wd < words; ++wd, col += stride) {
      const __m512i bw = _mm512_load_si512(col);
      const __m512i aw = _mm512_set1_epi64(static_cast<long long>(a[wd]));
      // GCC's operators on the vectors: its andnot intrinsic draws a false
      // maybe-uninitialized warning.
      if constexpr (kTrue) ctt = _mm512_add_epi64(ctt, _mm512_popcnt_epi64(aw & bw));
      if constexpr (kDiffer) ctf = _mm512_add_epi64(ctf, _mm512_popcnt_epi64(aw ^ bw));
      if constexpr (kYule) {
        ctf = _mm512_add_epi64(ctf, _mm512_popcnt_epi64(aw & ~bw));
        cft = _mm512_add_epi64(cft, _mm512_popcnt_epi64(~aw & bw));
      }
    }
    _mm512_store_si512(tt, ctt);
    _mm512_store_si512(tf, ctf);
    _mm512_store_si512(ft, cft);
  }
#else
  static constexpr bool kLanePopcount = false;
#define KERNELS_LANE_POPCOUNT_TARGET
#endif
};

}  // namespace
