// The Mahalanobis walk: difference rows in lanes against the factor's
// columns. Included by block_walk.h only.

namespace kernels::KERNELS_SIMD_NS {
namespace {

// ---- Mahalanobis ---------------------------------------------------------------

// Per-pair difference rows in lanes, as doubles (a float difference is
// rounded to single first): d[r * kJ + l] for pair (i, j0 + l). Each column's
// inner product t and the sum S keep their own accumulators per lane, in
// ascending order; for float data every new t and S is rounded to single.
// Rows i of the set from begin to end - 1, against its second observations.
template <class T, class Set>
void mahalanobisBlocks(const Set& set, size_t nvars, const T* factor, size_t begin, size_t end,
                       T* out, T* scratch) {
  using VD = typename Ops<T>::VD;
  constexpr size_t kW = Kit::kD;
  constexpr size_t kB = kMahalanobisPairsInFlight / kW;
  constexpr size_t kJ = kW * kB;
  constexpr bool kSingle = sizeof(T) == sizeof(float);
  const size_t nobs = set.nB;
  if (nobs == 0 || begin >= end) return;
  // The scratch holds an aligned kJ x nvars block of doubles (see
  // mahalanobisScratchSize); it is only touched through byte copies and
  // vector loads.
  unsigned char* bytes = reinterpret_cast<unsigned char*>(scratch);
  bytes += (64 - reinterpret_cast<std::uintptr_t>(bytes) % 64) % 64;
  const double* d = reinterpret_cast<const double*>(bytes);
  alignas(64) T lanes[kW];

  for (size_t i = begin; i < end; ++i) {
    const T* a = set.a + i * nvars;
    const size_t rowBase = set.rowBase(i);
    for (size_t j0 = set.firstJ(i); j0 < nobs; j0 += kJ) {
      const size_t jn = minSize(kJ, nobs - j0);
      for (size_t l = 0; l < kJ; ++l) {
        const T* b = l < jn ? set.b + (j0 + l) * nvars : a;  // a - a = 0 on padding lanes
        for (size_t r = 0; r < nvars; ++r) {
          const double v = l < jn ? static_cast<double>(static_cast<T>(a[r] - b[r])) : 0.0;
          __builtin_memcpy(bytes + (r * kJ + l) * sizeof(double), &v, sizeof v);
        }
      }
      VD s[kB];
#pragma GCC unroll 8
      for (size_t bk = 0; bk < kB; ++bk) s[bk] = Kit::set(0.0);
      for (size_t c = 0; c < nvars; ++c) {
        const T* column = factor + c * nvars;
        VD t[kB];
#pragma GCC unroll 8
        for (size_t bk = 0; bk < kB; ++bk) t[bk] = Kit::set(0.0);
        const double* dr = d;
        for (size_t r = 0; r <= c; ++r, dr += kJ) {
          const VD q = Kit::set(static_cast<double>(column[r]));
#pragma GCC unroll 8
          for (size_t bk = 0; bk < kB; ++bk) {
            const VD sum = Kit::add(t[bk], Kit::mul(Kit::load(dr + bk * kW), q));
            t[bk] = kSingle ? Kit::roundD(sum) : sum;
          }
        }
#pragma GCC unroll 8
        for (size_t bk = 0; bk < kB; ++bk) {
          const VD sum = Kit::add(s[bk], Kit::mul(t[bk], t[bk]));
          s[bk] = kSingle ? Kit::roundD(sum) : sum;
        }
      }
#pragma GCC unroll 8
      for (size_t bk = 0; bk < kB; ++bk) {
        if (bk * kW >= jn) break;
        const size_t last = minSize(kW, jn - bk * kW);
        const VD root = Kit::sqrt(s[bk]);
        T* dst = out + (rowBase + j0 + bk * kW);
        if constexpr (kSingle) {
          if (last == kW) {
            Kit::storeFloatsD(dst, root);
            continue;
          }
          Kit::storeFloatsD(lanes, root);
        } else {
          if (last == kW) {
            Kit::store(dst, root);
            continue;
          }
          Kit::store(lanes, root);
        }
        for (size_t l = 0; l < last; ++l) dst[l] = lanes[l];
      }
    }
  }
}

// mahalanobisBlocks on a scalable kit: kB lane blocks of the CPU's width,
// kB * lanes pairs in flight (at most kMahalanobisPairsInFlight, what the
// scratch holds), the sums and inner products in named variables.
template <size_t kB, class T, class Set>
void scalableMahalanobis(const Set& set, size_t nvars, const T* factor, size_t begin, size_t end,
                         T* out, T* scratch) {
  using VD = typename Ops<T>::VD;
  const size_t kW = Ops<double>::lanes();
  const size_t kJ = kW * kB;
  constexpr bool kSingle = sizeof(T) == sizeof(float);
  const size_t nobs = set.nB;
  if (nobs == 0 || begin >= end) return;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(scratch);
  bytes += (64 - reinterpret_cast<std::uintptr_t>(bytes) % 64) % 64;
  const double* d = reinterpret_cast<const double*>(bytes);
  alignas(64) T lanes[Kit::kD];

  for (size_t i = begin; i < end; ++i) {
    const T* a = set.a + i * nvars;
    const size_t rowBase = set.rowBase(i);
    for (size_t j0 = set.firstJ(i); j0 < nobs; j0 += kJ) {
      const size_t jn = minSize(kJ, nobs - j0);
      for (size_t l = 0; l < kJ; ++l) {
        const T* b = l < jn ? set.b + (j0 + l) * nvars : a;  // a - a = 0 on padding lanes
        for (size_t r = 0; r < nvars; ++r) {
          const double v = l < jn ? static_cast<double>(static_cast<T>(a[r] - b[r])) : 0.0;
          __builtin_memcpy(bytes + (r * kJ + l) * sizeof(double), &v, sizeof v);
        }
      }
      // Variables 0 .. kB-1 the sums S, kB .. 2kB-1 a column's products t.
      withVectors<VD, 2 * kB>([&](auto&... held) {
        auto v = std::tie(held...);
        for (size_t c = 0; c < nvars; ++c) {
          const T* column = factor + c * nvars;
          forIndex<kB>([&](auto bk) { std::get<kB + bk()>(v) = Kit::set(0.0); });
          const double* dr = d;
          for (size_t r = 0; r <= c; ++r, dr += kJ) {
            const VD q = Kit::set(static_cast<double>(column[r]));
            forIndex<kB>([&](auto bk) {
              VD& t = std::get<kB + bk()>(v);
              const VD sum = Kit::add(t, Kit::mul(Kit::load(dr + bk() * kW), q));
              t = kSingle ? Kit::roundD(sum) : sum;
            });
          }
          forIndex<kB>([&](auto bk) {
            VD& s = std::get<bk()>(v);
            const VD t = std::get<kB + bk()>(v);
            const VD sum = Kit::add(s, Kit::mul(t, t));
            s = kSingle ? Kit::roundD(sum) : sum;
          });
        }
        forIndex<kB>([&](auto bk) {
          if (bk() * kW >= jn) return;
          const size_t last = minSize(kW, jn - bk() * kW);
          const VD root = Kit::sqrt(std::get<bk()>(v));
          T* dst = out + (rowBase + j0 + bk() * kW);
          if constexpr (kSingle) {
            if (last == kW) return Kit::storeFloatsD(dst, root);
            Kit::storeFloatsD(lanes, root);
          } else {
            if (last == kW) return Kit::store(dst, root);
            Kit::store(lanes, root);
          }
          for (size_t l = 0; l < last; ++l) dst[l] = lanes[l];
        });
      });
    }
  }
}

template <class T, class Set>
void mahalanobisWalk(const Set& set, size_t nvars, const T* factor, size_t begin, size_t end,
                     T* out, T* scratch) {
  if constexpr (Kit::kScalable) {
    // The most lane blocks, up to 8, whose pairs the scratch holds.
    const size_t lanes = Ops<double>::lanes();
    if (8 * lanes <= kMahalanobisPairsInFlight)
      return scalableMahalanobis<8>(set, nvars, factor, begin, end, out, scratch);
    if (4 * lanes <= kMahalanobisPairsInFlight)
      return scalableMahalanobis<4>(set, nvars, factor, begin, end, out, scratch);
    if (2 * lanes <= kMahalanobisPairsInFlight)
      return scalableMahalanobis<2>(set, nvars, factor, begin, end, out, scratch);
    return scalableMahalanobis<1>(set, nvars, factor, begin, end, out, scratch);
  } else {
    mahalanobisBlocks(set, nvars, factor, begin, end, out, scratch);
  }
}

}  // namespace
}  // namespace kernels::KERNELS_SIMD_NS
