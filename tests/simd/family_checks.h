// The family's vector policies (sqeuclidean, braycurtis, canberra, weighted
// cityblock) of one path's table, range and cross forms, against the loops of
// family_reference.h, bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "family_reference.h"
#include "kernels.h"
#include "reference.h"
#include "simd/simd_kernels.h"

namespace family_checks {

using kernels::RowRange;

enum class Policy { SqEuclidean, BrayCurtis, Canberra, Cityblock };

template <class T>
T referencePair(Policy p, const T* a, const T* b, std::size_t n, const T* w) {
  switch (p) {
    case Policy::SqEuclidean:
      return reference::sqeuclidean(a, b, n, w);
    case Policy::BrayCurtis:
      return reference::braycurtis(a, b, n, w);
    case Policy::Canberra:
      return reference::canberra(a, b, n, w);
    case Policy::Cityblock:
      return reference::weightedCityblock(a, b, n, w);
  }
  return 0;
}

template <class T>
void rowsOf(const kernels::simd::Entries<T>& e, Policy p, const T* x, std::size_t nobs,
            std::size_t nvars, const T* w, T* out) {
  const RowRange rows{0, nobs};
  switch (p) {
    case Policy::SqEuclidean:
      return e.sqeuclideanRows(x, nobs, nvars, rows, out);
    case Policy::BrayCurtis:
      return e.brayCurtisRows(x, nobs, nvars, rows, out);
    case Policy::Canberra:
      return e.canberraRows(x, nobs, nvars, rows, out);
    case Policy::Cityblock:
      return e.weightedCityblockRows(x, nobs, nvars, w, rows, out);
  }
}

template <class T>
void crossOf(const kernels::simd::Entries<T>& e, Policy p, const kernels::CrossSets<T>& c,
             const T* w) {
  const RowRange rows{0, c.nA};
  switch (p) {
    case Policy::SqEuclidean:
      return e.sqeuclideanCross(c, rows);
    case Policy::BrayCurtis:
      return e.brayCurtisCross(c, rows);
    case Policy::Canberra:
      return e.canberraCross(c, rows);
    case Policy::Cityblock:
      return e.weightedCityblockCross(c, w, rows);
  }
}

// Equal bits, or both NaN (these metrics leave a NaN's payload to arithmetic).
template <class T>
bool same(T a, T b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <class T>
void checkPolicy(const kernels::simd::Entries<T>& e, Policy p) {
  const bool weighted = p == Policy::Cityblock;
  // Sizes around 2 to 16 lanes, blocks of them, and a coordinate chunk.
  for (std::size_t nvars : {1u, 3u, 8u, 17u, 300u})
    for (std::size_t nobs : {2u, 9u, 40u, 77u}) {
      SCOPED_TRACE("nobs " + std::to_string(nobs) + " nvars " + std::to_string(nvars));
      const auto seed = static_cast<std::uint32_t>(nobs * 31 + nvars);
      std::vector<T> x = reference::randomData<T>(nobs * nvars, seed, 0.1);
      std::vector<T> w = reference::randomData<T>(nvars, seed + 1);
      for (std::size_t k = 0; k < nvars; ++k) w[k] = k % 5 == 2 ? T{0} : std::fabs(w[k]);
      const T* wp = weighted ? w.data() : nullptr;
      const std::vector<T> want = reference::condensed(x, nobs, nvars, [&](const T* a, const T* b) {
        return referencePair(p, a, b, nvars, wp);
      });
      std::vector<T> got(want.size());
      rowsOf(e, p, x.data(), nobs, nvars, wp, got.data());
      for (std::size_t k = 0; k < want.size(); ++k)
        ASSERT_TRUE(same(got[k], want[k])) << "pair " << k << ": " << got[k] << " vs " << want[k];
      const std::size_t nA = nobs / 3 + 1;
      const std::size_t nB = nobs - nA;
      std::vector<T> cross(nA * nB);
      const kernels::CrossSets<T> sets{x.data(),     nA, x.data() + nA * nvars, nB, nvars,
                                       cross.data(), nB};
      crossOf(e, p, sets, wp);
      for (std::size_t i = 0; i < nA; ++i)
        for (std::size_t j = 0; j < nB; ++j)
          ASSERT_TRUE(
              same(cross[i * nB + j], want[kernels::condensedOffset(nobs, i) + nA + j - i - 1]))
              << "cross (" << i << ", " << j << ")";
    }
}

// Every policy in both precisions.
inline void checkPolicies(const kernels::simd::Entries<double>& d,
                          const kernels::simd::Entries<float>& f) {
  for (Policy p : {Policy::SqEuclidean, Policy::BrayCurtis, Policy::Canberra, Policy::Cityblock}) {
    SCOPED_TRACE(static_cast<int>(p));
    checkPolicy<double>(d, p);
    checkPolicy<float>(f, p);
  }
}

}  // namespace family_checks
