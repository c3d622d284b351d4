// Nearest neighbours and radius pairs, selected as the distances are made:
// each piece runs a block of rows against tiles of the searched set through
// the cdist kernels into its thread's buffer (one set: only pairs j > i, each
// offered to both rows), so a distance has the bits pdist/cdist give it and no
// more than a tile per thread is ever held.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "internal.h"
#include "isa.h"
#include "kernels.h"
#include "parallel.h"

namespace pairdist {
namespace {

// A thread's tile of distances: about half of a core's L2, so that it is read
// back from there; never narrower than kMinTileColumns, so that a packed panel
// of rows still meets many second observations (bench/knn_bench.py).
constexpr std::size_t kTileBytes = 256 * 1024;
constexpr std::size_t kMinTileColumns = 64;
constexpr std::size_t kMaxBlockRows = 128;
// The kernels store a result vector across its rows: a power-of-two tile
// stride would put all of them in one set of L1 (bench/knn_bench.py: 3x).
constexpr std::size_t kTilePad = 64;

std::string str(std::size_t n) { return std::to_string(n); }

// Candidate (d, j) ranks before (e, l): smaller distance, NaN after every
// number, equal distances (+0 and -0 among them) by the lower index.
template <class T>
bool before(T d, std::int64_t j, T e, std::int64_t l) {
  const bool dNaN = std::isnan(d);
  const bool eNaN = std::isnan(e);
  if (dNaN != eNaN) return eNaN;
  if (!dNaN && d != e) return d < e;
  return j < l;
}

// One row's best candidates as a binary heap with the worst on top, kept in
// that row's slots of the result.
template <class T>
struct RowHeap {
  T* d;
  std::int64_t* j;
  std::size_t size;

  void siftDown(std::size_t at, std::size_t n) {
    const T dv = d[at];
    const std::int64_t jv = j[at];
    for (;;) {
      std::size_t child = 2 * at + 1;
      if (child >= n) break;
      if (child + 1 < n && before(d[child], j[child], d[child + 1], j[child + 1])) ++child;
      if (!before(dv, jv, d[child], j[child])) break;
      d[at] = d[child];
      j[at] = j[child];
      at = child;
    }
    d[at] = dv;
    j[at] = jv;
  }

  void offer(T dv, std::int64_t jv, std::size_t k) {
    if (size < k) {
      std::size_t at = size++;
      while (at > 0) {
        const std::size_t parent = (at - 1) / 2;
        if (!before(d[parent], j[parent], dv, jv)) break;
        d[at] = d[parent];
        j[at] = j[parent];
        at = parent;
      }
      d[at] = dv;
      j[at] = jv;
    } else if (before(dv, jv, d[0], j[0])) {
      d[0] = dv;
      j[0] = jv;
      siftDown(0, size);
    }
  }

  // Heap order to ranking order, in place.
  void sort() {
    for (std::size_t n = size; n > 1; --n) {
      std::swap(d[0], d[n - 1]);
      std::swap(j[0], j[n - 1]);
      siftDown(0, n - 1);
    }
  }
};

// Offers count candidates, values[m * step] with index first + m, to one
// row's heap of `size` entries. While the heap is full with a number on top,
// a candidate above it (or NaN) cannot get in: one comparison, no heap work.
template <class T>
void offerRun(T* d, std::int64_t* j, std::size_t& size, std::size_t k, const T* values,
              std::size_t step, std::size_t count, std::size_t first) {
  RowHeap<T> heap{d, j, size};
  bool gate = heap.size == k && !std::isnan(d[0]);
  T worst = gate ? d[0] : T{0};
  constexpr std::size_t kChunk = 8;
  for (std::size_t m0 = 0; m0 < count; m0 += kChunk) {
    const std::size_t m1 = std::min(count, m0 + kChunk);
    if (gate && m1 - m0 == kChunk) {
      // Branch-free test of a whole chunk (vector compares where contiguous).
      bool any = false;
      for (std::size_t m = m0; m < m1; ++m) any |= values[m * step] <= worst;
      if (!any) continue;
    }
    for (std::size_t m = m0; m < m1; ++m) {
      const T v = values[m * step];
      if (gate && !(v <= worst)) continue;
      heap.offer(v, static_cast<std::int64_t>(first + m), k);
      gate = heap.size == k && !std::isnan(d[0]);
      if (gate) worst = d[0];
    }
  }
  size = heap.size;
}

// How a run cuts its rows and the searched set.
struct Plan {
  std::size_t blockRows;
  std::size_t tileColumns;
  std::size_t tileStride;
  std::size_t pieces;
};

// Blocks of two of the vector walk's row groups, halved while that leaves
// fewer than two blocks per thread.
// Fewer where a block's pairs (rows * nB) would exceed a piece's cost bound.
template <class T>
Plan planBlocks(std::size_t nA, std::size_t nB, unsigned threads, std::size_t piecePairs) {
  std::size_t rows =
      std::clamp<std::size_t>(2 * kernels::rowGroupRows(sizeof(T)), 8, kMaxBlockRows);
  while (rows > 1 && (nA + rows - 1) / rows < 2 * std::size_t{threads}) rows /= 2;
  while (rows > 1 && rows * nB > piecePairs) rows /= 2;
  const std::size_t columns = std::max(kMinTileColumns, kTileBytes / (rows * sizeof(T)));
  return {rows, columns, columns + kTilePad / sizeof(T), (nA + rows - 1) / rows};
}

// A prepared run: rows of a against b (b == a for one set).
template <class T>
struct Search {
  detail::Job<T> in;
  bool oneSet = false;
  std::vector<T> markersA, markersB;
  unsigned threads = 1;
  Plan plan{};

  const T* mA() const { return markersA.empty() ? nullptr : markersA.data(); }
  const T* mB() const {
    if (oneSet) return mA();
    return markersB.empty() ? nullptr : markersB.data();
  }
  std::size_t scratchSize() const {
    return plan.blockRows * plan.tileStride + (detail::rowOf(in.metric).needsScratch()
                                                   ? kernels::mahalanobisScratchSize(in.nvars)
                                                   : 0);
  }
};

template <class T>
void finishSearch(Search<T>& s, const Options& options) {
  const double pairSeconds = detail::pairSeconds(s.in.metric, s.in.nvars);
  const double pairs =
      static_cast<double>(s.in.nA) * static_cast<double>(s.in.nB) / (s.oneSet ? 2.0 : 1.0);
  s.threads = detail::threadsForWork(pairs * pairSeconds, options.threads);
  if (detail::nanGuarded(s.in.metric)) {
    s.markersA = detail::nanMarkers(s.in.a, s.in.nA, s.in.nvars, s.threads);
    if (!s.oneSet) s.markersB = detail::nanMarkers(s.in.b, s.in.nB, s.in.nvars, s.threads);
  }
  s.plan = planBlocks<T>(s.in.nA, s.in.nB, s.threads, detail::pairsPerPiece(pairSeconds));
}

// Two-set knn and radius: runs the tiles of every block: tile(piece rows i0..i1, columns j0..j1,
// the distances at t[(i - i0) * width + (j - j0)]) after each kernel call; a block skips the
// columns before firstColumn(i0) and reports pairs(i0, i1).
template <class T, class OnTile, class FirstColumn, class Pairs>
void runSearch(const Search<T>& s, std::size_t total, const Options& options, OnTile&& onTile,
               FirstColumn&& firstColumn, Pairs&& pairs) {
  if (total == 0) return;
  const Plan plan = s.plan;
  const std::size_t tileElements = plan.blockRows * plan.tileStride;
  detail::runPieces<T>(
      plan.pieces, s.threads, total, s.scratchSize(), options.progress, options.cancel,
      [&](std::size_t piece, T* scratch) {
        const std::size_t i0 = piece * plan.blockRows;
        const std::size_t i1 = std::min(s.in.nA, i0 + plan.blockRows);
        for (std::size_t j0 = firstColumn(i0); j0 < s.in.nB; j0 += plan.tileColumns) {
          const std::size_t j1 = std::min(s.in.nB, j0 + plan.tileColumns);
          detail::crossBlock(s.in, s.mA(), s.mB(), i0, i1, j0, j1, scratch, plan.tileStride,
                             scratch + tileElements);
          onTile(piece, i0, i1, j0, j1, static_cast<const T*>(scratch), plan.tileStride);
        }
        return pairs(i0, i1);
      });
}

std::size_t checkedProduct(std::size_t a, std::size_t b, const char* what) {
  std::size_t n = 0;
  if (__builtin_mul_overflow(a, b, &n))
    throw Error(ErrorCode::OutOfMemory,
                str(a) + " x " + str(b) + " " + what + " are more than memory can address");
  return n;
}

// The result's storage: k slots for each of `rows` rows, checked against the
// budget before anything is computed.
template <class T>
Neighbours<T> neighboursOf(std::size_t rows, std::size_t k) {
  Neighbours<T> result;
  result.rows = rows;
  result.k = k;
  const std::size_t cells = checkedProduct(rows, k, "neighbours");
  result.distances = detail::allocate<T>(cells, "neighbour distances");
  result.indices = detail::allocate<std::int64_t>(cells, "neighbour indices");
  return result;
}

// Two sets: each block of rows of a against every tile of b, its rows' heaps
// its own.
template <class T>
Neighbours<T> selectNeighbours(const Search<T>& s, std::size_t k, const Options& options) {
  const std::size_t nA = s.in.nA;
  const std::size_t available = s.in.nB;
  Neighbours<T> result = neighboursOf<T>(nA, k);
  if (k == 0) return result;
  const std::size_t total = checkedProduct(nA, available, "candidate pairs");
  T* dist = result.distances.data();
  std::int64_t* idx = result.indices.data();
  std::vector<std::size_t> sizes(nA, 0);
  runSearch(
      s, total, options,
      [&](std::size_t, std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1,
          const T* tile, std::size_t width) {
        for (std::size_t i = i0; i < i1; ++i) {
          offerRun(dist + i * k, idx + i * k, sizes[i], k, tile + (i - i0) * width, 1, j1 - j0, j0);
          if (j1 == s.in.nB) RowHeap<T>{dist + i * k, idx + i * k, sizes[i]}.sort();
        }
      },
      [](std::size_t) { return std::size_t{0}; },
      [&](std::size_t i0, std::size_t i1) { return (i1 - i0) * available; });
  return result;
}

// One set: each pair is computed once, in the upper triangle (j > i, the
// pdist bits), and offered to both rows. A piece is a block of rows against a
// tile of the columns after its first row; it updates its own rows, then the
// rows of the tile's blocks from the transposed tile, each block under its
// own lock. Candidates then come in any order, so the heap compares indices
// too; the k best under a total order do not depend on that order.
template <class T>
Neighbours<T> selectNeighboursOneSet(const Search<T>& s, std::size_t k, const Options& options) {
  const std::size_t n = s.in.nA;
  Neighbours<T> result = neighboursOf<T>(n, k);
  if (k == 0) return result;
  const std::size_t total = checkedProduct(n, n - 1, "candidate pairs");
  const Plan plan = s.plan;
  const std::size_t rows = plan.blockRows;
  const std::size_t width = plan.tileColumns;
  // Pieces by their tile's distance from the diagonal, and within that the
  // blocks in a golden-ratio stride, so that pieces running at the same time
  // lie far apart and seldom wait for each other's locks.
  struct Piece {
    std::size_t block, j0, j1;
  };
  const std::size_t blocks = plan.pieces;
  std::size_t step = std::max<std::size_t>(1, blocks * 618 / 1000);
  while (std::gcd(step, blocks) != 1) ++step;
  std::vector<Piece> pieces;
  for (std::size_t t = 0;; ++t) {
    const std::size_t before = pieces.size();
    for (std::size_t m = 0; m < blocks; ++m) {
      const std::size_t b = m * step % blocks;
      const std::size_t j0 = b * rows + 1 + t * width;
      if (j0 < n) pieces.push_back({b, j0, std::min(n, j0 + width)});
    }
    if (pieces.size() == before) break;
  }
  std::vector<std::mutex> locks(plan.pieces);
  std::vector<std::size_t> sizes(n, 0);
  T* dist = result.distances.data();
  std::int64_t* idx = result.indices.data();
  const std::size_t tileElements = rows * plan.tileStride;
  const std::size_t stride = plan.tileStride;
  detail::runPieces<T>(pieces.size(), s.threads, total, s.scratchSize(), options.progress,
                       options.cancel, [&](std::size_t p, T* scratch) {
                         const Piece piece = pieces[p];
                         const std::size_t i0 = piece.block * rows;
                         const std::size_t i1 = std::min(n, i0 + rows);
                         detail::crossBlock(s.in, s.mA(), s.mB(), i0, i1, piece.j0, piece.j1,
                                            scratch, stride, scratch + tileElements);
                         std::size_t pairs = 0;
                         {
                           const std::lock_guard<std::mutex> lock(locks[piece.block]);
                           for (std::size_t i = i0; i < i1; ++i) {
                             const std::size_t first = std::max(piece.j0, i + 1);
                             if (first >= piece.j1) continue;
                             offerRun(dist + i * k, idx + i * k, sizes[i], k,
                                      scratch + (i - i0) * stride + (first - piece.j0), 1,
                                      piece.j1 - first, first);
                             pairs += piece.j1 - first;
                           }
                         }
                         for (std::size_t b = piece.j0 / rows; b * rows < piece.j1; ++b) {
                           const std::lock_guard<std::mutex> lock(locks[b]);
                           const std::size_t jEnd = std::min(piece.j1, (b + 1) * rows);
                           for (std::size_t j = std::max(piece.j0, b * rows); j < jEnd; ++j)
                             if (j > i0)
                               offerRun(dist + j * k, idx + j * k, sizes[j], k,
                                        scratch + (j - piece.j0), stride, std::min(i1, j) - i0, i0);
                         }
                         return 2 * pairs;
                       });
  detail::parallelFor(n, detail::threadsFor(n * k, std::size_t{1} << 14, s.threads),
                      [&](std::size_t begin, std::size_t end) {
                        for (std::size_t i = begin; i < end; ++i)
                          RowHeap<T>{dist + i * k, idx + i * k, sizes[i]}.sort();
                      });
  return result;
}

template <class T>
RadiusPairs<T> selectRadius(const Search<T>& s, double r, const Options& options) {
  const std::size_t nA = s.in.nA;
  const std::size_t n = s.in.nB;
  const bool oneSet = s.oneSet;
  const std::size_t total = oneSet ? pairCount(nA) : checkedProduct(nA, n, "pairs");
  // Each block's pairs, in tile order until the block is done, then in
  // (i, j) order; blocks are joined in row order at the end.
  struct Found {
    std::vector<std::int64_t> i, j;
    std::vector<T> d;
  };
  std::vector<Found> found(s.plan.pieces);
  // The pairs within r can reach every pair: they are counted as they are
  // found against the budget at the start, with room for the blocks' vectors
  // to grow and for the joined result (three times a pair's bytes).
  constexpr std::uint64_t kPairBytes = 3 * (2 * sizeof(std::int64_t) + sizeof(T));
  const bool small = static_cast<double>(total) * kPairBytes < detail::kUncheckedBytes;
  const std::optional<MemoryRoom> room = small ? std::nullopt : memoryRoom();
  const std::uint64_t maxPairs =
      room ? room->bytes / kPairBytes : std::numeric_limits<std::uint64_t>::max();
  std::atomic<std::uint64_t> foundSoFar{0};
  runSearch(
      s, total, options,
      [&](std::size_t piece, std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1,
          const T* tile, std::size_t width) {
        Found& f = found[piece];
        const std::size_t before = f.i.size();
        for (std::size_t i = i0; i < i1; ++i) {
          const T* row = tile + (i - i0) * width;
          for (std::size_t j = oneSet ? std::max(j0, i + 1) : j0; j < j1; ++j) {
            const T d = row[j - j0];
            if (static_cast<double>(d) <= r) {
              f.i.push_back(static_cast<std::int64_t>(i));
              f.j.push_back(static_cast<std::int64_t>(j));
              f.d.push_back(d);
            }
          }
        }
        const std::uint64_t now = foundSoFar += f.i.size() - before;
        if (now > maxPairs)
          throw Error(ErrorCode::OutOfMemory,
                      "the pairs within r: more than " + str(now) + " of them need " +
                          humanBytes(now * kPairBytes) + ", but the process may take only " +
                          humanBytes(room->bytes) + " more (" + room->source + ")");
        if (j1 < n || f.i.empty()) return;
        // Stable by row: within a row the tiles came in column order.
        std::vector<std::size_t> order(f.i.size());
        for (std::size_t m = 0; m < order.size(); ++m) order[m] = m;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t x, std::size_t y) { return f.i[x] < f.i[y]; });
        Found sorted;
        sorted.i.reserve(order.size());
        sorted.j.reserve(order.size());
        sorted.d.reserve(order.size());
        for (const std::size_t m : order) {
          sorted.i.push_back(f.i[m]);
          sorted.j.push_back(f.j[m]);
          sorted.d.push_back(f.d[m]);
        }
        f = std::move(sorted);
      },
      // One set: a block's first tile starts at the first column above its
      // first row (every j <= i is skipped).
      [&](std::size_t i0) { return oneSet ? i0 + 1 : 0; },
      [&](std::size_t i0, std::size_t i1) {
        return oneSet ? kernels::condensedOffset(nA, i1) - kernels::condensedOffset(nA, i0)
                      : (i1 - i0) * n;
      });
  std::size_t count = 0;
  for (const Found& f : found) count += f.i.size();
  RadiusPairs<T> result;
  result.i.reserve(count);
  result.j.reserve(count);
  result.distances.reserve(count);
  for (Found& f : found) {
    result.i.insert(result.i.end(), f.i.begin(), f.i.end());
    result.j.insert(result.j.end(), f.j.begin(), f.j.end());
    result.distances.insert(result.distances.end(), f.d.begin(), f.d.end());
    f = Found{};
  }
  return result;
}

// Refusals that need no data, before anything is prepared.
void checkK(std::size_t k, std::size_t available, bool oneSet) {
  if (k > available)
    throw Error(ErrorCode::BadParameter,
                str(k) + " neighbours were asked for, but each row has only " + str(available) +
                    (oneSet ? " other observations" : " observations of the second set"));
}
void checkRadius(double r) {
  if (std::isnan(r)) throw Error(ErrorCode::BadParameter, "the radius is NaN");
}

// One set: prepared as pdist prepares it, then searched against itself.
template <class T>
struct OneSet {
  Prepared<T> prepared;
  std::unique_ptr<T[]> storage;
  Search<T> search;
};

template <class T>
void prepareOne(std::span<const T> x, std::size_t nobs, std::size_t nvars, Metric metric,
                const Options& options, OneSet<T>& one) {
  detail::checkShape(x.size(), nobs, nvars);
  detail::prepareInto(x, nobs, nvars, metric, options, false, one.prepared, &one.storage);
  Search<T>& s = one.search;
  s.oneSet = true;
  // Prepared rows are in the storage, or in prepared.data where preparation
  // keeps only some variables (weighted chebychev), or are the caller's own.
  const Prepared<T>& p = one.prepared;
  s.in.a = s.in.b = one.storage ? one.storage.get() : !p.data.empty() ? p.data.data() : x.data();
  s.in.nA = s.in.nB = nobs;
  s.in.nvars = p.nvars;
  s.in.metric = one.prepared.metric;
  s.in.parameter = one.prepared.parameter.data();
  s.in.exponent = one.prepared.exponent;
  finishSearch(s, options);
}

template <class T>
void prepareTwo(std::span<const T> a, std::size_t nA, std::span<const T> b, std::size_t nB,
                std::size_t nvars, Metric metric, const Options& options,
                detail::PreparedJob<T>& prepared, Search<T>& s) {
  detail::checkSets(a, nA, b, nB, nvars);
  detail::prepareCross(a, nA, b, nB, nvars, metric, options, prepared);
  s.in = prepared.in;
  finishSearch(s, options);
}

}  // namespace

namespace detail {

template <class T>
Neighbours<T> knnOne(std::span<const T> x, std::size_t nobs, std::size_t nvars, std::size_t k,
                     Metric metric, const Options& options) {
  detail::checkShape(x.size(), nobs, nvars);
  checkK(k, nobs == 0 ? 0 : nobs - 1, true);
  OneSet<T> one;
  prepareOne(x, nobs, nvars, metric, options, one);
  return selectNeighboursOneSet(one.search, k, options);
}

template <class T>
Neighbours<T> knnTwo(std::span<const T> a, std::size_t nA, std::span<const T> b, std::size_t nB,
                     std::size_t nvars, std::size_t k, Metric metric, const Options& options) {
  detail::checkSets(a, nA, b, nB, nvars);
  checkK(k, nB, false);
  detail::PreparedJob<T> prepared;
  Search<T> s;
  prepareTwo(a, nA, b, nB, nvars, metric, options, prepared, s);
  return selectNeighbours(s, k, options);
}

template <class T>
RadiusPairs<T> radiusOne(std::span<const T> x, std::size_t nobs, std::size_t nvars, double r,
                         Metric metric, const Options& options) {
  checkRadius(r);
  OneSet<T> one;
  prepareOne(x, nobs, nvars, metric, options, one);
  return selectRadius(one.search, r, options);
}

template <class T>
RadiusPairs<T> radiusTwo(std::span<const T> a, std::size_t nA, std::span<const T> b, std::size_t nB,
                         std::size_t nvars, double r, Metric metric, const Options& options) {
  checkRadius(r);
  detail::PreparedJob<T> prepared;
  Search<T> s;
  prepareTwo(a, nA, b, nB, nvars, metric, options, prepared, s);
  return selectRadius(s, r, options);
}

#define PAIRDIST_NEIGHBOURS(T)                                                                     \
  template Neighbours<T> knnOne(std::span<const T>, std::size_t, std::size_t, std::size_t, Metric, \
                                const Options&);                                                   \
  template Neighbours<T> knnTwo(std::span<const T>, std::size_t, std::span<const T>, std::size_t,  \
                                std::size_t, std::size_t, Metric, const Options&);                 \
  template RadiusPairs<T> radiusOne(std::span<const T>, std::size_t, std::size_t, double, Metric,  \
                                    const Options&);                                               \
  template RadiusPairs<T> radiusTwo(std::span<const T>, std::size_t, std::span<const T>,           \
                                    std::size_t, std::size_t, double, Metric, const Options&);
PAIRDIST_NEIGHBOURS(double)
PAIRDIST_NEIGHBOURS(float)
#undef PAIRDIST_NEIGHBOURS

}  // namespace detail

}  // namespace pairdist
