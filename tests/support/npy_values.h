// Between std::vector and npy::Array in tests: a float64 or float32 array of a
// given shape and order holding the values as they stand, and the values back.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "npy.h"

namespace testing_npy {

/// The array's data read as elements of T (no dtype check: the caller knows it).
template <class T>
std::vector<T> valuesOf(const npy::Array& a) {
  std::vector<T> v(a.data.size() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), a.data.data(), v.size() * sizeof(T));
  return v;
}

/// A Float64 (T = double) or Float32 (T = float) array over the values.
template <class T>
npy::Array arrayOf(const std::vector<T>& v, std::vector<std::uint64_t> shape, bool fortran) {
  static_assert(sizeof(T) == 8 || sizeof(T) == 4);
  npy::Array a;
  a.dtype = sizeof(T) == 8 ? npy::Dtype::Float64 : npy::Dtype::Float32;
  a.shape = std::move(shape);
  a.fortranOrder = fortran;
  a.data.resize(v.size() * sizeof(T));
  if (!v.empty()) std::memcpy(a.data.data(), v.data(), a.data.size());
  return a;
}

}  // namespace testing_npy
