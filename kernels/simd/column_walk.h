// The column walk: one first observation broadcast against second ones in
// lanes, for the rows a group leaves over. Included by block_walk.h only.

namespace kernels::KERNELS_SIMD_NS {
namespace {

// out[k] lane l = p[l * stride + k] for k, l below the lane count.
template <class T>
void transposeLanes(const T* p, size_t stride, typename Ops<T>::V* out) {
  using K = typename Optional<sizeof(T)>::K;
  if constexpr (sizeof(T) == sizeof(double))
    K::transposeD(p, stride, out);
  else
    K::transposeF(p, stride, out);
}

// One row i against second observations from the set's first j on, in
// superblocks of kBlocks * kWidth, the second observations in the lanes, read
// straight from the data: kWidth coordinates of kWidth observations at a
// time, transposed in registers. No panel is packed and no lane is idle, so a
// range's rows past its last full lane group cost no more than their own
// pairs. Returns the first j it left for the row walk (fewer than a
// superblock remain). The first observation is the broadcast one here, so a
// step forms b - a where the row walk forms a - b: the same distance bits
// (only the payload of a NaN from arithmetic may differ, which no metric fixes).
template <class Metric, class Set>
size_t columnRow(const Metric& metric, const Set& set, size_t nvars, size_t i,
                 typename Metric::E* out) {
  using T = typename Metric::E;
  using O = Ops<T>;
  using V = typename O::V;
  using Acc = typename Metric::Acc;
  constexpr size_t kW = Metric::kWidth;
  constexpr size_t kB = Schedule<Metric>::kBlocks;
  constexpr size_t kJ = kW * kB;
  const T* a = set.a + i * nvars;
  const T* x = set.b;
  const T* markers = set.markersB;
  const size_t nobs = set.nB;
  const size_t rowBase = set.rowBase(i);
  const size_t kFull = nvars - nvars % kW;
  alignas(64) T column[kW];
  size_t j0 = set.firstJ(i);
  for (; j0 + kJ <= nobs; j0 += kJ) {
    Acc acc[kB];
#pragma GCC unroll 4
    for (size_t r = 0; r < kB; ++r) metric.init(acc[r]);
    for (size_t k0 = 0; k0 < kFull; k0 += kW) {
#pragma GCC unroll 4
      for (size_t r = 0; r < kB; ++r) {
        V lanes[kW];
        transposeLanes(x + (j0 + r * kW) * nvars + k0, nvars, lanes);
#pragma GCC unroll 16
        for (size_t kk = 0; kk < kW; ++kk)
          metric.step(acc[r], metric.broadcast(a[k0 + kk], k0 + kk), lanes[kk]);
      }
    }
    for (size_t k = kFull; k < nvars; ++k) {
      const auto ak = metric.broadcast(a[k], k);
#pragma GCC unroll 4
      for (size_t r = 0; r < kB; ++r) {
        for (size_t l = 0; l < kW; ++l) column[l] = x[(j0 + r * kW + l) * nvars + k];
        metric.step(acc[r], ak, O::load(column));
      }
    }
#pragma GCC unroll 4
    for (size_t r = 0; r < kB; ++r) {
      V v = metric.finish(acc[r]);
      if (markers != nullptr)
        v = guardNaN<T>(v, O::set(set.markersA[i]), O::load(markers + j0 + r * kW));
      O::store(out + (rowBase + j0 + r * kW), v);
    }
  }
  return j0;
}

}  // namespace
}  // namespace kernels::KERNELS_SIMD_NS
