// Pieces shared by the library's sources: the inputs exactly as one kernel call
// takes them, shape checks, preparation and the threaded run. Not installed.
#pragma once

#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "kernels.h"
#include "metric_table.h"
#include "pairdist/pairdist.h"

namespace pairdist::detail {

/// The metric's row of the kernels' table (whose order is Metric's, checked in metric.cpp).
inline const kernels::MetricRow& rowOf(Metric metric) {
  return kernels::kMetricTable[static_cast<std::size_t>(metric)];
}

/// One computation as the kernels take it, from preparation on, for pdist,
/// cdist, the streams, knn and radius: the (prepared) rows of a against those of
/// b, the metric whose row's kernels run (computedMetric), its parameter and
/// the Minkowski exponent. A one-set job has b == a and nB == nA. Pointers into
/// storage owned by the caller (PreparedJob, or the caller's own data).
template <class T>
struct Job {
  const T* a = nullptr;
  std::size_t nA = 0;
  const T* b = nullptr;
  std::size_t nB = 0;
  std::size_t nvars = 0;
  Metric metric = Metric::Euclidean;
  const T* parameter = nullptr;  // seuclidean weights or mahalanobis factor; weights or
                                 // null for the metrics that take them; log(base) or null
  T exponent = 2;
  // Unweighted boolean metrics on one set: kernels::packBooleans of its
  // observations, or null (callKernel then packs them for its call).
  const std::uint64_t* bits = nullptr;
};

/// A value as a message shows it: the shortest text that reads back to it.
inline std::string numberText(double v) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, v);
  return std::string(text, result.ptr);
}

/// Allocations below this many bytes are not checked against the budget.
inline constexpr std::uint64_t kUncheckedBytes = std::uint64_t{64} << 20;

/// A zero-filled vector of count elements; Error with ErrorCode::OutOfMemory
/// naming `what` when it cannot be addressed or allocated.
template <class T>
std::vector<T> allocate(std::size_t count, const char* what) {
  const std::string head =
      std::string("the ") + what + " of " + std::to_string(count) + " elements";
  if (count > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T))
    throw Error(ErrorCode::OutOfMemory, head + " is larger than memory can address");
  checkMemory(std::uint64_t{count} * sizeof(T), head);
  try {
    return std::vector<T>(count);
  } catch (const std::bad_alloc&) {
    const std::size_t bytes = count * sizeof(T);
    throw Error(ErrorCode::OutOfMemory,
                head + " needs " + std::to_string(bytes) + " bytes (" +
                    std::to_string(static_cast<double>(bytes) / double(1 << 30)) +
                    " GiB), more memory than is available");
  }
}

/// nobs * nvars, refusing a product that overflows or differs from `size`.
std::size_t checkShape(std::size_t size, std::size_t nobs, std::size_t nvars);

/// Validates and prepares. With copyPlain false, metrics that use the data as
/// they are leave prepared.data empty (the caller keeps pointing at its own).
/// With unset, prepared observations go into a fresh *unset instead of
/// prepared.data, saving the vector's zero-fill; prepared.data stays empty.
template <class T>
void prepareInto(std::span<const T> data, std::size_t nobs, std::size_t nvars, Metric metric,
                 const Options& options, bool copyPlain, Prepared<T>& prepared,
                 std::unique_ptr<T[]>* unset = nullptr);

/// True when the metric's kernel reads the data unchanged (without weights).
inline bool usesDataAsIs(Metric metric) { return rowOf(metric).prep == kernels::Prep::AsIs; }
/// True for the metrics that accept Options::weights.
inline bool takesWeights(Metric metric) { return rowOf(metric).takesWeights(); }

/// The metric whose kernel computes `metric` with these options: minkowski at
/// its row's special exponents is cityblock, euclidean or chebychev.
Metric computedMetric(Metric metric, const Options& options);

// ---- The scheduler's figures -------------------------------------------------
// A job's work is estimated from its metric row's cost per update, so that a
// small call stays on the caller's thread and no piece of a large one holds a
// thread long after a cancellation.

/// Estimated seconds one pair of the metric takes on one core.
double pairSeconds(Metric metric, std::size_t nvars);
/// Threads worth using for `seconds` of work: each woken thread should get
/// kThreadGrainSeconds of it; between 1 and `requested` (0: every core).
unsigned threadsForWork(double seconds, unsigned requested);
/// Pieces `seconds` of work must be cut into so that none takes longer than
/// kPieceSeconds on one core.
std::size_t piecesForWork(double seconds);
/// Pairs one piece may hold at most, at pairSeconds each (at least 1).
std::size_t pairsPerPiece(double pairSeconds);
/// Pieces a run on `threads` threads is cut into: enough to balance them and,
/// with a progress callback, to report often; at least minPieces (the cost
/// bound), at most 2^20.
std::size_t piecesWanted(unsigned threads, bool reportsProgress, std::size_t minPieces);

/// Whether the metric's parameter is estimated from the data under these
/// options (seuclidean without scales, mahalanobis without either matrix).
bool estimatesParameter(Metric metric, const Options& options);

/// dice ... yule.
inline bool isBoolean(Metric metric) { return rowOf(metric).isBoolean(); }
/// kernels::packBooleans of nobs observations, on up to `wanted` threads.
template <class T>
std::vector<std::uint64_t> packedBooleans(const T* x, std::size_t nobs, std::size_t nvars,
                                          unsigned wanted);

/// The one-set job of prepared inputs: prepared.data, or plainData when the
/// metric reads the caller's data as they are.
template <class T>
Job<T> inputsOf(const Prepared<T>& p, const T* plainData) {
  Job<T> in;
  in.a = in.b = p.data.empty() ? plainData : p.data.data();
  in.nA = in.nB = p.nobs;
  in.nvars = p.nvars;
  in.metric = p.metric;
  in.parameter = p.parameter.empty() ? nullptr : p.parameter.data();
  in.exponent = p.exponent;
  return in;
}

/// The NaN markers of the guarded metrics' observations (empty for the others).
template <class T>
std::vector<T> nanMarkers(const Job<T>& in, unsigned threads);
/// The range kernel of in.metric: rows' pairs at their condensed offset in out;
/// scratch holds kernels::mahalanobisScratchSize(nvars) elements for mahalanobis.
template <class T>
void callKernel(const Job<T>& in, const T* markers, kernels::RowRange rows, T* out, T* scratch);

/// Every pair of `in` into out (pairCount(nobs) elements), on `threads` threads
/// (0: all cores), reporting progress and stopping with ErrorCode::Cancelled
/// once *cancel holds true. Sizes are the caller's to check.
template <class T>
void run(const Job<T>& in, T* out, unsigned threads, const ProgressCallback& progress,
         const std::atomic<bool>* cancel = nullptr);

/// run, with rows of more than 2 * maxPairsPerPiece pairs cut into runs of
/// their columns (0: the bound the metric's cost gives).
template <class T>
void runCut(const Job<T>& in, T* out, unsigned threads, const ProgressCallback& progress,
            const std::atomic<bool>* cancel, std::size_t maxPairsPerPiece);

/// Whether the metric's kernels take NaN markers.
inline bool nanGuarded(Metric metric) { return rowOf(metric).nanGuarded(); }

/// The NaN markers of nobs observations (kernels::fillNaNMarkers), filled on
/// up to `wanted` threads.
template <class T>
std::vector<T> nanMarkers(const T* x, std::size_t nobs, std::size_t nvars, unsigned wanted);

/// The in-order hand-off of finished pieces (the streams): piece k is handed
/// to write(k) on the calling thread after pieces 0 ... k - 1, while the
/// workers compute later ones. At most `inFlight` pieces are computed and not
/// yet written (k's slot, k % inFlight, is free once piece k - inFlight is
/// written), and piece k starts only when mayStart(k, head) (null: always)
/// says that the memory it is computed into holds none of the pieces head ...
/// k - 1 still to be written.
struct InOrder {
  std::size_t inFlight = 2;
  std::function<bool(std::size_t k, std::size_t head)> mayStart;
  std::function<void(std::size_t k)> write;
};

/// The scheduler: pieces 0 ... pieceCount-1 taken in order by up to `threads`
/// threads: piece(k, scratch) computes piece k and returns its pair (or value)
/// count, with scratchSize elements of T of its thread's own. Stops with
/// ErrorCode::Cancelled once *cancel holds true, checked before each piece,
/// and rethrows the first exception of a piece, of the callback or of a write
/// after every thread stopped. Without `order`, progress counts the pairs of
/// finished pieces. With it, `threads` workers compute (0: the calling thread
/// alone) and the calling thread writes; progress counts written values, and
/// no piece is written after a failure.
template <class T>
void runPieces(std::size_t pieceCount, unsigned threads, std::size_t total, std::size_t scratchSize,
               const ProgressCallback& progress, const std::atomic<bool>* cancel,
               const std::function<std::size_t(std::size_t, T*)>& piece,
               const InOrder* order = nullptr);

/// A job with the storage its pointers may point into.
template <class T>
struct PreparedJob {
  Job<T> in;
  Prepared<T> pa, pb, param;
  std::unique_ptr<T[]> preparedA, preparedB;
};

/// Validates the options and prepares two sets as cdist does (each set on its
/// own for per-observation metrics; estimated parameters from both stacked).
/// The sizes are the caller's to check.
template <class T>
void prepareCross(std::span<const T> a, std::size_t nA, std::span<const T> b, std::size_t nB,
                  std::size_t nvars, Metric metric, const Options& options,
                  PreparedJob<T>& prepared);

/// Pairs (i, j), i0 <= i < i1 of a and j0 <= j < j1 of b, through the cross
/// kernels into out[(i - i0) * rowStride + (j - j0)]. Markers (for the
/// NaN-guarded metrics) cover all of a and of b; scratch as runPieces gives it.
template <class T>
void crossBlock(const Job<T>& in, const T* markersA, const T* markersB, std::size_t i0,
                std::size_t i1, std::size_t j0, std::size_t j1, T* out, std::size_t rowStride,
                T* scratch);

/// checkShape of two sets, the message naming which one is wrong.
template <class T>
inline void checkSets(std::span<const T> a, std::size_t nA, std::span<const T> b, std::size_t nB,
                      std::size_t nvars) {
  try {
    checkShape(a.size(), nA, nvars);
  } catch (const Error& e) {
    throw Error(e.code(), std::string("the first set: ") + e.what());
  }
  try {
    checkShape(b.size(), nB, nvars);
  } catch (const Error& e) {
    throw Error(e.code(), std::string("the second set: ") + e.what());
  }
}

// The computations behind the public forms, on C-order data; each checks its
// sizes and options before it writes anything.
template <class T>
std::vector<T> pdistVector(std::span<const T> data, std::size_t nobs, std::size_t nvars,
                           Metric metric, const Options& options);
template <class T>
void pdistBuffer(std::span<const T> data, std::size_t nobs, std::size_t nvars, Metric metric,
                 const Options& options, std::span<T> out);
template <class T>
std::vector<T> cdistVector(std::span<const T> a, std::size_t nA, std::span<const T> b,
                           std::size_t nB, std::size_t nvars, Metric metric,
                           const Options& options);
template <class T>
void cdistBuffer(std::span<const T> a, std::size_t nA, std::span<const T> b, std::size_t nB,
                 std::size_t nvars, Metric metric, const Options& options, std::span<T> out,
                 std::size_t rowStride);
template <class T>
Neighbours<T> knnOne(std::span<const T> x, std::size_t nobs, std::size_t nvars, std::size_t k,
                     Metric metric, const Options& options);
template <class T>
Neighbours<T> knnTwo(std::span<const T> a, std::size_t nA, std::span<const T> b, std::size_t nB,
                     std::size_t nvars, std::size_t k, Metric metric, const Options& options);
template <class T>
RadiusPairs<T> radiusOne(std::span<const T> x, std::size_t nobs, std::size_t nvars, double r,
                         Metric metric, const Options& options);
template <class T>
RadiusPairs<T> radiusTwo(std::span<const T> a, std::size_t nA, std::span<const T> b, std::size_t nB,
                         std::size_t nvars, double r, Metric metric, const Options& options);

}  // namespace pairdist::detail
