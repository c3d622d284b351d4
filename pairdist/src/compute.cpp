// The threaded run: rows cut into pieces of about equal pair counts, taken by
// worker threads from a shared counter and handed to the range kernels (the
// loop over pieces, with progress and cancellation, is shared with cdist). A
// pair's bits come from the same kernel code whatever the split or thread count.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "internal.h"
#include "isa.h"
#include "kernels.h"
#include "parallel.h"
#include "worker_pool.h"

namespace pairdist::detail {
namespace {

// Waking a kept helper costs a few microseconds; a thread is worth it when it
// gets at least this much work.
constexpr double kThreadGrainSeconds = 100e-6;
// A cancellation waits for the pieces under way: each is cut to take about
// this long on one core (estimated; 2-3 times that on a slow core).
constexpr double kPieceSeconds = 8e-3;
// A pair's own cost beside its coordinates: the store, a root or a quotient.
constexpr double kPairNanoseconds = 2;

// Elements each thread filling NaN markers should get: the scan takes about
// half a nanosecond per element, waking a kept helper thread a few microseconds.
constexpr std::size_t kMarkerElementsPerThread = std::size_t{1} << 15;

// Consecutive row ranges covering 0 ... nobs - 1, each with about total/count
// pairs; rows longer than a share make fewer, larger pieces. Boundaries fall
// on multiples of `group` rows (the vector walk's row group, halved while
// that leaves fewer than two groups per thread), so that no piece but the
// last ends in a partly filled group of lanes.
// Without a progress callback only balance and minPieces (the cost bound on a
// piece) matter: short pieces would cost the vector kernels their panel reuse
// (bench/, library cases). One thread runs one piece unless the cost asks more.
std::vector<kernels::RowRange> planPieces(std::size_t nobs, std::size_t total, unsigned threads,
                                          bool reportsProgress, std::size_t group,
                                          std::size_t minPieces) {
  const std::size_t want = piecesWanted(threads, reportsProgress, minPieces);
  const std::size_t count = std::min(nobs - 1, want);
  while (group > 1 && nobs / group < 2 * std::size_t{threads}) group /= 2;
  // Costly metrics (a pow per coordinate) gain nothing from whole lane groups
  // and need short pieces: groups give way to the piece count.
  while (group > 1 && nobs / group < std::min(nobs - 1, minPieces)) group /= 2;
  std::vector<kernels::RowRange> pieces;
  pieces.reserve(count);
  std::size_t begin = 0;
  for (std::size_t c = 1; c <= count; ++c) {
    std::size_t end = nobs;
    if (c < count) {
      // total * c / count without overflow: total = q * count + r.
      const std::size_t target = total / count * c + total % count * c / count;
      std::size_t lo = begin;
      std::size_t hi = nobs;
      while (lo < hi) {  // first row whose condensed offset reaches the target
        const std::size_t mid = lo + (hi - lo) / 2;
        if (kernels::condensedOffset(nobs, mid) < target)
          lo = mid + 1;
        else
          hi = mid;
      }
      end = std::min(nobs, (lo + group / 2) / group * group);
    }
    if (end > begin) {
      pieces.push_back({begin, end});
      begin = end;
    }
  }
  return pieces;
}

// A piece of the pdist run: whole rows through the range kernels (j1 == 0),
// or columns j0 ... j1 - 1 of one row.
struct RowPiece {
  kernels::RowRange rows;
  std::size_t j0 = 0;
  std::size_t j1 = 0;
};

// Single rows holding more than twice maxPairs pairs (a costly metric on many
// observations) cut into runs of their columns, so that no piece holds a
// thread long.
std::vector<RowPiece> splitLongRows(const std::vector<kernels::RowRange>& ranges, std::size_t nobs,
                                    std::size_t maxPairs) {
  std::vector<RowPiece> pieces;
  pieces.reserve(ranges.size());
  for (const kernels::RowRange& r : ranges) {
    const std::size_t pairs = nobs - r.begin - 1;
    if (r.end - r.begin != 1 || pairs <= 2 * maxPairs) {
      pieces.push_back({r});
      continue;
    }
    const std::size_t runs = (pairs + maxPairs - 1) / maxPairs;
    for (std::size_t c = 0; c < runs; ++c)
      pieces.push_back({r, r.begin + 1 + pairs * c / runs, r.begin + 1 + pairs * (c + 1) / runs});
  }
  return pieces;
}

std::exception_ptr cancelled() {
  return std::make_exception_ptr(Error(ErrorCode::Cancelled, "the computation was cancelled"));
}

}  // namespace

// Enough pieces to keep threads balanced when pieces differ in cost (row i of
// pdist has nobs - 1 - i pairs) and to report progress about every 0.4 % of
// the pairs.
constexpr std::size_t kPiecesPerThread = 16;
constexpr std::size_t kMinPieces = 256;
constexpr std::size_t kMaxPieces = std::size_t{1} << 20;

std::size_t piecesWanted(unsigned threads, bool reportsProgress, std::size_t minPieces) {
  return std::min(kMaxPieces,
                  std::max({reportsProgress ? kMinPieces : std::size_t{1},
                            threads > 1 ? std::size_t{threads} * kPiecesPerThread : 1, minPieces}));
}

double pairSeconds(Metric metric, std::size_t nvars) {
  const kernels::MetricRow& row = rowOf(metric);
  const double vars = static_cast<double>(nvars);
  const double updates = row.param == kernels::Param::Covariance ? vars * vars : vars;
  return (kPairNanoseconds + updates * row.updateNanoseconds) * 1e-9;
}

unsigned threadsForWork(double seconds, unsigned requested) {
  const double useful = std::floor(seconds / kThreadGrainSeconds);
  if (!(useful >= 2)) return 1;  // without asking the kernel for the cores: a small call's cost
  const unsigned wanted = requested == 0 ? availableCores() : requested;
  return useful >= wanted ? wanted : static_cast<unsigned>(useful);
}

std::size_t piecesForWork(double seconds) {
  const double pieces = std::ceil(seconds / kPieceSeconds);
  return pieces >= 1 ? (pieces < 1e18 ? static_cast<std::size_t>(pieces) : std::size_t{1} << 60)
                     : 1;
}

std::size_t pairsPerPiece(double pairSeconds) {
  const double pairs = std::floor(kPieceSeconds / pairSeconds);
  return pairs >= 1 ? (pairs < 1e18 ? static_cast<std::size_t>(pairs) : std::size_t{1} << 60) : 1;
}

// Unweighted boolean metrics count on observations packed 64 variables to a
// word, once for every piece; like the markers, on threads for large data.
template <class T>
std::vector<std::uint64_t> packedBooleans(const T* x, std::size_t nobs, std::size_t nvars,
                                          unsigned wanted) {
  const std::size_t words = kernels::booleanWords(nvars);
  std::vector<std::uint64_t> bits(nobs * words);
  const unsigned threads = threadsFor(nobs * nvars, kMarkerElementsPerThread, wanted);
  parallelFor(nobs, threads, [&](std::size_t begin, std::size_t end) {
    kernels::packBooleans(x + begin * nvars, end - begin, nvars, bits.data() + begin * words);
  });
  return bits;
}

// The library's rule for a pair of two observations without a nonzero coordinate
// (none of positive weight), where the kernel's value is a 0/0: such a pair is a
// NaN whose observations hold no NaN (markers 0), which no other pair of the
// metrics with this rule gives. Rows' pairs are at their condensed offsets.
template <class T>
void zeroEmptyPairs(std::size_t nobs, const T* markers, kernels::RowRange rows, T* out) {
  for (std::size_t i = rows.begin; i < rows.end; ++i) {
    if (markers[i] != 0) continue;
    T* pairs = out + kernels::condensedOffset(nobs, i);  // pairs[j - i - 1] is (i, j)
    for (std::size_t j = i + 1; j < nobs; ++j)
      if (std::isnan(pairs[j - i - 1]) && markers[j] == 0) pairs[j - i - 1] = T{0};
  }
}

// The metric's row of the table picks the kernel: its weighted form when
// in.parameter holds weights.
template <class T>
void callKernel(const Job<T>& in, const T* markers, kernels::RowRange rows, T* out, T* scratch) {
  const kernels::MetricRow& row = rowOf(in.metric);
  kernels::RowsCall<T> call{in.a,    in.nA,   in.nvars, in.parameter, in.exponent,
                            markers, in.bits, scratch,  rows,         out};
  std::vector<std::uint64_t> bits;
  if (row.isBoolean() && in.parameter == nullptr && in.bits == nullptr) {
    // Callers without packed observations (row blocks) pack them here.
    bits = packedBooleans(in.a, in.nA, in.nvars, 1);
    call.bits = bits.data();
  }
  kernels::formsOf<T>(row).runRows(call);
  if (row.empty == kernels::Empty::Zero) zeroEmptyPairs(in.nA, markers, rows, out);
}

template <class T>
std::vector<T> nanMarkers(const T* x, std::size_t nobs, std::size_t nvars, unsigned wanted) {
  // Each observation's marker reads only that observation, so blocks of them
  // can be filled on threads, each given enough of them to pay for waking it.
  std::vector<T> markers(nobs, T{0});
  const unsigned threads = threadsFor(nobs * nvars, kMarkerElementsPerThread, wanted);
  parallelFor(nobs, threads, [&](std::size_t begin, std::size_t end) {
    kernels::fillNaNMarkers(x + begin * nvars, end - begin, nvars, markers.data() + begin);
  });
  return markers;
}

template <class T>
std::vector<T> nanMarkers(const Job<T>& in, unsigned threads) {
  if (!nanGuarded(in.metric)) return {};
  return nanMarkers(in.a, in.nA, in.nvars, threads);
}

// Pieces taken from a shared counter, each thread with its own scratch;
// progress counts the pairs of finished pieces.
template <class T>
void runUnordered(std::size_t pieceCount, unsigned threads, std::size_t total,
                  std::size_t scratchSize, const ProgressCallback& progress,
                  const std::atomic<bool>* cancel,
                  const std::function<std::size_t(std::size_t, T*)>& piece) {
  if (pieceCount == 0) return;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<bool> stop{false};
  std::mutex reportMutex;  // serialises the callback and guards what follows
  std::size_t reported = 0;
  std::exception_ptr failure;

  auto work = [&] {
    try {
      std::vector<T> scratch(scratchSize);  // one per thread: the kernel writes it
      while (!stop.load(std::memory_order_relaxed)) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
          const std::lock_guard<std::mutex> lock(reportMutex);
          if (!failure) failure = cancelled();
          stop = true;
          return;
        }
        const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
        if (k >= pieceCount) return;
        const std::size_t pairs = piece(k, scratch.data());
        if (!progress) continue;
        const std::size_t now = done.fetch_add(pairs, std::memory_order_relaxed) + pairs;
        const std::lock_guard<std::mutex> lock(reportMutex);
        // A thread that finished earlier may arrive later; skipping its smaller
        // count keeps the reports increasing. Exactly one thread sees total.
        // After a callback threw, none is called again: the failure and the
        // stop are recorded before the lock is released.
        if (stop.load(std::memory_order_relaxed)) return;
        if (now > reported) {
          reported = now;
          try {
            progress(now, total);
          } catch (...) {
            if (!failure) failure = std::current_exception();
            stop = true;
            return;
          }
        }
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(reportMutex);
      if (!failure) failure = std::current_exception();
      stop = true;
    }
  };

  // Fewer threads than asked when there are fewer pieces: the same pieces,
  // the same bits.
  const unsigned threadCount = static_cast<unsigned>(std::min<std::size_t>(threads, pieceCount));
  auto onThread = [&](unsigned) { work(); };
  runOnThreads(threadCount, onThread);
  if (failure) std::rethrow_exception(failure);
}

// Pieces computed by `threads` workers (none: the calling thread computes
// every piece itself) and written in order by the calling thread, so that
// writing overlaps computing even with one worker (whole-job bench: at
// (2000, 32) the write into the page cache takes as long as the distances).
// The calling thread computes a piece itself only while no worker runs:
// before they start, or when none could be started. Progress counts the
// values of written pieces.
template <class T>
void runOrdered(std::size_t pieceCount, unsigned threads, std::size_t total,
                std::size_t scratchSize, const ProgressCallback& progress,
                const std::atomic<bool>* cancel,
                const std::function<std::size_t(std::size_t, T*)>& piece, const InOrder& order) {
  if (pieceCount == 0) return;
  const std::size_t slots = std::clamp<std::size_t>(order.inFlight, 1, pieceCount);
  std::vector<std::size_t> values(slots, 0);  // a slot's piece's count once computed
  std::vector<bool> ready(slots, false);
  std::mutex mutex;  // guards everything below and the claims
  // Each waiter has its own condition, woken one at a time: with every wake
  // of all, a dozen threads contend for the lock at each piece.
  std::condition_variable forWriter;   // a piece ready, a worker gone, or a stop
  std::condition_variable forWorkers;  // a slot freed, no piece left, or a stop
  std::size_t next = 0;                // next piece to compute
  std::size_t head = 0;                // next piece to write
  unsigned computing = 0;              // worker threads in their loop
  bool stop = false;
  std::size_t written = 0;
  std::exception_ptr failure;

  auto fail = [&](std::exception_ptr e) {  // with the mutex held
    if (!failure) failure = e;
    stop = true;
    forWriter.notify_all();
    forWorkers.notify_all();
  };
  // Piece k's slot was last used by piece k - slots, which must be written,
  // and the caller's memory for it must hold no piece still to be written.
  auto claimable = [&] {
    return next < pieceCount && next < head + slots &&
           (!order.mayStart || order.mayStart(next, head));
  };
  // With the lock held: claims the next piece, computes it without the lock,
  // and marks it ready.
  auto computeNext = [&](std::unique_lock<std::mutex>& lock, std::vector<T>& scratch) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      fail(cancelled());
      return;
    }
    const std::size_t k = next++;
    if (next == pieceCount) forWorkers.notify_all();  // the waiting ones can leave
    lock.unlock();
    const std::size_t count = piece(k, scratch.data());
    lock.lock();
    values[k % slots] = count;
    ready[k % slots] = true;
    if (k == head) forWriter.notify_one();
  };
  auto worker = [&](std::unique_lock<std::mutex>& lock) {
    std::vector<T> scratch(scratchSize);
    for (;;) {
      forWorkers.wait(lock, [&] { return stop || next >= pieceCount || claimable(); });
      if (stop || next >= pieceCount) return;
      computeNext(lock, scratch);
    }
  };
  auto writer = [&](std::unique_lock<std::mutex>& lock) {
    std::vector<T> scratch;  // allocated when the writer first computes
    while (head < pieceCount) {
      forWriter.wait(
          lock, [&] { return stop || ready[head % slots] || (computing == 0 && claimable()); });
      if (stop) return;
      if (!ready[head % slots]) {
        if (scratch.size() < scratchSize) scratch.resize(scratchSize);
        computeNext(lock, scratch);
        continue;
      }
      const std::size_t count = values[head % slots];
      lock.unlock();
      order.write(head);
      written += count;
      if (progress) progress(written, total);
      lock.lock();
      ready[head % slots] = false;
      ++head;
      forWorkers.notify_one();
    }
  };
  auto work = [&](unsigned index) {
    std::unique_lock<std::mutex> lock(mutex);
    if (index > 0) ++computing;
    try {
      if (index == 0)
        writer(lock);
      else
        worker(lock);
    } catch (...) {
      if (!lock.owns_lock()) lock.lock();
      fail(std::current_exception());
    }
    if (index > 0) {
      --computing;
      forWriter.notify_one();
    }
  };
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(threads, pieceCount));
  runOnThreads(workers + 1, work);
  if (failure) std::rethrow_exception(failure);
}

template <class T>
void runPieces(std::size_t pieceCount, unsigned threads, std::size_t total, std::size_t scratchSize,
               const ProgressCallback& progress, const std::atomic<bool>* cancel,
               const std::function<std::size_t(std::size_t, T*)>& piece, const InOrder* order) {
  if (order != nullptr)
    runOrdered<T>(pieceCount, threads, total, scratchSize, progress, cancel, piece, *order);
  else
    runUnordered<T>(pieceCount, threads, total, scratchSize, progress, cancel, piece);
}

template <class T>
void run(const Job<T>& in, T* out, unsigned threads, const ProgressCallback& progress,
         const std::atomic<bool>* cancel) {
  runCut(in, out, threads, progress, cancel, 0);
}

template <class T>
void runCut(const Job<T>& in, T* out, unsigned threads, const ProgressCallback& progress,
            const std::atomic<bool>* cancel, std::size_t maxPairsPerPiece) {
  const std::size_t total = kernels::pairCount(in.nA);
  if (total == 0) return;

  const double work = static_cast<double>(total) * pairSeconds(in.metric, in.nvars);
  const unsigned wanted = threadsForWork(work, threads);
  std::vector<T> markers;
  if (nanGuarded(in.metric)) markers = nanMarkers(in.a, in.nA, in.nvars, wanted);
  std::vector<std::uint64_t> bits;
  Job<T> packed = in;
  if (isBoolean(in.metric) && in.parameter == nullptr) {
    bits = packedBooleans(in.a, in.nA, in.nvars, wanted);
    packed.bits = bits.data();
  }
  const std::size_t maxPairs =
      maxPairsPerPiece != 0 ? maxPairsPerPiece : pairsPerPiece(pairSeconds(in.metric, in.nvars));
  const std::vector<RowPiece> pieces =
      splitLongRows(planPieces(in.nA, total, wanted, static_cast<bool>(progress),
                               kernels::rowGroupRows(sizeof(T)), (total + maxPairs - 1) / maxPairs),
                    in.nA, maxPairs);
  const std::size_t scratchSize =
      rowOf(in.metric).needsScratch() ? kernels::mahalanobisScratchSize(in.nvars) : 0;
  // A long row's columns go through the cross kernels, one row of the job's set
  // against a run of the later ones: the same pairs, with the same bits.
  runPieces<T>(pieces.size(), wanted, total, scratchSize, progress, cancel,
               [&](std::size_t k, T* scratch) {
                 const RowPiece& piece = pieces[k];
                 if (piece.j1 == 0) {
                   callKernel(packed, markers.data(), piece.rows, out, scratch);
                   return kernels::condensedOffset(in.nA, piece.rows.end) -
                          kernels::condensedOffset(in.nA, piece.rows.begin);
                 }
                 const std::size_t i = piece.rows.begin;
                 const T* m = markers.empty() ? nullptr : markers.data();
                 crossBlock(in, m, m, i, i + 1, piece.j0, piece.j1,
                            out + kernels::condensedOffset(in.nA, i) + (piece.j0 - i - 1),
                            piece.j1 - piece.j0, scratch);
                 return piece.j1 - piece.j0;
               });
}

#define PAIRDIST_SCHEDULER(T)                                                            \
  template void run(const Job<T>&, T*, unsigned, const ProgressCallback&,                \
                    const std::atomic<bool>*);                                           \
  template void runCut(const Job<T>&, T*, unsigned, const ProgressCallback&,             \
                       const std::atomic<bool>*, std::size_t);                           \
  template void callKernel(const Job<T>&, const T*, kernels::RowRange, T*, T*);          \
  template std::vector<T> nanMarkers(const Job<T>&, unsigned);                           \
  template std::vector<T> nanMarkers(const T*, std::size_t, std::size_t, unsigned);      \
  template std::vector<std::uint64_t> packedBooleans(const T*, std::size_t, std::size_t, \
                                                     unsigned);                          \
  template void runPieces(std::size_t, unsigned, std::size_t, std::size_t,               \
                          const ProgressCallback&, const std::atomic<bool>*,             \
                          const std::function<std::size_t(std::size_t, T*)>&, const InOrder*);
PAIRDIST_SCHEDULER(double)
PAIRDIST_SCHEDULER(float)
#undef PAIRDIST_SCHEDULER

}  // namespace pairdist::detail
