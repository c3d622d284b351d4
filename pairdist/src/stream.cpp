// Blocks of rows and streams: the range kernels run block by block into a fixed
// set of slots on the library's scheduler, which hands finished blocks in order
// to the writer while the next ones compute. Every value comes from the same
// kernel on the same observations as in pdist.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "internal.h"
#include "isa.h"
#include "kernels.h"
#include "pages.h"

namespace pairdist {
namespace {

using detail::Job;
using kernels::RowRange;

constexpr std::size_t kDefaultBlockValues = std::size_t{1} << 20;
// Enough blocks for threads to stay balanced when rows differ in length.
constexpr std::size_t kBlocksPerThread = 8;
constexpr std::size_t kSlotsPerThread = 2;
// Square blocks are never narrower than this (when memory allows): each runs
// the cross kernel over every earlier row, which costs per block.
constexpr std::size_t kMinSquareRows = 32;

std::string str(std::size_t n) { return std::to_string(n); }

unsigned threadsOf(const Options& o) { return o.threads == 0 ? availableCores() : o.threads; }

std::size_t pairsOf(std::size_t nobs, RowRange r) {
  return kernels::condensedOffset(nobs, r.end) - kernels::condensedOffset(nobs, r.begin);
}

// The range kernels index from the start of the whole condensed vector; a
// buffer holding only rows from `first` on is passed shifted back by their
// offset, and the kernel writes only inside it.
template <class T>
T* shiftedBack(T* buffer, std::size_t nobs, std::size_t first) {
  return buffer - kernels::condensedOffset(nobs, first);
}

// Blocks of condensed rows covering [first, end): boundaries on multiples of
// the row group (halved while a group's pairs exceed maxValues or there would
// be too few groups per thread), each block grown group by group up to a share
// of the pairs.
std::vector<RowRange> condensedBlocks(std::size_t nobs, std::size_t first, std::size_t end,
                                      unsigned threads, std::size_t elementSize,
                                      std::size_t maxValues) {
  std::vector<RowRange> blocks;
  const std::size_t last = std::min(end, nobs > 0 ? nobs - 1 : 0);  // rows with pairs
  if (first >= last) return blocks;
  std::size_t group = kernels::rowGroupRows(elementSize);
  while (group > 1 && group * (nobs - 1) > maxValues) group /= 2;
  while (group > 1 && (last - first) / group < 4 * std::size_t{threads}) group /= 2;
  const std::size_t share =
      std::max<std::size_t>(1, pairsOf(nobs, {first, last}) / (threads * kBlocksPerThread));
  const std::size_t target = std::min(maxValues, share);
  std::size_t begin = first;
  while (begin < last) {
    // First boundary: the next multiple of group, so later ones line up.
    std::size_t stop = std::min(last, (begin / group + 1) * group);
    while (stop < last && pairsOf(nobs, {begin, std::min(last, stop + group)}) <= target)
      stop = std::min(last, stop + group);
    blocks.push_back({begin, stop});
    begin = stop;
  }
  blocks.back().end = std::max(blocks.back().end, std::min(end, nobs));
  return blocks;
}

std::size_t squareBlockRows(std::size_t nobs, std::size_t elementSize, std::size_t maxValues) {
  std::size_t rows = std::max(kMinSquareRows, kernels::rowGroupRows(elementSize));
  while (rows > 1 && rows * nobs > maxValues) rows /= 2;
  return rows;
}

// The slots' storage: one anonymous mapping asked for transparent huge pages,
// since under virtualisation a 4 KiB page fault costs microseconds and threads
// faulting at once wait on each other (whole-job bench: about half the time of
// a (2000, 32) run went to first touches of fresh slots).
class SlotMemory {
 public:
  explicit SlotMemory(std::size_t bytes) : bytes_(bytes), base_(pages::map(bytes_)) {}
  ~SlotMemory() { pages::unmap(base_, bytes_); }
  SlotMemory(const SlotMemory&) = delete;
  SlotMemory& operator=(const SlotMemory&) = delete;
  void* data() const { return base_; }

 private:
  std::size_t bytes_;
  void* base_ = nullptr;
};

// ---- What one block's computation needs ---------------------------------------

// Condensed: the block's pairs straight into its slot.
template <class T>
struct CondensedJob {
  const Job<T>& in;
  const T* markers;
  std::size_t scratchSize;

  std::size_t valuesOf(RowRange r) const { return pairsOf(in.nA, r); }
  std::size_t scratchValues() const { return scratchSize; }

  void compute(RowRange r, T* out, T* scratch) const {
    detail::callKernel(in, markers, r, shiftedBack(out, in.nA, r.begin), scratch);
  }
};

// The cross kernel of in.metric on two sets of in's observations, through the
// blocks cdist computes with.
template <class T>
void crossKernel(const Job<T>& in, const kernels::CrossSets<T>& sets,
                 const kernels::CrossMarkers<T>& markers, RowRange rows, T* scratch) {
  Job<T> cross = in;
  cross.a = sets.a;
  cross.nA = sets.nA;
  cross.b = sets.b;
  cross.nB = sets.nB;
  cross.bits = nullptr;  // crossBlock packs each block's own
  detail::crossBlock(cross, markers.a, markers.b, rows.begin, rows.end, 0, sets.nB,
                     sets.out + rows.begin * sets.rowStride, sets.rowStride, scratch);
}

// Square rows [r0, r1): the upper triangle and the block's own lower part from
// the block's condensed pairs; the part left of column r0, pair (j, i) with
// j < r0, from the cross kernel of rows 0 ... r0 - 1 (as first observations)
// against the block's rows, transposed into place.
template <class T>
struct SquareJob {
  const Job<T>& in;
  const T* markers;
  std::size_t scratchSize;
  std::size_t blockRows;

  std::size_t valuesOf(RowRange r) const { return (r.end - r.begin) * in.nA; }
  // A thread's scratch: the kernel's, then the block's condensed pairs, then
  // the cross part left of the block.
  std::size_t condensedValues() const {
    return kernels::condensedOffset(in.nA, std::min(blockRows, in.nA));
  }
  std::size_t scratchValues() const { return scratchSize + condensedValues() + in.nA * blockRows; }

  void compute(RowRange r, T* out, T* scratch) const {
    const std::size_t n = in.nA;
    const std::size_t b = r.end - r.begin;
    T* const condensed = scratch + scratchSize;
    T* const left = condensed + condensedValues();
    detail::callKernel(in, markers, r, shiftedBack(condensed, n, r.begin), scratch);
    const T* cond = condensed;
    const std::size_t base = kernels::condensedOffset(n, r.begin);
    for (std::size_t i = r.begin; i < r.end; ++i) {
      T* row = out + (i - r.begin) * n;
      for (std::size_t j = r.begin; j < i; ++j)
        row[j] = cond[kernels::condensedOffset(n, j) - base + (i - j - 1)];
      row[i] = T{0};
      const T* mine = cond + (kernels::condensedOffset(n, i) - base);
      std::copy(mine, mine + (n - 1 - i), row + i + 1);
    }
    if (r.begin == 0) return;
    const kernels::CrossSets<T> sets{in.a, r.begin, in.a + r.begin * in.nvars, b, in.nvars,
                                     left, b};
    const kernels::CrossMarkers<T> crossMarkers{markers, markers ? markers + r.begin : nullptr};
    crossKernel(in, sets, crossMarkers, RowRange{0, r.begin}, scratch);
    for (std::size_t j = 0; j < r.begin; ++j)
      for (std::size_t k = 0; k < b; ++k) out[k * n + j] = left[j * b + k];
  }
};

// Cross rows [r0, r1) of a against b, the two sets stacked in `in` (rows of
// b from nA on), through the cross kernel: pair (i, j) of a and b is the
// stacked pair (i, nA + j).
template <class T>
struct CrossJob {
  const Job<T>& in;
  const T* markers;
  std::size_t scratchSize;
  std::size_t nA;

  std::size_t nB() const { return in.nA - nA; }
  std::size_t valuesOf(RowRange r) const { return (r.end - r.begin) * nB(); }
  std::size_t scratchValues() const { return scratchSize; }

  void compute(RowRange r, T* out, T* scratch) const {
    // The kernel writes row i at out + i * nB: the slot is passed shifted back.
    const kernels::CrossSets<T> sets{
        in.a, nA, in.a + nA * in.nvars, nB(), in.nvars, out - r.begin * nB(), nB()};
    const kernels::CrossMarkers<T> crossMarkers{markers, markers ? markers + nA : nullptr};
    crossKernel(in, sets, crossMarkers, r, scratch);
  }
};

// ---- The stream ----------------------------------------------------------------

// Where each block of a stream lives: blocks follow one another through a
// ring of `capacity` values, each on a 64-byte boundary and none across the
// ring's end. A ring sized for the blocks in flight, rather than a slot of
// the largest block for each, keeps the fresh memory small: on a job of a few
// milliseconds, faulting in a slot per block in flight cost more than the
// distances.
class BlockPlacement {
 public:
  template <class ValuesOf>
  BlockPlacement(const std::vector<RowRange>& blocks, std::size_t slots, ValuesOf&& valuesOf) {
    std::vector<std::size_t> size(blocks.size());
    std::size_t largest = 0;
    std::size_t total = 0;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      size[k] = (valuesOf(blocks[k]) + 15) / 16 * 16;
      largest = std::max(largest, size[k]);
      total += size[k];
    }
    const std::size_t typical = blocks.empty() ? 0 : (total + blocks.size() - 1) / blocks.size();
    // Room for a block of the mean size in every slot, so that the ring holds
    // back no block the slots would let start (text keeps a block while it is
    // formatted), and for two of the largest.
    capacity = std::min({total, slots * largest, std::max(2 * largest, slots * typical)});
    capacity = std::max(capacity, largest);
    // Positions on an endless tape; a block that would cross the ring's end
    // starts the next lap instead.
    start_.resize(blocks.size());
    end_.resize(blocks.size());
    std::size_t at = 0;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      if (capacity > 0 && at % capacity + size[k] > capacity) at = (at / capacity + 1) * capacity;
      start_[k] = at;
      end_[k] = at + size[k];
      at = end_[k];
    }
  }
  std::size_t offset(std::size_t k) const { return capacity == 0 ? 0 : start_[k] % capacity; }
  /// Whether block k overlaps none of the blocks head ... k - 1, which are not
  /// yet written: all of them lie within the lap before k's end.
  bool fits(std::size_t k, std::size_t head) const {
    return head >= k || start_[head] + capacity >= end_[k];
  }

  std::size_t capacity = 0;

 private:
  std::vector<std::size_t> start_;
  std::vector<std::size_t> end_;
};

// The stream's blocks on the scheduler: each computed into its place in the
// ring and prepared by the worker that computed it, then written in order by
// the calling thread.
template <class T, class Job>
void scheduleStream(const Job& job, const std::vector<RowRange>& blocks, unsigned workers,
                    const Options& options, const Stream<T>& stream, std::size_t totalValues) {
  if (blocks.empty()) return;
  const std::size_t slots = std::min(streamSlots(options, stream.slots), blocks.size());
  const BlockPlacement place(blocks, slots, [&](RowRange r) { return job.valuesOf(r); });
  if (place.capacity > PTRDIFF_MAX / sizeof(T))
    throw Error(ErrorCode::OutOfMemory, "the stream's blocks are larger than memory can address");
  const SlotMemory memory(place.capacity * sizeof(T));
  T* const slotBase = static_cast<T*>(memory.data());

  auto blockAt = [&](std::size_t k) {
    const RowRange r = blocks[k];
    StreamBlock<T> b;
    b.index = k;
    b.slot = k % slots;
    b.firstRow = r.begin;
    b.endRow = r.end;
    b.values = std::span<const T>(slotBase + place.offset(k), job.valuesOf(r));
    return b;
  };
  detail::InOrder order;
  order.inFlight = slots;
  order.mayStart = [&](std::size_t k, std::size_t head) { return place.fits(k, head); };
  order.write = [&](std::size_t k) { stream.write(blockAt(k)); };
  const std::function<std::size_t(std::size_t, T*)> piece = [&](std::size_t k, T* scratch) {
    job.compute(blocks[k], slotBase + place.offset(k), scratch);
    if (stream.prepare) stream.prepare(blockAt(k));
    return job.valuesOf(blocks[k]);
  };
  detail::runPieces<T>(blocks.size(), workers, totalValues, job.scratchValues(), options.progress,
                       options.cancel, piece, &order);
}

// Workers for a stream of `values` values (square and cross blocks compute each
// of theirs): none for work within one thread's grain, which the calling
// thread computes and writes alone; otherwise as many as the work fills.
template <class T>
unsigned workersFor(const Job<T>& in, std::size_t values, const Options& options) {
  const double seconds = static_cast<double>(values) * detail::pairSeconds(in.metric, in.nvars);
  const unsigned threads = detail::threadsForWork(seconds, options.threads);
  return threads == 1 && detail::threadsForWork(seconds, 0) == 1 ? 0 : threads;
}

template <class T>
struct PreparedInputs {
  Prepared<T> prepared;
  std::unique_ptr<T[]> storage;
  Job<T> in;
  std::vector<T> markers;
  std::size_t scratchSize = 0;

  PreparedInputs(std::span<const T> data, std::size_t nobs, std::size_t nvars, Metric metric,
                 const Options& options) {
    detail::prepareInto(data, nobs, nvars, metric, options, false, prepared, &storage);
    in = detail::inputsOf(prepared, storage ? storage.get() : data.data());
    // From here on the prepared width: weighted chebychev keeps only the
    // variables with a positive weight.
    if (detail::nanGuarded(in.metric))
      markers = detail::nanMarkers(in.a, nobs, in.nvars, threadsOf(options));
    scratchSize =
        detail::rowOf(in.metric).needsScratch() ? kernels::mahalanobisScratchSize(in.nvars) : 0;
  }
  const T* markerData() const { return markers.empty() ? nullptr : markers.data(); }
};

// Values per block: the caller's, or about a million, fewer where the metric is
// costly, so that a cancellation between blocks is answered soon.
template <class T>
std::size_t blockValuesOf(const Stream<T>& stream, const Job<T>& in) {
  if (stream.blockValues != 0) return stream.blockValues;
  return std::min(kDefaultBlockValues,
                  detail::pairsPerPiece(detail::pairSeconds(in.metric, in.nvars)));
}

template <class T>
void checkStream(const Stream<T>& stream) {
  if (!stream.write)
    throw Error(ErrorCode::BadParameter, "a stream needs a write function for its blocks");
  if (stream.slots == 1)
    throw Error(ErrorCode::BadParameter, "a stream needs at least 2 slots, not 1");
}

template <class T>
void condensedStream(std::span<const T> data, std::size_t nobs, std::size_t nvars, Metric metric,
                     const Options& options, const Stream<T>& stream) {
  checkStream(stream);
  const std::size_t total = pairCount(nobs);
  PreparedInputs<T> p(data, nobs, nvars, metric, options);
  const CondensedJob<T> job{p.in, p.markerData(), p.scratchSize};
  const std::size_t maxValues = blockValuesOf(stream, p.in);
  const unsigned workers = workersFor(p.in, total, options);
  scheduleStream(job, condensedBlocks(nobs, 0, nobs, std::max(workers, 1u), sizeof(T), maxValues),
                 workers, options, stream, total);
}

template <class T>
void squareRowsStream(std::span<const T> data, std::size_t nobs, std::size_t nvars, Metric metric,
                      const Options& options, const Stream<T>& stream) {
  checkStream(stream);
  std::size_t cells = 0;
  if (__builtin_mul_overflow(nobs, nobs, &cells) || cells > PTRDIFF_MAX / sizeof(T))
    throw Error(ErrorCode::OutOfMemory, "a square matrix of " + str(nobs) +
                                            " observations is larger than memory can address");
  PreparedInputs<T> p(data, nobs, nvars, metric, options);
  const std::size_t maxValues = blockValuesOf(stream, p.in);
  const std::size_t rows = squareBlockRows(nobs, sizeof(T), maxValues);
  const SquareJob<T> job{p.in, p.markerData(), p.scratchSize, rows};
  std::vector<RowRange> blocks;
  for (std::size_t r = 0; r < nobs; r += rows) blocks.push_back({r, std::min(nobs, r + rows)});
  scheduleStream(job, blocks, workersFor(p.in, cells, options), options, stream, cells);
}

template <class T>
void crossStream(std::span<const T> a, std::size_t nA, std::span<const T> b, std::size_t nB,
                 std::size_t nvars, Metric metric, const Options& options,
                 const Stream<T>& stream) {
  checkStream(stream);
  detail::checkShape(a.size(), nA, nvars);
  detail::checkShape(b.size(), nB, nvars);
  std::size_t cells = 0;
  if (__builtin_mul_overflow(nA, nB, &cells) || cells > PTRDIFF_MAX / sizeof(T))
    throw Error(ErrorCode::OutOfMemory, "a cross matrix of " + str(nA) + " x " + str(nB) +
                                            " is larger than memory can address");
  checkMemory(std::uint64_t{a.size() + b.size()} * sizeof(T), "the two sets stacked");
  std::vector<T> stacked(a.begin(), a.end());
  stacked.insert(stacked.end(), b.begin(), b.end());
  const std::size_t n = nA + nB;
  PreparedInputs<T> p(std::span<const T>(stacked), n, nvars, metric, options);
  if (cells == 0) return;
  const std::size_t maxValues = blockValuesOf(stream, p.in);
  std::size_t rows = kernels::rowGroupRows(sizeof(T));
  while (rows > 1 && rows * nB > maxValues) rows /= 2;
  const unsigned workers = workersFor(p.in, cells, options);
  while (rows > 1 && nA / rows < 4 * std::size_t{std::max(workers, 1u)}) rows /= 2;
  const CrossJob<T> job{p.in, p.markerData(), p.scratchSize, nA};
  std::vector<RowRange> blocks;
  for (std::size_t r = 0; r < nA; r += rows) blocks.push_back({r, std::min(nA, r + rows)});
  scheduleStream(job, blocks, workers, options, stream, cells);
}

template <class T>
void rowsInto(std::span<const T> data, std::size_t nobs, std::size_t nvars, Metric metric,
              const Options& options, std::size_t firstRow, std::size_t endRow, std::span<T> out) {
  detail::checkShape(data.size(), nobs, nvars);
  const std::size_t need = rowsPairCount(nobs, firstRow, endRow);
  if (out.size() != need)
    throw Error(ErrorCode::BadShape, "the output buffer holds " + str(out.size()) +
                                         " elements, but rows " + str(firstRow) + " to " +
                                         str(endRow) + " of " + str(nobs) + " make " + str(need) +
                                         " pairs");
  PreparedInputs<T> p(data, nobs, nvars, metric, options);
  const double seconds = static_cast<double>(need) * detail::pairSeconds(p.in.metric, p.in.nvars);
  const unsigned wanted = detail::threadsForWork(seconds, options.threads);
  const std::size_t maxValues = std::min(
      kDefaultBlockValues, detail::pairsPerPiece(detail::pairSeconds(p.in.metric, p.in.nvars)));
  const std::vector<RowRange> blocks =
      condensedBlocks(nobs, firstRow, endRow, wanted, sizeof(T), maxValues);
  if (blocks.empty()) return;  // no pairs: out may be empty, with no address to shift
  T* const shifted = shiftedBack(out.data(), nobs, firstRow);
  const std::function<std::size_t(std::size_t, T*)> piece = [&](std::size_t k, T* scratch) {
    detail::callKernel(p.in, p.markerData(), blocks[k], shifted, scratch);
    return pairsOf(nobs, blocks[k]);
  };
  detail::runPieces<T>(blocks.size(), wanted, need, p.scratchSize, options.progress, options.cancel,
                       piece);
}

}  // namespace

std::size_t rowsPairCount(std::size_t nobs, std::size_t firstRow, std::size_t endRow) {
  if (firstRow > endRow || endRow > nobs)
    throw Error(ErrorCode::BadShape, "rows " + str(firstRow) + " to " + str(endRow) +
                                         " are not a range of " + str(nobs) + " observations");
  pairCount(nobs);  // refuses a count that memory could not address
  return pairsOf(nobs, {firstRow, endRow});
}

std::size_t streamSlots(const Options& options, std::size_t slots) {
  return slots != 0 ? std::max<std::size_t>(slots, 2) : kSlotsPerThread * threadsOf(options);
}

// One definition per element type of every public call.
#define PAIRDIST_STREAMS(T)                                                                      \
  void pdistRows(std::span<const T> data, std::size_t nobs, std::size_t nvars, Metric metric,    \
                 const Options& options, std::size_t firstRow, std::size_t endRow,               \
                 std::span<T> out) {                                                             \
    rowsInto(data, nobs, nvars, metric, options, firstRow, endRow, out);                         \
  }                                                                                              \
  void pdistStream(std::span<const T> data, std::size_t nobs, std::size_t nvars, Metric metric,  \
                   const Options& options, const Stream<T>& stream) {                            \
    condensedStream(data, nobs, nvars, metric, options, stream);                                 \
  }                                                                                              \
  void squareStream(std::span<const T> data, std::size_t nobs, std::size_t nvars, Metric metric, \
                    const Options& options, const Stream<T>& stream) {                           \
    squareRowsStream(data, nobs, nvars, metric, options, stream);                                \
  }                                                                                              \
  void cdistStream(std::span<const T> a, std::size_t nA, std::span<const T> b, std::size_t nB,   \
                   std::size_t nvars, Metric metric, const Options& options,                     \
                   const Stream<T>& stream) {                                                    \
    crossStream(a, nA, b, nB, nvars, metric, options, stream);                                   \
  }

PAIRDIST_STREAMS(double)
PAIRDIST_STREAMS(float)
#undef PAIRDIST_STREAMS

}  // namespace pairdist
