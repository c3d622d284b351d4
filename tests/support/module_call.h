// Drives the built module the way a host does: load the file once, build host
// arrays, call zolFunction, adopt what it left in the first output slot.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "zu_host.h"

namespace testing_host {

inline const zuhost::Module& module() {
  static const zuhost::Module m(PAIRDIST_MODULE_PATH);
  return m;
}

/// Calls the module with the inputs and numOutputs requested; returns the array
/// left in the first slot (null when none was created). Errors propagate as
/// zuhost::HostError.
inline zuhost::Array call(std::vector<const zuArray_tag*> inputs, int numOutputs = 1) {
  zuArray_tag* slots[2] = {nullptr, nullptr};
  try {
    module().call(numOutputs, slots, static_cast<int>(inputs.size()), inputs.data());
  } catch (...) {
    zuhost::adopt(slots[0]);
    throw;
  }
  return zuhost::adopt(slots[0]);
}

template <class T>
constexpr zuClassID classOf() {
  return sizeof(T) == 8 ? zuDOUBLE_CLASS : zuSINGLE_CLASS;
}

/// nvars x nobs observation matrix whose observation j is x[j*nvars ...].
template <class T>
zuhost::Array observations(const std::vector<T>& x, zuSize nobs, zuSize nvars) {
  return zuhost::makeMatrix<T>(classOf<T>(), nvars, nobs, std::span<const T>(x));
}

/// The elements of an output array, as T.
template <class T>
std::vector<T> values(const zuArray_tag* a) {
  const T* p = static_cast<const T*>(a->realData);
  const std::size_t n = std::size_t{a->dims[0]} * a->dims[1];
  return std::vector<T>(p, p + n);
}

/// Distances through the module for one selector, with an optional parameter.
template <class T>
std::vector<T> distances(const std::vector<T>& x, zuSize nobs, zuSize nvars,
                         const std::string& metric, const zuArray_tag* parameter = nullptr) {
  auto data = observations(x, nobs, nvars);
  auto name = zuhost::makeChar(metric);
  std::vector<const zuArray_tag*> in{data.get(), name.get()};
  if (parameter) in.push_back(parameter);
  auto out = call(in);
  return values<T>(out.get());
}

}  // namespace testing_host
