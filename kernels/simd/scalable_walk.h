// The row walk's block on a scalable kit (SVE's), whose vectors are sizeless:
// the accumulators are named variables (withVectors) viewed through the
// policies' accumulators, indexed at compile time, and the lane count is the
// CPU's. The pairs and the order of every lane's operations are rowBlock's
// (row_walk.h), so are the bits; what differs is only how the state is held:
// the tile's accumulators parked as lanes, the results stored as they are
// finished, and no block's finish deferred into the next one (its results
// would have to wait in memory). Included by block_walk.h only.

namespace kernels::KERNELS_SIMD_NS {
namespace {

// Acc over the kM variables of refs from kBase on.
template <class Acc, size_t kBase, class Refs, size_t... M>
Acc viewOf(Refs& refs, std::index_sequence<M...>) {
  return Acc{std::get<kBase + M>(refs)...};
}
// The tuple of accumulators I = 0 .. kAccs-1 over refs, kM variables each.
template <class Acc, size_t kM, class Refs, size_t... I>
auto viewsOf(Refs& refs, std::index_sequence<I...>) {
  return std::tuple{viewOf<Acc, I * kM>(refs, std::make_index_sequence<kM>{})...};
}

// rowBlock on a scalable kit: rows i0 .. i0+rn-1 (rn <= kNB lane blocks)
// against every j > i0 from jFirst on, kJJ second observations at once.
template <class Metric, size_t kNB, size_t kJJ, class Set>
void scalableRowBlock(const Metric& metric, const Set& set, size_t nvars, size_t i0, size_t rn,
                      size_t jFirst, typename Metric::E* out, WalkBuffers<Metric>& buf) {
  using T = typename Metric::E;
  using O = Ops<T>;
  using V = typename O::V;
  using Acc = typename Metric::Acc;
  using Shape = AccShape<Acc>;
  using A = typename Shape::V;
  using TA = typename Shape::T;
  using Buf = WalkBuffers<Metric>;
  constexpr size_t kM = Shape::kVectors;  // vectors per accumulator
  constexpr size_t kAccs = kJJ * kNB;     // accumulators in flight
  constexpr size_t kPerJ = kNB * kM;      // vectors parked per second observation
  const size_t kW = O::lanes();
  const size_t kP = kNB * kW;                              // panel width
  const size_t kChunk = Buf::kChunk * Buf::kLanes / kP;    // coordinates per chunk
  const size_t laneA = Ops<TA>::lanes();
  const size_t jTileMost = minSize(Buf::kJTile, sizeof(buf.tile) / (kPerJ * laneA * sizeof(TA)));
  TA* const tile = reinterpret_cast<TA*>(buf.tile.bytes);
  const size_t nobs = set.nB;
  const T* markers = set.markersB;

  // Results of second observations j .. j+jn-1 to the output; value(q, r)
  // is the result vector of block r of second observation j + q (q and r
  // compile-time indices).
  auto emit = [&](size_t j, size_t jn, auto&& value) {
    if constexpr (Set::kTransposed) {
      // Row j + q of the first set, the lanes' columns i0 on.
      forIndex<kJJ>([&](auto q) {
        if (q() >= jn) return;
        T* row = out + (j + q()) * set.stride + i0;
        forIndex<kNB>([&](auto r) {
          const size_t l0 = r() * kW;
          if (l0 >= rn) return;
          V res = value(q, r);
          if (markers != nullptr)
            res = guardNaN<T>(res, O::set(markers[j + q()]), O::load(buf.laneMarkers + l0));
          if (rn == kP) return O::store(row + l0, res);
          O::store(buf.lanes, res);
          for (size_t l = 0; l < minSize(kW, rn - l0); ++l) row[l0 + l] = buf.lanes[l];
        });
      });
      return;
    }
    forIndex<kJJ>([&](auto q) {
      if (q() >= jn) return;
      const size_t jj = j + q();
      bool more = true;
      forIndex<kNB>([&](auto r) {
        const size_t l0 = r() * kW;
        more = more && l0 < rn && (Set::kCross || i0 + l0 < jj);  // a lane with i < j left
        if (!more) return;
        V w = value(q, r);
        if (markers != nullptr)
          w = guardNaN<T>(w, O::load(buf.laneMarkers + l0), O::set(markers[jj]));
        O::store(buf.lanes, w);
        const size_t last =
            Set::kCross ? minSize(kW, rn - l0) : minSize(minSize(kW, rn - l0), jj - i0 - l0);
        for (size_t l = 0; l < last; ++l) out[buf.rowBase[l0 + l] + jj] = buf.lanes[l];
      });
    });
  };

  const size_t chunks = nvars == 0 ? 1 : (nvars + kChunk - 1) / kChunk;
  for (size_t l = 0; l < kP; ++l) {
    buf.rowBase[l] = l < rn ? set.rowBase(i0 + l) : 0;
    buf.laneMarkers[l] = markers != nullptr && l < rn ? set.markersA[i0 + l] : T{0};
  }
  if (chunks == 1) packPanel(buf.panel, kP, set.a, nvars, i0, rn, 0, nvars);
  const size_t jTile = chunks == 1 ? nobs : jTileMost;
  const size_t jStart = set.firstJ(i0);
  withVectors<A, kAccs * kM>([&](auto&... held) {
    auto refs = std::tie(held...);
    auto accs = viewsOf<Acc, kM>(refs, std::make_index_sequence<kAccs>{});
    for (size_t jt0 = jFirst > jStart ? jFirst : jStart; jt0 < nobs; jt0 += jTile) {
      const size_t jtEnd = minSize(nobs, jt0 + jTile);
      for (size_t c = 0; c < chunks; ++c) {
        const size_t k0 = c * kChunk;
        const size_t kc = nvars == 0 ? 0 : minSize(kChunk, nvars - k0);
        const bool lastChunk = c + 1 == chunks;
        if (chunks > 1) packPanel(buf.panel, kP, set.a, nvars, i0, rn, k0, kc);
        for (size_t j = jt0; j < jtEnd; j += kJJ) {
          const size_t jn = minSize(kJJ, jtEnd - j);
          const T* b[kJJ];
          for (size_t q = 0; q < kJJ; ++q) b[q] = set.b + (j + (q < jn ? q : 0)) * nvars + k0;
          if (c == 0) {
            forIndex<kAccs>([&](auto f) { metric.init(std::get<f()>(accs)); });
          } else {
            // Vector x of the accumulators is vector x % kPerJ of second
            // observation j + x / kPerJ in the tile.
            forIndex<kAccs * kM>([&](auto x) {
              const size_t q = x() / kPerJ < jn ? x() / kPerJ : 0;
              std::get<x()>(refs) =
                  Kit::load(tile + ((j - jt0 + q) * kPerJ + x() % kPerJ) * laneA);
            });
          }
          const T* p = buf.panel;
          KERNELS_UNROLL_COORDINATES
          for (size_t k = 0; k < kc; ++k, p += kP) {
            forIndex<kJJ>([&](auto q) {
              const auto bk = metric.broadcast(b[q()][k], k0 + k);
              forIndex<kNB>([&](auto r) {
                metric.step(std::get<q() * kNB + r()>(accs), bk, O::load(p + r() * kW));
              });
            });
          }
          if (!lastChunk) {
            forIndex<kAccs * kM>([&](auto x) {
              if (x() / kPerJ < jn)
                Kit::store(tile + ((j - jt0) * kPerJ + x()) * laneA, std::get<x()>(refs));
            });
            continue;
          }
          emit(j, jn, [&](auto q, auto r) { return metric.finish(std::get<q() * kNB + r()>(accs)); });
        }
      }
    }
  });
}

}  // namespace
}  // namespace kernels::KERNELS_SIMD_NS
