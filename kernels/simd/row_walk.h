// The row walk: a group of first observations in the lanes of a panel
// against every second one broadcast in turn. Included by block_walk.h only.

namespace kernels::KERNELS_SIMD_NS {
namespace {

// Rows i0 .. i0+rn-1 (rn <= kNB lanes blocks) against every j > i0 from
// jFirst on: the rows sit in the lanes of a coordinate-major panel packed
// once, each second observation j is broadcast, and kJJ of them run at once so
// that kNB * kJJ independent accumulators are in flight. Lanes with i >= j or
// past rn are computed on padding and never stored. Observations with more
// coordinates than one panel chunk run chunk by chunk over tiles of kJTile
// second observations, their accumulators parked in between. With a slow
// finish, a block's accumulators wait while the next block runs, one of them
// finished after each slice of its coordinates.
template <class Metric, size_t kNB, size_t kJJ, class Set>
void rowBlock(const Metric& metric, const Set& set, size_t nvars, size_t i0, size_t rn,
              size_t jFirst, typename Metric::E* out, WalkBuffers<Metric>& buf) {
  using T = typename Metric::E;
  using O = Ops<T>;
  using V = typename O::V;
  using Acc = typename Metric::Acc;
  using Buf = WalkBuffers<Metric>;
  constexpr size_t kW = Metric::kWidth;
  constexpr size_t kP = kNB * kW;                              // panel width
  constexpr size_t kChunk = Buf::kChunk * (Buf::kLanes / kP);  // coordinates per chunk
  constexpr size_t kInFlight = kJJ * kNB;
  constexpr bool kDefer = Schedule<Metric>::kSlowFinish;
  static_assert(kChunk * kP <= Buf::kChunk * Buf::kLanes);
  const size_t nobs = set.nB;
  const T* markers = set.markersB;

  // Results of second observations j .. j+jn-1 to the output; value(q, r)
  // is the result vector of block r of second observation j + q.
  auto emit = [&](size_t j, size_t jn, auto&& value) {
    // The rectangle the other way round: row j + q of the first set, the
    // lanes' columns i0 on, whole lane blocks as vectors.
    if constexpr (Set::kTransposed) {
      // Every result first, at fixed indices: the accumulators stay in
      // registers whichever stores follow.
      V res[kJJ][kNB];
#pragma GCC unroll 4
      for (size_t q = 0; q < kJJ; ++q)
#pragma GCC unroll 4
        for (size_t r = 0; r < kNB; ++r) {
          res[q][r] = value(q, r);
          if (markers != nullptr)
            res[q][r] = guardNaN<T>(res[q][r], O::set(markers[j + (q < jn ? q : 0)]),
                                    O::load(buf.laneMarkers + r * kW));
        }
      if (jn == kJJ && rn == kP) {  // every lane of every block
#pragma GCC unroll 4
        for (size_t q = 0; q < kJJ; ++q)
#pragma GCC unroll 4
          for (size_t r = 0; r < kNB; ++r)
            O::store(out + (j + q) * set.stride + i0 + r * kW, res[q][r]);
        return;
      }
      // A partial group or a last single row of a: lane by lane.
      for (size_t q = 0; q < jn; ++q) {
        T* row = out + (j + q) * set.stride + i0;
        for (size_t r = 0; r < kNB && r * kW < rn; ++r) {
          O::store(buf.lanes, res[q][r]);
          for (size_t l = 0; l < minSize(kW, rn - r * kW); ++l) row[r * kW + l] = buf.lanes[l];
        }
      }
      return;
    }
    // Second observations in pairs whose pairs are all valid: each row's two
    // results of a pair are neighbours in the output, stored together.
    if constexpr (kJJ % 2 == 0 && sizeof(T) == 8 && Kit::kPairStores) {
      if (jn == kJJ && rn == kP && (Set::kCross || i0 + kP <= j)) {
#pragma GCC unroll 4
        for (size_t q = 0; q < kJJ; q += 2)
#pragma GCC unroll 4
          for (size_t r = 0; r < kNB; ++r) {
            V v0 = value(q, r);
            V v1 = value(q + 1, r);
            if (markers != nullptr) {
              v0 = guardNaN<T>(v0, O::load(buf.laneMarkers + r * kW), O::set(markers[j + q]));
              v1 = guardNaN<T>(v1, O::load(buf.laneMarkers + r * kW), O::set(markers[j + q + 1]));
            }
            Optional<sizeof(T)>::K::storePairsD(out, buf.rowBase + r * kW, j + q, v0, v1);
          }
        return;
      }
    }
    for (size_t q = 0; q < jn; ++q) {
      const size_t jj = j + q;
#pragma GCC unroll 4
      for (size_t r = 0; r < kNB; ++r) {
        const size_t l0 = r * kW;
        if (l0 >= rn || (!Set::kCross && i0 + l0 >= jj)) break;  // no lane with i < j left
        V w = value(q, r);
        if (markers != nullptr)
          w = guardNaN<T>(w, O::load(buf.laneMarkers + l0), O::set(markers[jj]));
        O::store(buf.lanes, w);
        const size_t last =
            Set::kCross ? minSize(kW, rn - l0) : minSize(minSize(kW, rn - l0), jj - i0 - l0);
        for (size_t l = 0; l < last; ++l) out[buf.rowBase[l0 + l] + jj] = buf.lanes[l];
      }
    }
  };

  const size_t chunks = nvars == 0 ? 1 : (nvars + kChunk - 1) / kChunk;
  for (size_t l = 0; l < kP; ++l) {
    buf.rowBase[l] = l < rn ? set.rowBase(i0 + l) : 0;
    buf.laneMarkers[l] = markers != nullptr && l < rn ? set.markersA[i0 + l] : T{0};
  }
  if (chunks == 1) packPanel(buf.panel, kP, set.a, nvars, i0, rn, 0, nvars);
  const size_t jTile = chunks == 1 ? nobs : Buf::kJTile;
  Acc waiting[kJJ][kNB];  // the previous block's accumulators (kDefer)
  V done[kJJ][kNB];
  size_t waitJ = 0;
  size_t waitN = 0;  // 0: nothing waits
  const size_t jStart = set.firstJ(i0);
  for (size_t jt0 = jFirst > jStart ? jFirst : jStart; jt0 < nobs; jt0 += jTile) {
    const size_t jtEnd = minSize(nobs, jt0 + jTile);
    for (size_t c = 0; c < chunks; ++c) {
      const size_t k0 = c * kChunk;
      const size_t kc = nvars == 0 ? 0 : minSize(kChunk, nvars - k0);
      const bool lastChunk = c + 1 == chunks;
      // Too few coordinates to spread the finishing over: done at once.
      const bool defer = kDefer && lastChunk && kc >= kInFlight;
      if (chunks > 1) packPanel(buf.panel, kP, set.a, nvars, i0, rn, k0, kc);
      for (size_t j = jt0; j < jtEnd; j += kJJ) {
        const size_t jn = minSize(kJJ, jtEnd - j);
        const T* b[kJJ];
#pragma GCC unroll 4
        for (size_t q = 0; q < kJJ; ++q) b[q] = set.b + (j + (q < jn ? q : 0)) * nvars + k0;
        Acc acc[kJJ][kNB];
#pragma GCC unroll 4
        for (size_t q = 0; q < kJJ; ++q)
#pragma GCC unroll 4
          for (size_t r = 0; r < kNB; ++r) {
            if (c == 0)
              metric.init(acc[q][r]);
            else
              acc[q][r] = buf.tile[(j - jt0 + (q < jn ? q : 0)) * kNB + r];
          }
        // With a block waiting, its result f is finished before coordinate
        // kc * f / kInFlight of this block.
        const bool finishing = waitN != 0;
        size_t f = 0;
        size_t kFinish = finishing ? 0 : kc;
        const T* p = buf.panel;
        KERNELS_UNROLL_COORDINATES
        for (size_t k = 0; k < kc; ++k, p += kP) {
          if (k == kFinish) {
            done[f / kNB][f % kNB] = metric.finish(waiting[f / kNB][f % kNB]);
            ++f;
            kFinish = f < kInFlight ? kc * f / kInFlight : kc;
          }
#pragma GCC unroll 4
          for (size_t q = 0; q < kJJ; ++q) {
            const auto bk = metric.broadcast(b[q][k], k0 + k);
#pragma GCC unroll 4
            for (size_t r = 0; r < kNB; ++r) metric.step(acc[q][r], bk, O::load(p + r * kW));
          }
        }
        if (finishing) {
          for (; f < kInFlight; ++f)
            done[f / kNB][f % kNB] = metric.finish(waiting[f / kNB][f % kNB]);
          emit(waitJ, waitN, [&](size_t q, size_t r) { return done[q][r]; });
          waitN = 0;
        }
        if (!lastChunk) {
          for (size_t q = 0; q < jn; ++q)
            for (size_t r = 0; r < kNB; ++r) buf.tile[(j - jt0 + q) * kNB + r] = acc[q][r];
          continue;
        }
        if (defer) {
#pragma GCC unroll 4
          for (size_t q = 0; q < kJJ; ++q)
#pragma GCC unroll 4
            for (size_t r = 0; r < kNB; ++r) waiting[q][r] = acc[q][r];
          waitJ = j;
          waitN = jn;
        } else {
          emit(j, jn, [&](size_t q, size_t r) { return metric.finish(acc[q][r]); });
        }
      }
      if (waitN != 0) {  // the tile's last block
#pragma GCC unroll 4
        for (size_t q = 0; q < kJJ; ++q)
#pragma GCC unroll 4
          for (size_t r = 0; r < kNB; ++r) done[q][r] = metric.finish(waiting[q][r]);
        emit(waitJ, waitN, [&](size_t q, size_t r) { return done[q][r]; });
        waitN = 0;
      }
    }
  }
}

// The block of the kit: rowBlock, or on a scalable kit scalableRowBlock
// (scalable_walk.h), which holds the same state in named variables.
template <class Metric, size_t kNB, size_t kJJ, class Set>
__attribute__((always_inline)) inline void kitRowBlock(const Metric& metric, const Set& set, size_t nvars, size_t i0, size_t rn,
                 size_t jFirst, typename Metric::E* out, WalkBuffers<Metric>& buf) {
  if constexpr (Kit::kScalable)
    scalableRowBlock<Metric, kNB, kJJ>(metric, set, nvars, i0, rn, jFirst, out, buf);
  else
    rowBlock<Metric, kNB, kJJ>(metric, set, nvars, i0, rn, jFirst, out, buf);
}

// rowBlock compiled apart from its caller: inlined into the driver of the
// Columns walk, GCC 12 kept one accumulator of some metrics in memory, a
// store and a reload on every coordinate.
template <class Metric, size_t kNB, size_t kJJ, class Set>
__attribute__((noinline)) void rowBlockApart(const Metric& metric, const Set& set, size_t nvars,
                                             size_t i0, size_t rn, size_t jFirst,
                                             typename Metric::E* out, WalkBuffers<Metric>& buf) {
  kitRowBlock<Metric, kNB, kJJ>(metric, set, nvars, i0, rn, jFirst, out, buf);
}

// Rows i0 .. i0+rn-1 from jFirst on, in the fewest lane blocks that hold them.
template <class Metric, class Set>
void rowGroup(const Metric& metric, const Set& set, size_t nvars, size_t i0, size_t rn,
              size_t jFirst, typename Metric::E* out, WalkBuffers<Metric>& buf) {
  const size_t kW = Ops<typename Metric::E>::lanes();
  const size_t blocks = (rn + kW - 1) / kW;
  if constexpr (Schedule<Metric>::kBlocks == 4) {
    switch (blocks) {
      case 1:
        return kitRowBlock<Metric, 1, 4>(metric, set, nvars, i0, rn, jFirst, out, buf);
      case 2:
        return kitRowBlock<Metric, 2, 2>(metric, set, nvars, i0, rn, jFirst, out, buf);
      case 3:
        return kitRowBlock<Metric, 3, 2>(metric, set, nvars, i0, rn, jFirst, out, buf);
      default:
        return kitRowBlock<Metric, 4, Schedule<Metric>::kColumns>(metric, set, nvars, i0, rn, jFirst,
                                                               out, buf);
    }
  } else {
    if (blocks == 1) return kitRowBlock<Metric, 1, 2>(metric, set, nvars, i0, rn, jFirst, out, buf);
    return kitRowBlock<Metric, 2, Schedule<Metric>::kColumns>(metric, set, nvars, i0, rn, jFirst, out,
                                                           buf);
  }
}

}  // namespace
}  // namespace kernels::KERNELS_SIMD_NS
