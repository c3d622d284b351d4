// The pair walks every kernel shares: rows i ascending, within a row j = i+1 ...
// nobs-1 ascending, one output element per pair written front to back from
// the row range's condensed offset; or, across two sets, row i of a against
// j = 0 ... nB-1 of b, into output row i. Observation i is re-read for every
// pair; the second observation is one forward cursor that never moves back.
#pragma once

#include <cstddef>
#include <type_traits>

#include "kernels.h"

namespace kernels {

/// Calls pair(a, b), or pair(a, b, i, j) when it takes the indices too, for
/// every pair of the rows and stores its result.
template <class T, class Pair>
inline void walkPairs(const T* x, std::size_t nobs, std::size_t nvars, RowRange rows, T* out,
                      Pair&& pair) {
  if (nobs == 0) return;
  T* o = out + condensedOffset(nobs, rows.begin);
  for (std::size_t i = rows.begin; i < rows.end; ++i) {
    const T* a = x + i * nvars;
    const T* b = a + nvars;
    for (std::size_t j = i + 1; j < nobs; ++j, b += nvars) {
      if constexpr (std::is_invocable_v<Pair&, const T*, const T*, std::size_t, std::size_t>)
        *o++ = pair(a, b, i, j);
      else
        *o++ = pair(a, b);
    }
  }
}

/// The same over the pairs of a cross form: pair(a_i, b_j) (or with i, j),
/// row i of a the first observation.
template <class T, class Pair>
inline void walkCrossPairs(const CrossSets<T>& c, RowRange rows, Pair&& pair) {
  for (std::size_t i = rows.begin; i < rows.end && i < c.nA; ++i) {
    const T* a = c.a + i * c.nvars;
    const T* b = c.b;
    T* o = c.out + i * c.rowStride;
    for (std::size_t j = 0; j < c.nB; ++j, b += c.nvars) {
      if constexpr (std::is_invocable_v<Pair&, const T*, const T*, std::size_t, std::size_t>)
        o[j] = pair(a, b, i, j);
      else
        o[j] = pair(a, b);
    }
  }
}

/// step(k) for k = 0 ... n-1 in ascending order, in blocks of four and then the
/// n mod 4 remaining ones; the blocks never reorder the steps.
template <class Step>
inline void forEachCoordinate(std::size_t n, Step&& step) {
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    step(k);
    step(k + 1);
    step(k + 2);
    step(k + 3);
  }
  for (; k < n; ++k) step(k);
}

/// The whole matrix as one range.
constexpr RowRange allRows(std::size_t nobs) { return RowRange{0, nobs}; }

}  // namespace kernels
