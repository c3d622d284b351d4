// cdist: rows of one set against rows of another. Validates every size before
// anything is written, prepares each set (per-observation metrics) or both
// stacked (estimated scales and covariance), and runs rectangular pieces of
// rows of a (and columns of b when a is short) through the cross kernels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal.h"
#include "isa.h"
#include "kernels.h"

namespace pairdist {
namespace {

// Pieces as many as the pdist run wants (detail::piecesWanted). Rows of a come
// first; where they give fewer pieces than that, the second observations are
// split too, never below kMinColumns each, so that a packed panel of first
// observations still meets many of them.
constexpr std::size_t kMinColumns = 64;

std::string str(std::size_t n) { return std::to_string(n); }

struct CrossPiece {
  kernels::RowRange rows;  // of a
  std::size_t j0, j1;      // of b
};

// Rows of a cut on multiples of the vector walk's row group, columns of b cut
// evenly. Where both sets are long enough for b's rows to take the kernels'
// lanes, a piece packs its columns of b once and meets them with each of its
// rows of a: columns are then cut first (at least two groups wide each) and
// rows only to make up the count, so the packing stays a small share.
// Otherwise a's rows are packed, and rows are cut first (the group halved
// while that leaves fewer than two per thread).
std::vector<CrossPiece> planCrossPieces(std::size_t nA, std::size_t nB, unsigned threads,
                                        bool reportsProgress, std::size_t group,
                                        std::size_t minPieces) {
  const std::size_t want = detail::piecesWanted(threads, reportsProgress, minPieces);
  // Costly metrics need more, shorter pieces than whole lane groups allow.
  while (group > 1 &&
         (nA + group - 1) / group * std::max<std::size_t>(1, nB / (2 * group)) < minPieces)
    group /= 2;
  const bool tall = nA >= group && nB >= 2 * group;
  if (!tall)
    while (group > 1 && nA / group < 2 * std::size_t{threads}) group /= 2;
  const std::size_t groups = (nA + group - 1) / group;
  std::size_t rowPieces = 0;
  std::size_t colPieces = 1;
  if (tall) {
    colPieces = std::min(want, nB / (2 * group));
    rowPieces = std::min(groups, (want + colPieces - 1) / colPieces);
  } else {
    rowPieces = std::min(want, groups);
    // Columns below kMinColumns only where the cost bound asks for them.
    const std::size_t minColumns = minPieces > rowPieces * (nB / kMinColumns) ? 1 : kMinColumns;
    if (rowPieces > 0)
      colPieces =
          std::min((want + rowPieces - 1) / rowPieces, std::max<std::size_t>(1, nB / minColumns));
  }
  // Tall pieces' columns on multiples of the group too: a partial lane group
  // costs as much as a whole one.
  const std::size_t colGroups = (nB + group - 1) / group;
  const auto columnCut = [&](std::size_t c) {
    return c == colPieces ? nB
           : tall         ? std::min(nB, colGroups * c / colPieces * group)
                          : nB * c / colPieces;
  };
  std::vector<CrossPiece> pieces;
  pieces.reserve(rowPieces * colPieces);
  for (std::size_t r = 0; r < rowPieces; ++r) {
    const std::size_t begin = std::min(nA, groups * r / rowPieces * group);
    const std::size_t end =
        r + 1 == rowPieces ? nA : std::min(nA, groups * (r + 1) / rowPieces * group);
    if (end <= begin) continue;
    for (std::size_t c = 0; c < colPieces; ++c)
      pieces.push_back({{begin, end}, columnCut(c), columnCut(c + 1)});
  }
  return pieces;
}

}  // namespace

namespace detail {

// The library's rule for two observations without a nonzero coordinate, as in
// callKernel: a NaN pair of observations without NaN (markers 0) becomes 0.
template <class T>
void zeroEmptyPairs(const kernels::CrossSets<T>& sets, kernels::CrossMarkers<T> markers,
                    kernels::RowRange rows) {
  for (std::size_t i = rows.begin; i < rows.end; ++i) {
    if (markers.a[i] != 0) continue;
    T* out = sets.out + i * sets.rowStride;
    for (std::size_t j = 0; j < sets.nB; ++j)
      if (std::isnan(out[j]) && markers.b[j] == 0) out[j] = T{0};
  }
}

// The metric's row of the table picks the kernel, as in callKernel; bitsA and
// bitsB are the packed sets of the unweighted boolean metrics.
template <class T>
void callCrossKernel(const Job<T>& in, const T* markersA, const T* markersB,
                     const std::uint64_t* bitsA, const std::uint64_t* bitsB,
                     const CrossPiece& piece, T* out, std::size_t rowStride, T* scratch) {
  const kernels::CrossSets<T> sets{
      in.a,           in.nA,    in.b + piece.j0 * in.nvars, piece.j1 - piece.j0, in.nvars,
      out + piece.j0, rowStride};
  const kernels::CrossMarkers<T> markers{markersA, markersB + (markersB ? piece.j0 : 0)};
  const std::uint64_t* bitsFromJ0 =
      bitsB != nullptr ? bitsB + piece.j0 * kernels::booleanWords(in.nvars) : nullptr;
  const kernels::CrossCall<T> call{sets,  in.parameter, in.exponent, markers,
                                   bitsA, bitsFromJ0,   scratch,     piece.rows};
  const kernels::MetricRow& row = detail::rowOf(in.metric);
  kernels::formsOf<T>(row).runCross(call);
  if (row.empty == kernels::Empty::Zero) zeroEmptyPairs(sets, markers, piece.rows);
}

template <class T>
void prepareCross(std::span<const T> a, std::size_t nA, std::span<const T> b, std::size_t nB,
                  std::size_t nvars, Metric metric, const Options& options,
                  PreparedJob<T>& prepared) {
  Job<T>& in = prepared.in;
  in.a = a.data();
  in.nA = nA;
  in.b = b.data();
  in.nB = nB;
  in.nvars = nvars;
  metric = computedMetric(metric, options);
  in.metric = metric;
  const kernels::MetricRow& row = rowOf(metric);
  if (row.weights == kernels::Weights::KeptVariables && !options.weights.empty()) {
    // Each set keeps the variables with positive weight.
    prepareInto(a, nA, nvars, metric, options, false, prepared.pa);
    prepareInto(b, nB, nvars, metric, options, false, prepared.pb);
    in.a = prepared.pa.data.data();
    in.b = prepared.pb.data.data();
    in.nvars = prepared.pa.nvars;
  } else if (row.prep != kernels::Prep::AsIs) {
    // Per observation: each set on its own.
    prepareInto(a, nA, nvars, metric, options, false, prepared.pa, &prepared.preparedA);
    prepareInto(b, nB, nvars, metric, options, false, prepared.pb, &prepared.preparedB);
    in.a = prepared.preparedA.get();
    in.b = prepared.preparedB.get();
    // jensenshannon's base
    in.parameter = prepared.pa.parameter.empty() ? nullptr : prepared.pa.parameter.data();
  } else {
    // The parameter: from a and b stacked where it is estimated and there are
    // pairs to use it; otherwise a caller's scale, covariance or exponent is
    // checked and converted on no data.
    if (estimatesParameter(metric, options) && nA > 0 && nB > 0) {
      std::vector<T> stacked = allocate<T>(a.size() + b.size(), "stacked data");
      std::copy(a.begin(), a.end(), stacked.begin());
      std::copy(b.begin(), b.end(), stacked.begin() + static_cast<std::ptrdiff_t>(a.size()));
      prepareInto(std::span<const T>(stacked), nA + nB, nvars, metric, options, false,
                  prepared.param);
    } else {
      prepareInto(std::span<const T>(), 0, nvars, metric, options, false, prepared.param);
    }
    in.parameter = prepared.param.parameter.empty() ? nullptr : prepared.param.parameter.data();
    in.exponent = prepared.param.exponent;
  }
}

// A block through callCrossKernel: the block's rows of a and b as the sets, the
// unweighted boolean metrics' observations packed for the block alone.
template <class T>
void crossBlock(const Job<T>& in, const T* markersA, const T* markersB, std::size_t i0,
                std::size_t i1, std::size_t j0, std::size_t j1, T* out, std::size_t rowStride,
                T* scratch) {
  Job<T> block = in;
  block.a = in.a + i0 * in.nvars;
  block.nA = i1 - i0;
  block.b = in.b + j0 * in.nvars;
  block.nB = j1 - j0;
  std::vector<std::uint64_t> bitsA;
  std::vector<std::uint64_t> bitsB;
  if (isBoolean(in.metric) && in.parameter == nullptr) {
    const std::size_t words = kernels::booleanWords(in.nvars);
    bitsA.resize(block.nA * words);
    bitsB.resize(block.nB * words);
    kernels::packBooleans(block.a, block.nA, in.nvars, bitsA.data());
    kernels::packBooleans(block.b, block.nB, in.nvars, bitsB.data());
  }
  const CrossPiece piece{{0, block.nA}, 0, block.nB};
  callCrossKernel(block, markersA != nullptr ? markersA + i0 : nullptr,
                  markersB != nullptr ? markersB + j0 : nullptr, bitsA.data(), bitsB.data(), piece,
                  out, rowStride, scratch);
}

#define PAIRDIST_CROSS(T)                                                                      \
  template void crossBlock(const Job<T>&, const T*, const T*, std::size_t, std::size_t,        \
                           std::size_t, std::size_t, T*, std::size_t, T*);                     \
  template void prepareCross(std::span<const T>, std::size_t, std::span<const T>, std::size_t, \
                             std::size_t, Metric, const Options&, PreparedJob<T>&);
PAIRDIST_CROSS(double)
PAIRDIST_CROSS(float)
#undef PAIRDIST_CROSS

}  // namespace detail

namespace {

template <class T>
void runCross(const detail::Job<T>& in, T* out, std::size_t rowStride, const Options& options) {
  if (in.nA == 0 || in.nB == 0) return;
  const std::size_t total = in.nA * in.nB;  // checked against the output before
  const double work = static_cast<double>(total) * detail::pairSeconds(in.metric, in.nvars);
  const unsigned wanted = detail::threadsForWork(work, options.threads);
  std::vector<T> markersA;
  std::vector<T> markersB;
  if (detail::nanGuarded(in.metric)) {
    markersA = detail::nanMarkers(in.a, in.nA, in.nvars, wanted);
    markersB = detail::nanMarkers(in.b, in.nB, in.nvars, wanted);
  }
  std::vector<std::uint64_t> bitsA;
  std::vector<std::uint64_t> bitsB;
  if (detail::isBoolean(in.metric) && in.parameter == nullptr) {
    bitsA = detail::packedBooleans(in.a, in.nA, in.nvars, wanted);
    bitsB = detail::packedBooleans(in.b, in.nB, in.nvars, wanted);
  }
  const std::vector<CrossPiece> pieces =
      planCrossPieces(in.nA, in.nB, wanted, static_cast<bool>(options.progress),
                      kernels::rowGroupRows(sizeof(T)), detail::piecesForWork(work));
  const std::size_t scratchSize =
      detail::rowOf(in.metric).needsScratch() ? kernels::mahalanobisScratchSize(in.nvars) : 0;
  const T* mA = markersA.empty() ? nullptr : markersA.data();
  const T* mB = markersB.empty() ? nullptr : markersB.data();
  detail::runPieces<T>(pieces.size(), wanted, total, scratchSize, options.progress, options.cancel,
                       [&](std::size_t k, T* scratch) {
                         const CrossPiece& piece = pieces[k];
                         detail::callCrossKernel(in, mA, mB, bitsA.data(), bitsB.data(), piece, out,
                                                 rowStride, scratch);
                         return (piece.rows.end - piece.rows.begin) * (piece.j1 - piece.j0);
                       });
}

// The elements a (nA x nB, rowStride) output spans: (nA - 1) * rowStride + nB,
// none without pairs; Error when the stride or the span is out of range.
std::size_t crossSpan(std::size_t nA, std::size_t nB, std::size_t rowStride) {
  if (rowStride < nB)
    throw Error(ErrorCode::BadShape, "the row stride " + str(rowStride) + " is less than the " +
                                         str(nB) + " observations of the second set");
  if (nA == 0 || nB == 0) return 0;
  std::size_t span = 0;
  if (__builtin_mul_overflow(nA - 1, rowStride, &span) || __builtin_add_overflow(span, nB, &span))
    throw Error(ErrorCode::OutOfMemory, str(nA) + " rows of stride " + str(rowStride) +
                                            " are larger than memory can address");
  return span;
}

// Validates and prepares both sets, then computes into out. Every check and
// estimate comes before the first distance is written.
template <class T>
void cdistInto(std::span<const T> a, std::size_t nA, std::span<const T> b, std::size_t nB,
               std::size_t nvars, Metric metric, const Options& options, T* out,
               std::size_t rowStride) {
  detail::PreparedJob<T> prepared;
  detail::prepareCross(a, nA, b, nB, nvars, metric, options, prepared);
  runCross(prepared.in, out, rowStride, options);
}

}  // namespace

namespace detail {

template <class T>
std::vector<T> cdistVector(std::span<const T> a, std::size_t nA, std::span<const T> b,
                           std::size_t nB, std::size_t nvars, Metric metric,
                           const Options& options) {
  detail::checkSets(a, nA, b, nB, nvars);
  std::size_t cells = 0;
  if (__builtin_mul_overflow(nA, nB, &cells))
    throw Error(ErrorCode::OutOfMemory,
                str(nA) + " x " + str(nB) + " distances are more than memory can address");
  std::vector<T> out = detail::allocate<T>(cells, "cross distance matrix");
  cdistInto(a, nA, b, nB, nvars, metric, options, out.data(), nB);
  return out;
}

template <class T>
void cdistBuffer(std::span<const T> a, std::size_t nA, std::span<const T> b, std::size_t nB,
                 std::size_t nvars, Metric metric, const Options& options, std::span<T> out,
                 std::size_t rowStride) {
  detail::checkSets(a, nA, b, nB, nvars);
  const std::size_t need = crossSpan(nA, nB, rowStride);
  if (out.size() < need)
    throw Error(ErrorCode::BadShape, "the output buffer holds " + str(out.size()) +
                                         " elements, but " + str(nA) + " rows of " + str(nB) +
                                         " distances at stride " + str(rowStride) + " need " +
                                         str(need));
  cdistInto(a, nA, b, nB, nvars, metric, options, out.data(), rowStride);
}

#define PAIRDIST_CDIST(T)                                                                     \
  template std::vector<T> cdistVector(std::span<const T>, std::size_t, std::span<const T>,    \
                                      std::size_t, std::size_t, Metric, const Options&);      \
  template void cdistBuffer(std::span<const T>, std::size_t, std::span<const T>, std::size_t, \
                            std::size_t, Metric, const Options&, std::span<T>, std::size_t);
PAIRDIST_CDIST(double)
PAIRDIST_CDIST(float)
#undef PAIRDIST_CDIST

}  // namespace detail

}  // namespace pairdist
