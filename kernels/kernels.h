// The distance kernels, one range form per metric: distXxxRows(x, nobs, nvars,
// [param], rows, out) computes only the pairs whose first observation lies in
// `rows`, written at that range's offset in `out`, which is always the start of
// the whole condensed vector. Ranges are independent, so they can run on
// separate threads, and any split gives the same bits. The module's
// whole-matrix forms sit on these in entry/.
//
// distXxxCross(sets, [param], rows) computes rows of one set against all of another.
// x holds nobs observations of nvars contiguous coordinates each.
// These are the scalar kernels; the metric table's kernel columns
// (metric_table.h) run the active vector path's form of the same column
// instead where it has one, with the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernels {

/// First observations i with begin <= i < end.
struct RowRange {
  std::size_t begin;
  std::size_t end;
};

/// Index in the condensed vector of the first pair of row i: (i, i + 1).
constexpr std::size_t condensedOffset(std::size_t nobs, std::size_t i) {
  return i * nobs - i * (i + 1) / 2;
}
constexpr std::size_t pairCount(std::size_t nobs) { return nobs < 2 ? 0 : nobs * (nobs - 1) / 2; }

// ---- Range forms (64-bit sizes) -------------------------------------------

#define KERNELS_DECLARE_ROWS(Name)                                                              \
  void Name(const double* x, std::size_t nobs, std::size_t nvars, RowRange rows, double* out); \
  void Name(const float* x, std::size_t nobs, std::size_t nvars, RowRange rows, float* out);
#define KERNELS_DECLARE_ROWS_P(Name, P)                                                    \
  void Name(const double* x, std::size_t nobs, std::size_t nvars, P(double) param,         \
            RowRange rows, double* out);                                                   \
  void Name(const float* x, std::size_t nobs, std::size_t nvars, P(float) param, RowRange rows, \
            float* out);
#define KERNELS_BY_VALUE(T) T
#define KERNELS_BY_POINTER(T) const T*

KERNELS_DECLARE_ROWS(distEuclideanRows)
KERNELS_DECLARE_ROWS_P(distSEuclideanRows, KERNELS_BY_POINTER)  // weights, nvars
KERNELS_DECLARE_ROWS(distCityblockRows)
KERNELS_DECLARE_ROWS_P(distMinkowskiRows, KERNELS_BY_VALUE)     // exponent p
KERNELS_DECLARE_ROWS(distOneMinusDotRows)
// The NaN-guarded metrics take the markers of fillNaNMarkers as their parameter.
KERNELS_DECLARE_ROWS_P(distHammingRows, KERNELS_BY_POINTER)
KERNELS_DECLARE_ROWS_P(distJaccardRows, KERNELS_BY_POINTER)
KERNELS_DECLARE_ROWS_P(distChebychevRows, KERNELS_BY_POINTER)

/// The distance of a pair with a marked observation, marker[j] + marker[i], as
/// the x86 adder forms it: the first operand's NaN when it is one, else the
/// second's, quieted. Written out because a compiler may swap the operands of
/// an addition, which changes the result's bits when both are NaNs.
template <class T>
inline T markerSum(T markerJ, T markerI) {
  const T nan = markerJ != markerJ ? markerJ : markerI;
  return nan + nan;
}

/// Per observation j: +0 when it holds no NaN, otherwise the NaN at its highest
/// coordinate. markers must hold nobs zero elements on entry.
void fillNaNMarkers(const double* x, std::size_t nobs, std::size_t nvars, double* markers);
void fillNaNMarkers(const float* x, std::size_t nobs, std::size_t nvars, float* markers);

/// Elements of scratch that distMahalanobisRows needs for nvars coordinates.
std::size_t mahalanobisScratchSize(std::size_t nvars);
/// factor: nvars x nvars column-major, only the upper triangle is read.
/// scratch: mahalanobisScratchSize(nvars) elements, owned by one thread.
void distMahalanobisRows(const double* x, std::size_t nobs, std::size_t nvars,
                         const double* factor, RowRange rows, double* out, double* scratch);
void distMahalanobisRows(const float* x, std::size_t nobs, std::size_t nvars,
                         const float* factor, RowRange rows, float* out, float* scratch);

// ---- The rest of the family (family.cpp) ---------------------------------
// w: nvars non-negative finite weights, or nullptr for the unweighted metric.
KERNELS_DECLARE_ROWS_P(distSqEuclideanRows, KERNELS_BY_POINTER)
KERNELS_DECLARE_ROWS_P(distBrayCurtisRows, KERNELS_BY_POINTER)
KERNELS_DECLARE_ROWS_P(distCanberraRows, KERNELS_BY_POINTER)
KERNELS_DECLARE_ROWS_P(distWeightedCityblockRows, KERNELS_BY_POINTER)
/// Observations normalised to sum 1; logBase 0 for the natural logarithm, else
/// log(base) in T, by which the sum is divided before the root.
KERNELS_DECLARE_ROWS_P(distJensenShannonRows, KERNELS_BY_VALUE)

void distWeightedMinkowskiRows(const double* x, std::size_t nobs, std::size_t nvars, double p,
                               const double* w, RowRange rows, double* out);
void distWeightedMinkowskiRows(const float* x, std::size_t nobs, std::size_t nvars, float p,
                               const float* w, RowRange rows, float* out);
/// Hamming and Jaccard with weights: sums of w in place of counts, the same
/// NaN markers and fixed NaN as the unweighted kernels.
void distWeightedHammingRows(const double* x, std::size_t nobs, std::size_t nvars, const double* w,
                             const double* markers, RowRange rows, double* out);
void distWeightedHammingRows(const float* x, std::size_t nobs, std::size_t nvars, const float* w,
                             const float* markers, RowRange rows, float* out);
void distWeightedJaccardRows(const double* x, std::size_t nobs, std::size_t nvars, const double* w,
                             const double* markers, RowRange rows, double* out);
void distWeightedJaccardRows(const float* x, std::size_t nobs, std::size_t nvars, const float* w,
                             const float* markers, RowRange rows, float* out);

/// The boolean dissimilarities, on nonzero-as-true data (a NaN is nonzero).
enum class Boolean {
  Dice,
  Kulczynski1,
  RogersTanimoto,
  RussellRao,
  SokalMichener,
  SokalSneath,
  Yule
};
/// 64-bit words per observation of packBooleans.
constexpr std::size_t booleanWords(std::size_t nvars) { return (nvars + 63) / 64; }
/// bits[j * booleanWords(nvars) + k / 64] bit k % 64 set where x[j][k] != 0; the
/// bits past nvars are clear.
void packBooleans(const double* x, std::size_t nobs, std::size_t nvars, std::uint64_t* bits);
void packBooleans(const float* x, std::size_t nobs, std::size_t nvars, std::uint64_t* bits);
/// Unweighted, on packed observations: exact counts, the quotient formed in
/// double and rounded once to T.
void distBooleanRows(Boolean kind, const std::uint64_t* bits, std::size_t nobs, std::size_t nvars,
                     RowRange rows, double* out);
void distBooleanRows(Boolean kind, const std::uint64_t* bits, std::size_t nobs, std::size_t nvars,
                     RowRange rows, float* out);
/// Weighted, on the data: the four counts are T sums of w, ascending.
void distWeightedBooleanRows(Boolean kind, const double* x, std::size_t nobs, std::size_t nvars,
                             const double* w, RowRange rows, double* out);
void distWeightedBooleanRows(Boolean kind, const float* x, std::size_t nobs, std::size_t nvars,
                             const float* w, RowRange rows, float* out);

// ---- Cross forms: two sets (64-bit sizes) ------------------------------------

/// Rows of a (nA x nvars) against rows of b (nB x nvars): pair (i, j) of row i
/// of a and row j of b goes to out[i * rowStride + j]. Row i of a is the first
/// observation, so a pair gets the bits the range forms give pair (i, nA + j)
/// of a and b stacked (the NaN-guarded ones with each set's own markers).
/// Elements between output rows are not written.
template <class T>
struct CrossSets {
  const T* a;
  std::size_t nA;
  const T* b;
  std::size_t nB;
  std::size_t nvars;
  T* out;
  std::size_t rowStride;
};
/// fillNaNMarkers of a (nA elements) and of b (nB elements).
template <class T>
struct CrossMarkers {
  const T* a;
  const T* b;
};

// Every pair (i, j) with i in `rows` (rows of a) and j < nB; ranges are
// independent, like those of the range forms.
#define KERNELS_DECLARE_CROSS(Name)                        \
  void Name(const CrossSets<double>& sets, RowRange rows); \
  void Name(const CrossSets<float>& sets, RowRange rows);
#define KERNELS_DECLARE_CROSS_P(Name, P)                                    \
  void Name(const CrossSets<double>& sets, P(double) param, RowRange rows); \
  void Name(const CrossSets<float>& sets, P(float) param, RowRange rows);
#define KERNELS_MARKERS(T) CrossMarkers<T>

KERNELS_DECLARE_CROSS(distEuclideanCross)
KERNELS_DECLARE_CROSS_P(distSEuclideanCross, KERNELS_BY_POINTER)  // weights, nvars
KERNELS_DECLARE_CROSS(distCityblockCross)
KERNELS_DECLARE_CROSS_P(distMinkowskiCross, KERNELS_BY_VALUE)  // exponent p
KERNELS_DECLARE_CROSS(distOneMinusDotCross)
KERNELS_DECLARE_CROSS_P(distHammingCross, KERNELS_MARKERS)
KERNELS_DECLARE_CROSS_P(distJaccardCross, KERNELS_MARKERS)
KERNELS_DECLARE_CROSS_P(distChebychevCross, KERNELS_MARKERS)
/// scratch: mahalanobisScratchSize(nvars) elements, owned by one thread.
void distMahalanobisCross(const CrossSets<double>& sets, const double* factor, RowRange rows,
                          double* scratch);
void distMahalanobisCross(const CrossSets<float>& sets, const float* factor, RowRange rows,
                          float* scratch);

// The family's cross forms, each with its range form's arithmetic; w is
// nullptr for the unweighted metric.
KERNELS_DECLARE_CROSS_P(distSqEuclideanCross, KERNELS_BY_POINTER)
KERNELS_DECLARE_CROSS_P(distBrayCurtisCross, KERNELS_BY_POINTER)
KERNELS_DECLARE_CROSS_P(distCanberraCross, KERNELS_BY_POINTER)
KERNELS_DECLARE_CROSS_P(distWeightedCityblockCross, KERNELS_BY_POINTER)
KERNELS_DECLARE_CROSS_P(distJensenShannonCross, KERNELS_BY_VALUE)  // logBase
void distWeightedMinkowskiCross(const CrossSets<double>& sets, double p, const double* w,
                                RowRange rows);
void distWeightedMinkowskiCross(const CrossSets<float>& sets, float p, const float* w,
                                RowRange rows);
void distWeightedHammingCross(const CrossSets<double>& sets, const double* w,
                              CrossMarkers<double> markers, RowRange rows);
void distWeightedHammingCross(const CrossSets<float>& sets, const float* w,
                              CrossMarkers<float> markers, RowRange rows);
void distWeightedJaccardCross(const CrossSets<double>& sets, const double* w,
                              CrossMarkers<double> markers, RowRange rows);
void distWeightedJaccardCross(const CrossSets<float>& sets, const float* w,
                              CrossMarkers<float> markers, RowRange rows);
/// bitsA, bitsB: packBooleans of a and of b (sets.a and sets.b are not read).
void distBooleanCross(Boolean kind, const CrossSets<double>& sets, const std::uint64_t* bitsA,
                      const std::uint64_t* bitsB, RowRange rows);
void distBooleanCross(Boolean kind, const CrossSets<float>& sets, const std::uint64_t* bitsA,
                      const std::uint64_t* bitsB, RowRange rows);
void distWeightedBooleanCross(Boolean kind, const CrossSets<double>& sets, const double* w,
                              RowRange rows);
void distWeightedBooleanCross(Boolean kind, const CrossSets<float>& sets, const float* w,
                              RowRange rows);

#undef KERNELS_DECLARE_CROSS
#undef KERNELS_DECLARE_CROSS_P
#undef KERNELS_MARKERS
#undef KERNELS_DECLARE_ROWS
#undef KERNELS_DECLARE_ROWS_P
#undef KERNELS_BY_VALUE
#undef KERNELS_BY_POINTER

}  // namespace kernels
