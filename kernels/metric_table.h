// The metric table: one row per metric, generated from the one list KERNELS_METRICS, in the
// order of pairdist::Metric (the library checks it). A row holds the metric's names, the
// module's selector, what it takes and reads, and its range and cross kernels per element type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <type_traits>
#include <vector>

#include "kernels.h"

namespace kernels {

/// The metric's own parameter, beside Options::weights.
enum class Param : unsigned char {
  None,
  Exponent,    // minkowski's p (RowsCall::exponent)
  Scales,      // seuclidean: per-variable weights 1/s^2, from the scales or estimated
  Covariance,  // mahalanobis: the factor of the inverse covariance, from it or estimated
  LogBase,     // jensenshannon: log(base) as one element, or none for e
};

/// The keywords a metric takes, by SciPy's names, as bits of MetricRow::keywords.
namespace keyword {
inline constexpr unsigned P = 1;      // minkowski's exponent
inline constexpr unsigned W = 2;      // one weight per variable
inline constexpr unsigned V = 4;      // seuclidean's variances (or their roots, the scales)
inline constexpr unsigned VI = 8;     // mahalanobis's inverse covariance (or the covariance)
inline constexpr unsigned Base = 16;  // jensenshannon's logarithm base
}  // namespace keyword

/// How observations are prepared before the kernel reads them.
enum class Prep : unsigned char {
  AsIs,        // the data as given
  UnitLength,  // cosine
  Centred,     // correlation
  Ranks,       // spearman
  Normalised,  // jensenshannon: sum 1
};

/// Where a metric's per-variable weights go, when it takes them.
enum class Weights : unsigned char {
  None,           // it takes none
  InKernel,       // the weighted kernels read them
  InData,         // preparation folds them into the observations (cosine, correlation)
  KeptVariables,  // only the variables of positive weight are kept (chebychev)
};

/// What the kernel reads beside the observations and the parameter.
enum class Extra : unsigned char {
  None,
  NaNMarkers,  // fillNaNMarkers of each observation (the NaN-guarded metrics)
  Bits,        // packBooleans of each observation (unweighted boolean metrics)
};

/// Everything a range kernel of the table may read; each reads its own fields
/// (a field left out of a designated initialiser is none).
template <class T>
struct RowsCall {
  const T* x = nullptr;
  std::size_t nobs = 0;
  std::size_t nvars = 0;
  const T* param = nullptr;  // the Param's elements, or Options::weights; null when none
  T exponent = 0;
  const T* markers = nullptr;
  const std::uint64_t* bits = nullptr;
  T* scratch = nullptr;  // mahalanobisScratchSize(nvars) elements
  RowRange rows{};
  T* out = nullptr;
  T logBase() const { return param != nullptr ? param[0] : T{0}; }
};

/// Everything a cross kernel of the table may read.
template <class T>
struct CrossCall {
  CrossSets<T> sets{};
  const T* param = nullptr;
  T exponent = 0;
  CrossMarkers<T> markers{};
  const std::uint64_t* bitsA = nullptr;  // packBooleans of sets.a and sets.b
  const std::uint64_t* bitsB = nullptr;
  T* scratch = nullptr;
  RowRange rows{};
  T logBase() const { return param != nullptr ? param[0] : T{0}; }
};

/// What the library (not the module) gives a pair whose kernel value is a 0/0
/// because neither observation has a nonzero coordinate (none of positive weight).
enum class Empty : unsigned char {
  AsKernel,  // the kernel's own value
  Zero,      // 0: jaccard, as SciPy defines it
};

template <class T>
using RowsKernel = void (*)(const RowsCall<T>&);
template <class T>
using CrossKernel = void (*)(const CrossCall<T>&);

/// A metric's kernels for one element type. The weighted forms (null where the
/// plain form takes the weights itself, or there are none) run when param is set.
template <class T>
struct MetricKernels {
  RowsKernel<T> rows;
  RowsKernel<T> weightedRows;
  CrossKernel<T> cross;
  CrossKernel<T> weightedCross;

  void runRows(const RowsCall<T>& c) const {
    (c.param != nullptr && weightedRows != nullptr ? weightedRows : rows)(c);
  }
  void runCross(const CrossCall<T>& c) const {
    (c.param != nullptr && weightedCross != nullptr ? weightedCross : cross)(c);
  }
};

// The list. X(Id, names, selector, param, weights, extra, prep, empty, cost, rows, weightedRows,
// cross, weightedCross, vector): names are the canonical one first, then the other accepted
// spellings (SciPy's aliases and scikit-learn's manhattan, l1 and l2); selector is the module's
// three characters, or nullptr where the module lacks the metric; weights says whether, and how,
// Options::weights is taken; cost is MetricRow::updateNanoseconds. The kernel columns are the
// scalar kernels, calls on `c`, a RowsCall or CrossCall, written through KERNELS_CALL, or
// KERNELS_NO_CALL. `vector` is what every vector path has of the four, in parentheses: designated
// initialisers of simd::PathKernels (.rows, .weightedRows, .cross, .weightedCross; one left out
// is none), calls on `c` to the path's entry points (simd/simd_kernels.h) through KERNELS_ON_PATH
// or KERNELS_PATH_MAY_DECLINE. It is expanded only inside a path's namespace
// (KERNELS_PATH_KERNELS), where those names are the path's own.
#define KERNELS_CALL(...) [](const auto& c) { __VA_ARGS__; }
#define KERNELS_NO_CALL nullptr
#define KERNELS_XNV c.x, c.nobs, c.nvars
#define KERNELS_ON_PATH(...)  \
  [](const auto& c) -> bool { \
    __VA_ARGS__;              \
    return true;              \
  }
// The call returns whether it computed the pairs (false: the scalar kernel runs).
#define KERNELS_PATH_MAY_DECLINE(...) [](const auto& c) -> bool { return __VA_ARGS__; }
#define KERNELS_BOOLEAN(X, Id, name)                                                               \
  X(Id, (name), nullptr, Param::None, Weights::InKernel, Extra::Bits, Prep::AsIs, Empty::AsKernel, \
    0.05, KERNELS_CALL(distBooleanRows(Boolean::Id, c.bits, c.nobs, c.nvars, c.rows, c.out)),      \
    KERNELS_CALL(distWeightedBooleanRows(Boolean::Id, KERNELS_XNV, c.param, c.rows, c.out)),       \
    KERNELS_CALL(distBooleanCross(Boolean::Id, c.sets, c.bitsA, c.bitsB, c.rows)),                 \
    KERNELS_CALL(distWeightedBooleanCross(Boolean::Id, c.sets, c.param, c.rows)),                  \
    (.rows = KERNELS_PATH_MAY_DECLINE(                                                             \
         booleanRows(Boolean::Id, c.bits, c.nobs, c.nvars, c.rows, c.out)),                        \
     .cross = KERNELS_PATH_MAY_DECLINE(booleanCross(Boolean::Id, c.bitsA, c.sets.nA, c.bitsB,      \
                                                    c.sets.nB, c.sets.nvars, c.rows, c.sets.out,   \
                                                    c.sets.rowStride))))
#define KERNELS_ONE_MINUS_DOT(X, Id, names, selector, weights, prep)                     \
  X(Id, names, selector, Param::None, weights, Extra::None, prep, Empty::AsKernel, 0.15, \
    KERNELS_CALL(distOneMinusDotRows(KERNELS_XNV, c.rows, c.out)), KERNELS_NO_CALL,      \
    KERNELS_CALL(distOneMinusDotCross(c.sets, c.rows)), KERNELS_NO_CALL,                 \
    (.rows = KERNELS_ON_PATH(oneMinusDotRows(KERNELS_XNV, c.rows, c.out)),               \
     .cross = KERNELS_ON_PATH(oneMinusDotCross(c.sets, c.rows))))
#define KERNELS_NO_VECTOR ()

#define KERNELS_METRICS(X)                                                                         \
  X(Euclidean, ("euclidean", "euclid", "eu", "e", "l2"), "euc", Param::None, Weights::InKernel,    \
    Extra::None, Prep::AsIs, Empty::AsKernel, 0.15,                                                \
    KERNELS_CALL(distEuclideanRows(KERNELS_XNV, c.rows, c.out)),                                   \
    KERNELS_CALL(distSEuclideanRows(KERNELS_XNV, c.param, c.rows, c.out)),                         \
    KERNELS_CALL(distEuclideanCross(c.sets, c.rows)),                                              \
    KERNELS_CALL(distSEuclideanCross(c.sets, c.param, c.rows)),                                    \
    (.rows = KERNELS_ON_PATH(euclideanRows(KERNELS_XNV, c.rows, c.out)),                           \
     .weightedRows = KERNELS_ON_PATH(seuclideanRows(KERNELS_XNV, c.param, c.rows, c.out)),         \
     .cross = KERNELS_ON_PATH(euclideanCross(c.sets, c.rows)),                                     \
     .weightedCross = KERNELS_ON_PATH(seuclideanCross(c.sets, c.param, c.rows))))                  \
  X(SEuclidean, ("seuclidean", "se", "s"), "seu", Param::Scales, Weights::None, Extra::None,       \
    Prep::AsIs, Empty::AsKernel, 0.15,                                                             \
    KERNELS_CALL(distSEuclideanRows(KERNELS_XNV, c.param, c.rows, c.out)), KERNELS_NO_CALL,        \
    KERNELS_CALL(distSEuclideanCross(c.sets, c.param, c.rows)), KERNELS_NO_CALL,                   \
    (.rows = KERNELS_ON_PATH(seuclideanRows(KERNELS_XNV, c.param, c.rows, c.out)),                 \
     .cross = KERNELS_ON_PATH(seuclideanCross(c.sets, c.param, c.rows))))                          \
  X(Cityblock, ("cityblock", "cblock", "cb", "c", "manhattan", "l1"), "cit", Param::None,          \
    Weights::InKernel, Extra::None, Prep::AsIs, Empty::AsKernel, 0.15,                             \
    KERNELS_CALL(distCityblockRows(KERNELS_XNV, c.rows, c.out)),                                   \
    KERNELS_CALL(distWeightedCityblockRows(KERNELS_XNV, c.param, c.rows, c.out)),                  \
    KERNELS_CALL(distCityblockCross(c.sets, c.rows)),                                              \
    KERNELS_CALL(distWeightedCityblockCross(c.sets, c.param, c.rows)),                             \
    (.rows = KERNELS_ON_PATH(cityblockRows(KERNELS_XNV, c.rows, c.out)),                           \
     .weightedRows = KERNELS_ON_PATH(weightedCityblockRows(KERNELS_XNV, c.param, c.rows, c.out)),  \
     .cross = KERNELS_ON_PATH(cityblockCross(c.sets, c.rows)),                                     \
     .weightedCross = KERNELS_ON_PATH(weightedCityblockCross(c.sets, c.param, c.rows))))           \
  X(Minkowski, ("minkowski", "mi", "m", "pnorm"), "min", Param::Exponent, Weights::InKernel,       \
    Extra::None, Prep::AsIs, Empty::AsKernel, 3.0,                                                 \
    KERNELS_CALL(distMinkowskiRows(KERNELS_XNV, c.exponent, c.rows, c.out)),                       \
    KERNELS_CALL(distWeightedMinkowskiRows(KERNELS_XNV, c.exponent, c.param, c.rows, c.out)),      \
    KERNELS_CALL(distMinkowskiCross(c.sets, c.exponent, c.rows)),                                  \
    KERNELS_CALL(distWeightedMinkowskiCross(c.sets, c.exponent, c.param, c.rows)),                 \
    (.rows = KERNELS_PATH_MAY_DECLINE(minkowskiRows(KERNELS_XNV, c.exponent, c.rows, c.out)),      \
     .weightedRows = KERNELS_PATH_MAY_DECLINE(                                                     \
         weightedMinkowskiRows(KERNELS_XNV, c.exponent, c.param, c.rows, c.out)),                  \
     .cross = KERNELS_PATH_MAY_DECLINE(minkowskiCross(c.sets, c.exponent, c.rows)),                \
     .weightedCross = KERNELS_PATH_MAY_DECLINE(                                                    \
         weightedMinkowskiCross(c.sets, c.exponent, c.param, c.rows))))                            \
  /* With weights, chebychev is prepared to the variables of positive weight. */                   \
  X(Chebychev, ("chebychev", "chebyshev", "cheby", "cheb", "ch"), "che", Param::None,              \
    Weights::KeptVariables, Extra::NaNMarkers, Prep::AsIs, Empty::AsKernel, 0.15,                  \
    KERNELS_CALL(distChebychevRows(KERNELS_XNV, c.markers, c.rows, c.out)), KERNELS_NO_CALL,       \
    KERNELS_CALL(distChebychevCross(c.sets, c.markers, c.rows)), KERNELS_NO_CALL,                  \
    (.rows = KERNELS_ON_PATH(chebychevRows(KERNELS_XNV, c.markers, c.rows, c.out)),                \
     .cross = KERNELS_ON_PATH(chebychevCross(c.sets, c.markers, c.rows))))                         \
  /* The weights of the three inner-product metrics go into the prepared data. */                  \
  KERNELS_ONE_MINUS_DOT(X, Cosine, ("cosine", "cos"), "cos", Weights::InData, Prep::UnitLength)    \
  KERNELS_ONE_MINUS_DOT(X, Correlation, ("correlation", "co"), "cor", Weights::InData,             \
                        Prep::Centred)                                                             \
  KERNELS_ONE_MINUS_DOT(X, Spearman, ("spearman"), "spe", Weights::None, Prep::Ranks)              \
  X(Hamming, ("hamming", "matching", "hamm", "ha", "h"), "ham", Param::None, Weights::InKernel,    \
    Extra::NaNMarkers, Prep::AsIs, Empty::AsKernel, 0.15,                                          \
    KERNELS_CALL(distHammingRows(KERNELS_XNV, c.markers, c.rows, c.out)),                          \
    KERNELS_CALL(distWeightedHammingRows(KERNELS_XNV, c.param, c.markers, c.rows, c.out)),         \
    KERNELS_CALL(distHammingCross(c.sets, c.markers, c.rows)),                                     \
    KERNELS_CALL(distWeightedHammingCross(c.sets, c.param, c.markers, c.rows)),                    \
    (.rows = KERNELS_ON_PATH(hammingRows(KERNELS_XNV, c.markers, c.rows, c.out)),                  \
     .cross = KERNELS_ON_PATH(hammingCross(c.sets, c.markers, c.rows))))                           \
  X(Jaccard, ("jaccard", "jacc", "ja", "j"), "jac", Param::None, Weights::InKernel,                \
    Extra::NaNMarkers, Prep::AsIs, Empty::Zero, 0.25,                                              \
    KERNELS_CALL(distJaccardRows(KERNELS_XNV, c.markers, c.rows, c.out)),                          \
    KERNELS_CALL(distWeightedJaccardRows(KERNELS_XNV, c.param, c.markers, c.rows, c.out)),         \
    KERNELS_CALL(distJaccardCross(c.sets, c.markers, c.rows)),                                     \
    KERNELS_CALL(distWeightedJaccardCross(c.sets, c.param, c.markers, c.rows)),                    \
    (.rows = KERNELS_ON_PATH(jaccardRows(KERNELS_XNV, c.markers, c.rows, c.out)),                  \
     .cross = KERNELS_ON_PATH(jaccardCross(c.sets, c.markers, c.rows))))                           \
  X(Mahalanobis, ("mahalanobis", "mahal", "mah"), "mah", Param::Covariance, Weights::None,         \
    Extra::None, Prep::AsIs, Empty::AsKernel, 0.06,                                                \
    KERNELS_CALL(distMahalanobisRows(KERNELS_XNV, c.param, c.rows, c.out, c.scratch)),             \
    KERNELS_NO_CALL, KERNELS_CALL(distMahalanobisCross(c.sets, c.param, c.rows, c.scratch)),       \
    KERNELS_NO_CALL,                                                                               \
    (.rows = KERNELS_ON_PATH(mahalanobisRows(KERNELS_XNV, c.param, c.rows, c.out, c.scratch)),     \
     .cross = KERNELS_ON_PATH(mahalanobisCross(c.sets, c.param, c.rows, c.scratch))))              \
  /* The family's kernels take nullable weights themselves. */                                     \
  X(SqEuclidean, ("sqeuclidean", "sqe", "sqeuclid"), nullptr, Param::None, Weights::InKernel,      \
    Extra::None, Prep::AsIs, Empty::AsKernel, 0.15,                                                \
    KERNELS_CALL(distSqEuclideanRows(KERNELS_XNV, c.param, c.rows, c.out)), KERNELS_NO_CALL,       \
    KERNELS_CALL(distSqEuclideanCross(c.sets, c.param, c.rows)), KERNELS_NO_CALL,                  \
    (.rows = KERNELS_ON_PATH(sqeuclideanRows(KERNELS_XNV, c.param, c.rows, c.out)),                \
     .cross = KERNELS_ON_PATH(sqeuclideanCross(c.sets, c.param, c.rows))))                         \
  X(BrayCurtis, ("braycurtis"), nullptr, Param::None, Weights::InKernel, Extra::None, Prep::AsIs,  \
    Empty::AsKernel, 0.15, KERNELS_CALL(distBrayCurtisRows(KERNELS_XNV, c.param, c.rows, c.out)),  \
    KERNELS_NO_CALL, KERNELS_CALL(distBrayCurtisCross(c.sets, c.param, c.rows)), KERNELS_NO_CALL,  \
    (.rows = KERNELS_ON_PATH(brayCurtisRows(KERNELS_XNV, c.param, c.rows, c.out)),                 \
     .cross = KERNELS_ON_PATH(brayCurtisCross(c.sets, c.param, c.rows))))                          \
  X(Canberra, ("canberra"), nullptr, Param::None, Weights::InKernel, Extra::None, Prep::AsIs,      \
    Empty::AsKernel, 0.25, KERNELS_CALL(distCanberraRows(KERNELS_XNV, c.param, c.rows, c.out)),    \
    KERNELS_NO_CALL, KERNELS_CALL(distCanberraCross(c.sets, c.param, c.rows)), KERNELS_NO_CALL,    \
    (.rows = KERNELS_ON_PATH(canberraRows(KERNELS_XNV, c.param, c.rows, c.out)),                   \
     .cross = KERNELS_ON_PATH(canberraCross(c.sets, c.param, c.rows))))                            \
  X(JensenShannon, ("jensenshannon", "js"), nullptr, Param::LogBase, Weights::None, Extra::None,   \
    Prep::Normalised, Empty::AsKernel, 25.0,                                                       \
    KERNELS_CALL(distJensenShannonRows(KERNELS_XNV, c.logBase(), c.rows, c.out)), KERNELS_NO_CALL, \
    KERNELS_CALL(distJensenShannonCross(c.sets, c.logBase(), c.rows)), KERNELS_NO_CALL,            \
    (.rows = KERNELS_PATH_MAY_DECLINE(jensenShannonRows(KERNELS_XNV, c.logBase(), c.rows, c.out)), \
     .cross = KERNELS_PATH_MAY_DECLINE(jensenShannonCross(c.sets, c.logBase(), c.rows))))          \
  KERNELS_BOOLEAN(X, Dice, "dice")                                                                 \
  KERNELS_BOOLEAN(X, Kulczynski1, "kulczynski1")                                                   \
  KERNELS_BOOLEAN(X, RogersTanimoto, "rogerstanimoto")                                             \
  KERNELS_BOOLEAN(X, RussellRao, "russellrao")                                                     \
  KERNELS_BOOLEAN(X, SokalMichener, "sokalmichener")                                               \
  KERNELS_BOOLEAN(X, SokalSneath, "sokalsneath")                                                   \
  KERNELS_BOOLEAN(X, Yule, "yule")

/// The metrics, in the table's order.
enum class MetricId {
#define KERNELS_ID(Id, ...) Id,
  KERNELS_METRICS(KERNELS_ID)
#undef KERNELS_ID
};

namespace simd {

/// What a vector path has of a metric's four kernels: each computes the pairs
/// and returns true, or returns false having computed nothing (the scalar
/// kernel then runs); null where the path has no such form.
template <class T>
struct PathKernels {
  bool (*rows)(const RowsCall<T>&) = nullptr;
  bool (*weightedRows)(const RowsCall<T>&) = nullptr;
  bool (*cross)(const CrossCall<T>&) = nullptr;
  bool (*weightedCross)(const CrossCall<T>&) = nullptr;
};

/// The active path's forms of metric `id`; null on the scalar path (isa.cpp).
template <class T>
const PathKernels<T>* activePathKernels(MetricId id);

/// A kernel column of the table as it runs: the active vector path's form of
/// the same column where it has one and takes the call, else the scalar
/// kernel F; null where the column is.
template <class T, MetricId id, auto form, class Call, class F>
constexpr void (*onActivePath())(const Call&) {
  if constexpr (std::is_null_pointer_v<F>) {
    return nullptr;
  } else {
    return [](const Call& c) {
      if (const PathKernels<T>* path = activePathKernels<T>(id))
        if (path->*form != nullptr && (path->*form)(c)) return;
      F{}(c);
    };
  }
}

template <class T, MetricId id, class R, class WR, class C, class WC>
constexpr MetricKernels<T> columnsOnActivePath(R, WR, C, WC) {
  return {onActivePath<T, id, &PathKernels<T>::rows, RowsCall<T>, R>(),
          onActivePath<T, id, &PathKernels<T>::weightedRows, RowsCall<T>, WR>(),
          onActivePath<T, id, &PathKernels<T>::cross, CrossCall<T>, C>(),
          onActivePath<T, id, &PathKernels<T>::weightedCross, CrossCall<T>, WC>()};
}

}  // namespace simd

/// An exponent at which the p-norm is another metric of the table: SciPy computes
/// minkowski at p = 1, 2 and infinity as cityblock, euclidean and chebyshev, and so
/// does the library (the module keeps every exponent on the two power steps).
struct SpecialExponent {
  double p;
  MetricId as;
};

/// One row of the table.
struct MetricRow {
  MetricId id;
  const char* names[8];  // canonical first, then every alias (lower case); unused slots null
  const char* selector;
  Param param;
  Weights weights;
  Extra extra;
  Prep prep;
  Empty empty;
  /// Nanoseconds one coordinate update takes on one core, measured on the
  /// vector paths (a pair takes nvars updates, nvars^2 for the covariance's
  /// factor); the run sizes its pieces and threads by it. Jensen-Shannon
  /// calls log for every coordinate; Minkowski's figure is its lanes' at
  /// p = 3 and 3/2 (other exponents call pow, several times slower), so that
  /// a row's pairs stay one piece and the lanes stay full.
  double updateNanoseconds;
  MetricKernels<double> f64;
  MetricKernels<float> f32;

  constexpr bool takesWeights() const { return weights != Weights::None; }
  constexpr bool nanGuarded() const { return extra == Extra::NaNMarkers; }
  constexpr bool isBoolean() const { return extra == Extra::Bits; }
  /// Whether the kernels need mahalanobisScratchSize(nvars) elements of scratch.
  constexpr bool needsScratch() const { return param == Param::Covariance; }
  /// Whether the parameter is estimated from the data when the caller gives none.
  constexpr bool estimatesParameter() const {
    return param == Param::Scales || param == Param::Covariance;
  }
  /// The keyword bits (keyword::P, ...) the metric takes.
  constexpr unsigned keywords() const {
    const unsigned own = param == Param::Exponent     ? keyword::P
                         : param == Param::Scales     ? keyword::V
                         : param == Param::Covariance ? keyword::VI
                         : param == Param::LogBase    ? keyword::Base
                                                      : 0u;
    return own | (takesWeights() ? keyword::W : 0u);
  }
  /// The exponents at which the library computes another metric's kernel.
  constexpr const SpecialExponent* specialsBegin() const;
  constexpr const SpecialExponent* specialsEnd() const;
};

inline constexpr SpecialExponent kPNormSpecials[] = {
    {1.0, MetricId::Cityblock},
    {2.0, MetricId::Euclidean},
    {std::numeric_limits<double>::infinity(), MetricId::Chebychev},
};

// The exponent's specials belong to the p-norm, the one metric whose parameter is an exponent.
constexpr const SpecialExponent* MetricRow::specialsBegin() const {
  return param == Param::Exponent ? std::begin(kPNormSpecials) : nullptr;
}
constexpr const SpecialExponent* MetricRow::specialsEnd() const {
  return param == Param::Exponent ? std::end(kPNormSpecials) : nullptr;
}

#define KERNELS_UNPAREN(...) __VA_ARGS__
#define KERNELS_ROW(Id, names, selector, param, weights, extra, prep, empty, cost, rows, wrows, \
                    cross, wcross, vector)                                                      \
  MetricRow{MetricId::Id,                                                                       \
            {KERNELS_UNPAREN names},                                                            \
            selector,                                                                           \
            param,                                                                              \
            weights,                                                                            \
            extra,                                                                              \
            prep,                                                                               \
            empty,                                                                              \
            cost,                                                                               \
            simd::columnsOnActivePath<double, MetricId::Id>(rows, wrows, cross, wcross),        \
            simd::columnsOnActivePath<float, MetricId::Id>(rows, wrows, cross, wcross)},

inline constexpr MetricRow kMetricTable[] = {KERNELS_METRICS(KERNELS_ROW)};
inline constexpr std::size_t kMetricCount = sizeof(kMetricTable) / sizeof(kMetricTable[0]);

#undef KERNELS_ROW
#undef KERNELS_UNPAREN

/// A row's kernels for elements of T.
template <class T>
constexpr const MetricKernels<T>& formsOf(const MetricRow& row) {
  if constexpr (std::is_same_v<T, double>)
    return row.f64;
  else
    return row.f32;
}

/// The row of a metric.
constexpr const MetricRow& metricRow(MetricId id) {
  return kMetricTable[static_cast<std::size_t>(id)];
}

/// The metrics the module has that run a kernel of their own, in table order:
/// all of its metrics but correlation and spearman, which run cosine's kernel
/// on prepared data.
inline std::vector<MetricId> moduleKernelMetrics() {
  std::vector<MetricId> metrics;
  for (const MetricRow& row : kMetricTable)
    if (row.selector != nullptr && row.prep != Prep::Centred && row.prep != Prep::Ranks)
      metrics.push_back(row.id);
  return metrics;
}

static_assert([] {
  for (std::size_t k = 0; k < kMetricCount; ++k)
    if (static_cast<std::size_t>(kMetricTable[k].id) != k) return false;
  return true;
}());

// Expanded inside a vector path's namespace, after the declarations of its
// entry points: pathKernels<T>(), that path's forms of every metric, indexed
// by MetricId, from the vector column of the list.
#define KERNELS_PATH_UNPAREN(...) __VA_ARGS__
#define KERNELS_PATH_FORM(Id, names, selector, param, weights, extra, prep, empty, cost, rows, \
                          wrows, cross, wcross, vector)                                        \
  forms[static_cast<std::size_t>(::kernels::MetricId::Id)] =                                   \
      ::kernels::simd::PathKernels<T>{KERNELS_PATH_UNPAREN vector};
#define KERNELS_PATH_KERNELS                                                                     \
  template <class T>                                                                             \
  constexpr std::array<::kernels::simd::PathKernels<T>, ::kernels::kMetricCount> pathKernels() { \
    std::array<::kernels::simd::PathKernels<T>, ::kernels::kMetricCount> forms{};                \
    KERNELS_METRICS(KERNELS_PATH_FORM)                                                           \
    return forms;                                                                                \
  }                                                                                              \
  /* A path's form is reached only through the scalar column it stands in for. */                \
  static_assert(::kernels::simd::formsHaveColumns(pathKernels<double>()));                       \
  static_assert(::kernels::simd::formsHaveColumns(pathKernels<float>()));

namespace simd {
template <class T>
constexpr bool formsHaveColumns(const std::array<PathKernels<T>, kMetricCount>& forms) {
  for (std::size_t k = 0; k < kMetricCount; ++k) {
    const MetricKernels<T>& columns = formsOf<T>(kMetricTable[k]);
    const PathKernels<T>& f = forms[k];
    if ((f.rows != nullptr && columns.rows == nullptr) ||
        (f.weightedRows != nullptr && columns.weightedRows == nullptr) ||
        (f.cross != nullptr && columns.cross == nullptr) ||
        (f.weightedCross != nullptr && columns.weightedCross == nullptr))
      return false;
  }
  return true;
}
}  // namespace simd

}  // namespace kernels
