// Hamming, Jaccard and Chebychev, guarded by per-observation NaN markers: a pair
// with a marked observation gets marker[j] + marker[i] without reading a
// coordinate. Counters are T (rounded to single after every increment for
// float); Hamming divides by nvars converted from its unsigned value; Jaccard
// gives a fixed NaN when no coordinate is nonzero; Chebychev's d > m passes
// over NaN differences.
#include <bit>
#include <cmath>
#include <cstdint>

#include "kernels.h"
#include "pair_walk.h"

namespace kernels {
namespace {

// Computes three distances on observations stored row after row, for the condensed pairs of one
// set or for pairs across two sets. fillNaNMarkers must run on each set first, because the rows
// and cross functions only read the markers. Those functions build their metric as a per-pair
// functor and hand it to guardedRows or guardedCross, which call it from the shared walk where
// both markers are zero.
template <class T>
T jaccardNaN();
template <>
double jaccardNaN<double>() {
  return std::bit_cast<double>(std::uint64_t{0xFFF8000000000000});
}
template <>
float jaccardNaN<float>() {
  // The same sign and quiet bits as the double constant, so narrowing that one to float gives this
  // value.
  return std::bit_cast<float>(std::uint32_t{0xFFC00000});
}

template <class T>
void fillMarkers(const T* x, std::size_t nobs, std::size_t nvars, T* markers) {
  for (std::size_t j = 0; j < nobs; ++j) {
    const T* obs = x + j * nvars;
    // Starts from the stored value, so an observation without NaN keeps what was there: the array
    // must be zeroed beforehand.
    T marker = markers[j];
    forEachCoordinate(nvars, [&](std::size_t k) {
      // Only a NaN differs from itself. The last one in coordinate order wins, with its payload.
      if (obs[k] != obs[k]) marker = obs[k];
    });
    markers[j] = marker;
  }
}

// The walks shared by the three metrics: the marker test first (marker[j] +
// marker[i], j the second observation), the metric only for pairs without NaN.
template <class T, class Metric>
void guardedRows(const T* x, std::size_t nobs, std::size_t nvars, const T* markers,
                 RowRange rows, T* out, Metric&& metric) {
  // Taking i and j makes walkPairs choose its four-argument call; the marker lookup needs both.
  walkPairs(x, nobs, nvars, rows, out,
            [&](const T* a, const T* b, std::size_t i, std::size_t j) -> T {
              if (markers[i] != 0 || markers[j] != 0) return markerSum(markers[j], markers[i]);
              return metric(a, b);
            });
}

template <class T, class Metric>
void guardedCross(const CrossSets<T>& c, CrossMarkers<T> m, RowRange rows, Metric&& metric) {
  walkCrossPairs(c, rows, [&](const T* a, const T* b, std::size_t i, std::size_t j) -> T {
    // i indexes the markers of a and j those of b, so the two arrays have lengths nA and nB.
    if (m.a[i] != 0 || m.b[j] != 0) return markerSum(m.b[j], m.a[i]);
    return metric(a, b);
  });
}

// The metrics on a pair without NaN.
template <class T>
auto hammingPair(std::size_t nvars) {
  return [nvars, divisor = static_cast<double>(nvars)](const T* a, const T* b) {
    T count = 0;
    forEachCoordinate(nvars, [&](std::size_t k) {
      // A float count stops at 2^24, where adding 1 rounds back; valueCF in avx2.cpp caps its
      // integer counter there to agree.
      if (a[k] != b[k]) count = count + T{1};
    });
    // Divides in double and rounds once to T: 3 differing of 4 gives 0.75, and nvars = 0 gives
    // 0/0, a NaN.
    return static_cast<T>(double{count} / divisor);
  };
}

template <class T>
auto jaccardPair(std::size_t nvars) {
  return [nvars](const T* a, const T* b) {
    T nonzero = 0;
    T differing = 0;
    forEachCoordinate(nvars, [&](std::size_t k) {
      // Coordinates that are zero in both enter neither count: {1,0,2,0} against {1,3,0,0} has 3
      // nonzero and 2 differing, so 2/3.
      if (a[k] != 0 || b[k] != 0) {
        nonzero = nonzero + T{1};
        if (a[k] != b[k]) differing = differing + T{1};
      }
    });
    // Testing nonzero first avoids 0/0, whose NaN sign can vary by processor.
    return nonzero != 0 ? differing / nonzero : jaccardNaN<T>();
  };
}

template <class T>
auto chebychevPair(std::size_t nvars) {
  return [nvars](const T* a, const T* b) {
    T m = 0;
    forEachCoordinate(nvars, [&](std::size_t k) {
      const T d = std::abs(a[k] - b[k]);
      // Equal infinities subtract to NaN even in unmarked pairs. The comparison is then false and
      // m stays: differences 3, NaN, 2 give 3.
      if (d > m) m = d;
    });
    return m;
  };
}

}  // namespace

void fillNaNMarkers(const double* x, std::size_t nobs, std::size_t nvars, double* markers) {
  fillMarkers(x, nobs, nvars, markers);
}
void fillNaNMarkers(const float* x, std::size_t nobs, std::size_t nvars, float* markers) {
  fillMarkers(x, nobs, nvars, markers);
}

// out is the start of the whole condensed array, not of the range: with nobs = 4, rows 1 to 2
// write elements 3 to 5. The markers must cover all nobs observations, since j runs past rows.end.
void distHammingRows(const double* x, std::size_t nobs, std::size_t nvars, const double* markers,
                     RowRange rows, double* out) {
  guardedRows(x, nobs, nvars, markers, rows, out, hammingPair<double>(nvars));
}
void distHammingCross(const CrossSets<double>& c, CrossMarkers<double> markers, RowRange rows) {
  guardedCross(c, markers, rows, hammingPair<double>(c.nvars));
}
void distHammingRows(const float* x, std::size_t nobs, std::size_t nvars, const float* markers,
                     RowRange rows, float* out) {
  guardedRows(x, nobs, nvars, markers, rows, out, hammingPair<float>(nvars));
}
void distHammingCross(const CrossSets<float>& c, CrossMarkers<float> markers, RowRange rows) {
  guardedCross(c, markers, rows, hammingPair<float>(c.nvars));
}
// Without the guard a NaN coordinate would count as both nonzero and differing, giving an
// ordinary-looking ratio.
void distJaccardRows(const double* x, std::size_t nobs, std::size_t nvars, const double* markers,
                     RowRange rows, double* out) {
  guardedRows(x, nobs, nvars, markers, rows, out, jaccardPair<double>(nvars));
}
void distJaccardCross(const CrossSets<double>& c, CrossMarkers<double> markers, RowRange rows) {
  guardedCross(c, markers, rows, jaccardPair<double>(c.nvars));
}
void distJaccardRows(const float* x, std::size_t nobs, std::size_t nvars, const float* markers,
                     RowRange rows, float* out) {
  guardedRows(x, nobs, nvars, markers, rows, out, jaccardPair<float>(nvars));
}
void distJaccardCross(const CrossSets<float>& c, CrossMarkers<float> markers, RowRange rows) {
  guardedCross(c, markers, rows, jaccardPair<float>(c.nvars));
}
void distChebychevRows(const double* x, std::size_t nobs, std::size_t nvars, const double* markers,
                       RowRange rows, double* out) {
  guardedRows(x, nobs, nvars, markers, rows, out, chebychevPair<double>(nvars));
}
// The guard matters most here, as d > m would skip a NaN coordinate and return the maximum of the
// others.
void distChebychevCross(const CrossSets<double>& c, CrossMarkers<double> markers, RowRange rows) {
  guardedCross(c, markers, rows, chebychevPair<double>(c.nvars));
}
void distChebychevRows(const float* x, std::size_t nobs, std::size_t nvars, const float* markers,
                       RowRange rows, float* out) {
  guardedRows(x, nobs, nvars, markers, rows, out, chebychevPair<float>(nvars));
}
void distChebychevCross(const CrossSets<float>& c, CrossMarkers<float> markers, RowRange rows) {
  guardedCross(c, markers, rows, chebychevPair<float>(c.nvars));
}

}  // namespace kernels
