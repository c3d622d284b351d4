// What the module tests share: building host inputs tersely, calling the module
// with slots the test owns (to see what a refused call left there), the host's
// live counts, and the kernels called directly as the module should call them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kernels.h"
#include "whole_matrix.h"
#include "module_call.h"
#include "zu.h"
#include "zu_host.h"

namespace entry_tests {

template <class... A>
std::vector<zuhost::Array> arrays(A&&... a) {
  std::vector<zuhost::Array> v;
  (v.push_back(std::forward<A>(a)), ...);
  return v;
}

inline std::vector<const zuArray_tag*> pointers(const std::vector<zuhost::Array>& owned) {
  std::vector<const zuArray_tag*> p;
  for (const auto& a : owned) p.push_back(a.get());
  return p;
}

/// rows x cols zeros of a class.
inline zuhost::Array zeros(zuClassID classId, zuSize rows, zuSize cols) {
  return zuhost::makeNumeric(classId, rows, cols);
}

/// A 1 x 1 array of the element type's class holding v.
template <class E>
zuhost::Array scalar(zuClassID classId, E v) {
  return zuhost::makeMatrix<E>(classId, 1, 1, std::span<const E>(&v, 1));
}

/// rows x cols array of T's class (double or single) with the given elements.
template <class T>
zuhost::Array matrix(zuSize rows, zuSize cols, const std::vector<T>& colMajor) {
  return zuhost::makeMatrix<T>(testing_host::classOf<T>(), rows, cols,
                               std::span<const T>(colMajor));
}

/// The host's live counts, to show a call created or leaked nothing.
struct HostCounts {
  std::size_t arrays = zuhost::liveArrayCount();
  std::size_t blocks = zuhost::liveBlockCount();
  std::size_t messages = zuhost::liveMessageCount();
};

/// What a call left behind: the error it raised (empty when none) and both
/// output slots, adopted.
struct CallResult {
  std::string error;
  zuhost::Array first;
  zuhost::Array second;
};

inline CallResult callModule(std::vector<const zuArray_tag*> inputs, int numOutputs = 1) {
  zuArray_tag* slots[2] = {nullptr, nullptr};
  CallResult r;
  try {
    testing_host::module().call(numOutputs, slots, static_cast<int>(inputs.size()),
                                inputs.data());
  } catch (const zuhost::HostError& e) {
    r.error = e.identifier();
  }
  r.first = zuhost::adopt(slots[0]);
  r.second = zuhost::adopt(slots[1]);
  return r;
}

/// The extra parameters one random case uses for every selector that takes one.
template <class T>
struct Parameters {
  std::vector<T> weights;  // nvars, then two NaNs the kernel must not read
  double exponent;
  std::vector<T> factor;  // nvars x nvars, NaN below the diagonal, then two NaNs
};

/// The whole-matrix kernel a selector names, called directly.
template <class T>
std::vector<T> direct(const std::string& selector, const std::vector<T>& x, std::uint32_t nobs,
                      std::uint32_t nvars, const Parameters<T>& p) {
  std::vector<T> out(kernels::pairCount(nobs));
  const T* d = x.data();
  T* o = out.data();
  if (selector == "euc") kernels::distEuclidean(d, nobs, nvars, o);
  if (selector == "seu") kernels::distSEuclidean(d, nobs, nvars, p.weights.data(), o);
  if (selector == "cit") kernels::distCityblock(d, nobs, nvars, o);
  if (selector == "min") kernels::distMinkowski(d, nobs, nvars, static_cast<T>(p.exponent), o);
  if (selector == "cos" || selector == "cor" || selector == "spe")
    kernels::distOneMinusDot(d, nobs, nvars, o);
  if (selector == "ham") kernels::distHamming(d, nobs, nvars, o);
  if (selector == "jac") kernels::distJaccard(d, nobs, nvars, o);
  if (selector == "che") kernels::distChebychev(d, nobs, nvars, o);
  if (selector == "mah") kernels::distMahalanobis(d, nobs, nvars, p.factor.data(), o);
  return out;
}

inline const std::vector<std::string> kSelectors = {"euc", "seu", "cit", "min", "cos", "cor",
                                                    "spe", "ham", "jac", "che", "mah"};

}  // namespace entry_tests
