// The family's vector policies (sqeuclidean, braycurtis, canberra, weighted
// cityblock) of one path's forms by metric, range and cross, against the
// loops of family_reference.h, bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "family_reference.h"
#include "kernels.h"
#include "metric_table.h"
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
using Forms = std::array<kernels::simd::PathKernels<T>, kernels::kMetricCount>;

kernels::MetricId idOf(Policy p) {
  switch (p) {
    case Policy::SqEuclidean:
      return kernels::MetricId::SqEuclidean;
    case Policy::BrayCurtis:
      return kernels::MetricId::BrayCurtis;
    case Policy::Canberra:
      return kernels::MetricId::Canberra;
    case Policy::Cityblock:
      break;
  }
  return kernels::MetricId::Cityblock;
}

// The path's form of the policy's metric (the weighted one where w is set),
// which must take the call.
template <class T>
void rowsOf(const Forms<T>& forms, Policy p, const T* x, std::size_t nobs, std::size_t nvars,
            const T* w, T* out) {
  const kernels::simd::PathKernels<T>& f = forms[static_cast<std::size_t>(idOf(p))];
  const auto form = w != nullptr && f.weightedRows != nullptr ? f.weightedRows : f.rows;
  ASSERT_NE(form, nullptr);
  const kernels::RowsCall<T> c{
      x, nobs, nvars, w, T{0}, nullptr, nullptr, nullptr, RowRange{0, nobs}, out};
  ASSERT_TRUE(form(c)) << "the path declined";
}

template <class T>
void crossOf(const Forms<T>& forms, Policy p, const kernels::CrossSets<T>& sets, const T* w) {
  const kernels::simd::PathKernels<T>& f = forms[static_cast<std::size_t>(idOf(p))];
  const auto form = w != nullptr && f.weightedCross != nullptr ? f.weightedCross : f.cross;
  ASSERT_NE(form, nullptr);
  const kernels::CrossCall<T> c{sets, w, T{0}, {}, nullptr, nullptr, nullptr, RowRange{0, sets.nA}};
  ASSERT_TRUE(form(c)) << "the path declined";
}

// Equal bits, or both NaN (these metrics leave a NaN's payload to arithmetic).
template <class T>
bool same(T a, T b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The policy unweighted (but for city block, whose plain form is the walk's
// own) or with weights, some of them zero.
template <class T>
void checkPolicy(const Forms<T>& e, Policy p, bool weighted) {
  // Sizes around 2 to 16 lanes, blocks of them, and a coordinate chunk, with
  // 300 rows past one accumulator tile of 256 second observations.
  for (std::size_t nvars : {1u, 3u, 8u, 17u, 300u})
    for (std::size_t nobs : {2u, 9u, 40u, 77u, 300u}) {
      if (nobs == 300 && nvars != 300) continue;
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
      if (::testing::Test::HasFatalFailure()) return;
      for (std::size_t k = 0; k < want.size(); ++k)
        ASSERT_TRUE(same(got[k], want[k])) << "pair " << k << ": " << got[k] << " vs " << want[k];
      const std::size_t nA = nobs / 3 + 1;
      const std::size_t nB = nobs - nA;
      std::vector<T> cross(nA * nB);
      const kernels::CrossSets<T> sets{x.data(),     nA, x.data() + nA * nvars, nB, nvars,
                                       cross.data(), nB};
      crossOf(e, p, sets, wp);
      if (::testing::Test::HasFatalFailure()) return;
      for (std::size_t i = 0; i < nA; ++i)
        for (std::size_t j = 0; j < nB; ++j)
          ASSERT_TRUE(
              same(cross[i * nB + j], want[kernels::condensedOffset(nobs, i) + nA + j - i - 1]))
              << "cross (" << i << ", " << j << ")";
    }
}

// Every policy in both precisions.
inline void checkPolicies(const Forms<double>& d, const Forms<float>& f) {
  for (Policy p : {Policy::SqEuclidean, Policy::BrayCurtis, Policy::Canberra, Policy::Cityblock}) {
    SCOPED_TRACE(static_cast<int>(p));
    for (bool weighted : {false, true}) {
      if (p == Policy::Cityblock && !weighted) continue;
      SCOPED_TRACE(weighted ? "weighted" : "unweighted");
      checkPolicy<double>(d, p, weighted);
      checkPolicy<float>(f, p, weighted);
    }
  }
}

}  // namespace family_checks
