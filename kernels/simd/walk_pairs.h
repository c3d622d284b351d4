// What every walk shares: the NaN guard of marked pairs, the pair sets
// (triangle and rectangle) and where their results go, the coordinate-major
// panel and the walk's buffers. Included by block_walk.h only.

namespace kernels::KERNELS_SIMD_NS {
namespace {

// marker[j] + marker[i] as kernels::markerSum forms it: with two NaNs the
// first, quieted (NaN + the same NaN), whichever operand order the compiler
// picks.
template <class T>
typename Ops<T>::V markerSums(typename Ops<T>::V mj, typename Ops<T>::V mi) {
  using O = Ops<T>;
  const typename O::V nan = O::select(O::neq(mj, mj), mj, mi);
  return O::add(nan, nan);
}

// A pair with a marked observation gets marker[j] + marker[i]: mi holds the
// first observations' markers, mj the second ones', lane by lane.
template <class T>
typename Ops<T>::V guardNaN(typename Ops<T>::V v, typename Ops<T>::V mi, typename Ops<T>::V mj) {
  using O = Ops<T>;
  const typename O::V zero = O::zero();
  return O::select(O::orMask(O::neq(mi, zero), O::neq(mj, zero)), markerSums<T>(mj, mi), v);
}

// ---- The walk ----------------------------------------------------------------

// The pairs a walk visits and where their results go. The triangle of one
// set (kCross false): first observations i and second ones j > i both of a,
// pair (i, j) at its condensed offset. The rectangle of two sets (kCross
// true): rows i of a against every row j of b, pair (i, j) at i * stride + j.
// Either way a is the first observation (in the panel lanes, or broadcast in
// the column walk) and b the second, so a pair gets the same operations, in
// the same order, in both. markersA / markersB: both null when no pair needs
// the NaN guard.
template <class T, bool kIsCross>
struct PairSet {
  static constexpr bool kCross = kIsCross;
  static constexpr bool kTransposed = false;
  const T* a;
  const T* b;
  size_t nB;      // second observations; for the triangle also the first ones
  size_t stride;  // rectangle: output elements per row
  const T* markersA;
  const T* markersB;
  // rowBase(i) + j indexes pair (i, j); the unsigned sum may wrap through
  // zero in the triangle, so it is always formed before it touches a pointer.
  size_t rowBase(size_t i) const {
    if constexpr (kCross)
      return i * stride;
    else
      return rowOffset(nB, i) - (i + 1);
  }
  // The first second observation of row i.
  size_t firstJ(size_t i) const { return kCross ? 0 : i + 1; }
};
template <class T>
using Triangle = PairSet<T, false>;
template <class T>
using Rectangle = PairSet<T, true>;

// The rectangle walked the other way round, for the row walk: rows of the
// second set in the panel lanes, rows of the first broadcast in turn, so a
// lane block's results are neighbours in one output row and leave as whole
// vectors. The members keep the walk's roles: `a` is the panel side (the
// second set), `b` the broadcast side (the first), nB the end of the first
// set's rows. A step then forms b - a (as in the column walk), and the guard
// takes the first set's marker as the first one, so a pair's bits are the
// rectangle's.
template <class T>
struct Columns {
  static constexpr bool kCross = true;
  static constexpr bool kTransposed = true;
  const T* a;  // the second set's rows, in the lanes
  const T* b;  // the first set's rows, broadcast
  size_t nB;   // the first set's rows end here
  size_t stride;
  const T* markersA;  // the second set's markers (lanes)
  const T* markersB;  // the first set's (broadcast)
  size_t rowBase(size_t j) const { return j; }
  size_t firstJ(size_t) const { return 0; }
};

// Coordinates k0 .. k0+kc-1 of observations i0 .. i0+rn-1, coordinate-major:
// panel[k * width + l] = x[(i0 + l) * nvars + k0 + k]; lanes past rn are zero.
template <class T>
void packPanel(T* panel, size_t width, const T* x, size_t nvars, size_t i0, size_t rn, size_t k0,
               size_t kc) {
  for (size_t l = 0; l < width; ++l) {
    if (l < rn) {
      const T* src = x + (i0 + l) * nvars + k0;
      for (size_t k = 0; k < kc; ++k) panel[k * width + l] = src[k];
    } else {
      for (size_t k = 0; k < kc; ++k) panel[k * width + l] = T{0};
    }
  }
}

// The accumulators of a tile of second observations, parked between the
// coordinate chunks of a panel: as accumulators, or on a scalable kit, whose
// accumulators are views, as their vectors' lanes (kTileBytes: as many second
// observations as they hold at the CPU's width, at most kJTile).
//
// Second observations per tile. The panel is packed again for every tile and
// chunk: with 64 that packing took 17 % of double cosine's time at 2000 x 256
// (AVX-512); 256 takes a quarter of it. A tile of accumulators stays within
// 64 KB of stack (128 observations for the two sums of braycurtis at 512
// bits).
template <class Metric>
constexpr size_t tileObservations() {
  constexpr size_t bytes = 64 * 1024;
  constexpr size_t perJ = Schedule<Metric>::kBlocks * sizeof(typename Metric::Acc);
  return bytes / perJ >= 256 ? 256 : bytes / perJ >= 128 ? 128 : 64;
}
template <class Metric, bool kParkLanes = Kit::kScalable>
struct AccTile {
  using Type = typename Metric::Acc[tileObservations<Metric>() * Schedule<Metric>::kBlocks];
};
template <class Metric>
struct AccTile<Metric, true> {
  static constexpr size_t kTileBytes = 32 * 1024;
  struct alignas(64) Type {
    unsigned char bytes[kTileBytes];
  };
};

// Buffers of one walk, on the stack of its caller. On a scalable kit the
// lane counts are the most a CPU can have (Kit::kD, kF).
template <class Metric>
struct WalkBuffers {
  using T = typename Metric::E;
  static constexpr size_t kLanes = Metric::kWidth * Schedule<Metric>::kBlocks;  // rows in flight
  static constexpr size_t kChunk = kPanelBytes / (kLanes * sizeof(T));
  static constexpr size_t kJTile = tileObservations<Metric>();
  static_assert(kChunk >= 4);
  alignas(64) T panel[kChunk * kLanes];
  alignas(64) T laneMarkers[kLanes];
  alignas(64) T lanes[Metric::kWidth];
  size_t rowBase[kLanes];
  typename AccTile<Metric>::Type tile;
};

}  // namespace
}  // namespace kernels::KERNELS_SIMD_NS
