// Pieces shared by the library's sources: the inputs exactly as one kernel call
// takes them, shape checks, preparation and the threaded run. Not installed.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>

#include "pairdist/pairdist.h"

namespace pairdist::detail {

/// What the kernels read: the (prepared) observations, their parameter and the
/// Minkowski exponent. Pointers into storage owned by the caller.
template <class T>
struct KernelInputs {
  const T* data = nullptr;
  std::size_t nobs = 0;
  std::size_t nvars = 0;
  Metric metric = Metric::Euclidean;
  const T* parameter = nullptr;  // seuclidean weights or mahalanobis factor
  T exponent = 2;
};

/// nobs * nvars, refusing a product that overflows or differs from `size`.
std::size_t checkShape(std::size_t size, std::size_t nobs, std::size_t nvars);

/// Validates and prepares. With copyPlain false, metrics that use the data as
/// they are leave prepared.data empty (the caller keeps pointing at its own).
/// With unset, prepared observations go into a fresh *unset instead of
/// prepared.data, saving the vector's zero-fill; prepared.data stays empty.
template <class T>
void prepareInto(std::span<const T> data, std::size_t nobs, std::size_t nvars, Metric metric,
                 const Options& options, bool copyPlain, Prepared<T>& prepared,
                 std::unique_ptr<T[]>* unset = nullptr);

/// True when the metric's kernel reads the data unchanged (without weights).
bool usesDataAsIs(Metric metric);
/// True for the metrics that accept Options::weights.
bool takesWeights(Metric metric);
/// dice ... yule.
bool isBoolean(Metric metric);

/// Every pair of `in` into out (pairCount(nobs) elements), on `threads` threads
/// (0: all cores), reporting progress and stopping with ErrorCode::Cancelled
/// once *cancel holds true. Sizes are the caller's to check.
template <class T>
void run(const KernelInputs<T>& in, T* out, unsigned threads, const ProgressCallback& progress,
         const std::atomic<bool>* cancel = nullptr);

}  // namespace pairdist::detail
