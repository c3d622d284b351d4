// The packed boolean metrics with their pairs in vector lanes, for a kit
// with popcounts of 64-bit lanes (Kit::kLanePopcount, and a CPU that has them:
// Kit::cpuHasLanePopcount): the words of a tile of second observations
// transposed once into a word-major panel (kBooleanTile observations a
// word), each first observation's words broadcast against it, kBooleanRun
// pairs a vector, then the quotients of those pairs at once: vector
// conversions, one vector divide, selects. The counts are exact integers
// however they are added, and the quotients are family.cpp's booleanQuotient
// operations in its order, so every result has the scalar kernel's bits.
// Included by family_policies.h only (no include guard).

namespace kernels::KERNELS_SIMD_NS {
namespace {

inline constexpr size_t kBooleanRun = 8;
inline constexpr size_t kBooleanTile = 64;
inline constexpr size_t kBooleanPanelWords = 4096;  // 32 KiB

// The fixed NaN of a 0/0 (family.cpp's fixedNaN<double>).
inline double booleanNaN() { return __builtin_bit_cast(double, std::uint64_t{0xFFF8000000000000}); }

// One call's pairs: the triangle of one packed set (cross false), or a
// against b with pair (i, j) at out[i * rowStride + j].
template <class T>
struct BooleanJob {
  bool cross;
  const std::uint64_t* bitsA;
  size_t nA;
  const std::uint64_t* bitsB;
  size_t nB;
  size_t nvars;
  RowRange rows;
  T* out;
  size_t rowStride;
};

// The quotients of kBooleanRun pairs from their counts (tf holds d where
// only tf + ft enters), into res, every quotient computed and the special
// cases selected after.
template <Boolean K, class T>
inline void booleanQuotients(const std::uint64_t* tt, const std::uint64_t* tf,
                             const std::uint64_t* ft, size_t nvars, T* res) {
  // The run's lanes as GCC vectors, whatever the width the build has.
  using U = std::uint64_t __attribute__((vector_size(8 * kBooleanRun)));
  using D = double __attribute__((vector_size(8 * kBooleanRun)));
  using F = float __attribute__((vector_size(4 * kBooleanRun)));
  U ctt, ctf, cft;
  __builtin_memcpy(&ctt, tt, sizeof ctt);
  __builtin_memcpy(&ctf, tf, sizeof ctf);
  __builtin_memcpy(&cft, ft, sizeof cft);
  // Exact counts (below 2^52) as doubles: in the mantissa of 2^52, minus 2^52.
  const U bias = U{} + 0x4330000000000000;
  const D big = D{} + 0x1p52;
  const D vtt = reinterpret_cast<D>(ctt | bias) - big;
  const D vtf = reinterpret_cast<D>(ctf | bias) - big;
  const D vft = reinterpret_cast<D>(cft | bias) - big;
  const D nan = D{} + booleanNaN();
  const D zero = D{};
  const D d = vtf + vft;
  D r;
  if constexpr (K == Boolean::Dice) {
    const D den = 2 * vtt + d;
    r = den == zero ? nan : d / den;
  } else if constexpr (K == Boolean::Kulczynski1) {
    const D inf = D{} + std::numeric_limits<double>::infinity();
    r = d == zero ? (vtt != zero ? inf : nan) : vtt / d;
  } else if constexpr (K == Boolean::RogersTanimoto || K == Boolean::SokalMichener) {
    const D vff = reinterpret_cast<D>(((U{} + nvars) - ctt - ctf - cft) | bias) - big;
    const D den = (vtt + vff) + 2 * d;
    r = den == zero ? nan : (2 * d) / den;
  } else if constexpr (K == Boolean::RussellRao) {
    const double nv = static_cast<double>(nvars);
    r = nvars == 0 ? nan : (nv - vtt) * (1 / nv);
  } else if constexpr (K == Boolean::SokalSneath) {
    const D den = vtt + 2 * d;
    r = den == zero ? nan : (2 * d) / den;
  } else {  // Yule
    const D vff = reinterpret_cast<D>(((U{} + nvars) - ctt - ctf - cft) | bias) - big;
    const D p = vtf * vft;
    const D den = vtt * vff + p;
    r = p == zero ? zero : den == zero ? nan : (2 * p) / den;
  }
  if constexpr (sizeof(T) == sizeof(double)) {
    __builtin_memcpy(res, &r, sizeof r);
  } else {
    const F rf = __builtin_convertvector(r, F);
    __builtin_memcpy(res, &rf, sizeof rf);
  }
}

#ifndef KERNELS_LANE_POPCOUNT_TARGET
#define KERNELS_LANE_POPCOUNT_TARGET
#endif
template <Boolean K, class T>
KERNELS_LANE_POPCOUNT_TARGET void booleanTiles(const BooleanJob<T>& job, size_t tile) {
  using K2 = typename Optional<sizeof(T), K>::K;
  const size_t words = booleanWords(job.nvars);
  const std::uint64_t* second = job.cross ? job.bitsB : job.bitsA;
  const size_t nB = job.cross ? job.nB : job.nA;
  const size_t iEnd = minSize(job.rows.end, job.nA);
  if (job.rows.begin >= iEnd) return;
  alignas(64) std::uint64_t panel[kBooleanPanelWords];
  alignas(64) std::uint64_t tt[kBooleanRun], tf[kBooleanRun], ft[kBooleanRun];
  T res[kBooleanRun];
  // The triangle's pairs have j > i >= rows.begin.
  for (size_t j0 = job.cross ? 0 : job.rows.begin + 1; j0 < nB; j0 += tile) {
    const size_t jn = minSize(tile, nB - j0);
    for (size_t jj = 0; jj < tile; ++jj)
      for (size_t wd = 0; wd < words; ++wd)
        panel[wd * tile + jj] = jj < jn ? second[(j0 + jj) * words + wd] : 0;
    const size_t rowsEnd = job.cross ? iEnd : minSize(iEnd, j0 + jn - 1);
    for (size_t i = job.rows.begin; i < rowsEnd; ++i) {
      const std::uint64_t* a = job.bitsA + i * words;
      // out[base + j] is pair (i, j) (unsigned arithmetic: base may wrap).
      const size_t base = job.cross ? i * job.rowStride : condensedOffset(job.nA, i) - i - 1;
      for (size_t g = 0; g < jn; g += kBooleanRun) {
        const size_t jg = j0 + g;
        const size_t lo = job.cross || jg > i ? 0 : i + 1 - jg;  // first lane with j > i
        const size_t hi = minSize(kBooleanRun, jn - g);
        if (lo >= hi) continue;
        K2::template laneCounts<K != Boolean::RogersTanimoto && K != Boolean::SokalMichener,
                                K != Boolean::RussellRao && K != Boolean::Yule, K == Boolean::Yule>(
            a, panel + g, words, tile, tt, tf, ft);
        booleanQuotients<K>(tt, tf, ft, job.nvars, res);
        __builtin_memcpy(job.out + (base + jg + lo), res + lo, (hi - lo) * sizeof(T));
      }
    }
  }
}

// Second observations per panel tile at this nvars: 64 up to 4096 variables,
// 8 up to 32768, none past that.
inline size_t booleanTile(size_t nvars) {
  const size_t words = booleanWords(nvars);
  if (words * kBooleanTile <= kBooleanPanelWords) return kBooleanTile;
  if (words * kBooleanRun <= kBooleanPanelWords) return kBooleanRun;
  return 0;
}

template <class T>
bool booleanWalk(Boolean kind, const BooleanJob<T>& job) {
  if constexpr (Kit::kLanePopcount) {
    const size_t tile = booleanTile(job.nvars);
    if (tile == 0 || !Optional<sizeof(T)>::K::cpuHasLanePopcount()) return false;
    switch (kind) {
      case Boolean::Dice:
        booleanTiles<Boolean::Dice>(job, tile);
        return true;
      case Boolean::Kulczynski1:
        booleanTiles<Boolean::Kulczynski1>(job, tile);
        return true;
      case Boolean::RogersTanimoto:
        booleanTiles<Boolean::RogersTanimoto>(job, tile);
        return true;
      case Boolean::RussellRao:
        booleanTiles<Boolean::RussellRao>(job, tile);
        return true;
      case Boolean::SokalMichener:
        booleanTiles<Boolean::SokalMichener>(job, tile);
        return true;
      case Boolean::SokalSneath:
        booleanTiles<Boolean::SokalSneath>(job, tile);
        return true;
      case Boolean::Yule:
        booleanTiles<Boolean::Yule>(job, tile);
        return true;
    }
  }
  return false;
}

}  // namespace

// ---- Entry points ----------------------------------------------------------------

bool booleanRows(Boolean kind, const std::uint64_t* bits, size_t nobs, size_t nvars, RowRange rows,
                 double* out) {
  return booleanWalk(kind, BooleanJob<double>{false, bits, nobs, nullptr, 0, nvars, rows, out, 0});
}
bool booleanRows(Boolean kind, const std::uint64_t* bits, size_t nobs, size_t nvars, RowRange rows,
                 float* out) {
  return booleanWalk(kind, BooleanJob<float>{false, bits, nobs, nullptr, 0, nvars, rows, out, 0});
}
bool booleanCross(Boolean kind, const std::uint64_t* bitsA, size_t nA, const std::uint64_t* bitsB,
                  size_t nB, size_t nvars, RowRange rows, double* out, size_t rowStride) {
  return booleanWalk(kind,
                     BooleanJob<double>{true, bitsA, nA, bitsB, nB, nvars, rows, out, rowStride});
}
bool booleanCross(Boolean kind, const std::uint64_t* bitsA, size_t nA, const std::uint64_t* bitsB,
                  size_t nB, size_t nvars, RowRange rows, float* out, size_t rowStride) {
  return booleanWalk(kind,
                     BooleanJob<float>{true, bitsA, nA, bitsB, nB, nvars, rows, out, rowStride});
}

}  // namespace kernels::KERNELS_SIMD_NS
