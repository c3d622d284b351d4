// A job's data in the precision it computes in, and the memory a job needs
// before any of it is made: both checked against the budget (memory_room.h)
// before the allocation, so a job too large is refused with exit 2 rather than
// killed halfway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "memory_room.h"
#include "read_matrix.h"

namespace cli {

/// The values of m in precision T: the matrix's own when they already are T,
/// otherwise converted (rounded, for single) into `converted`, once the copy
/// is known to fit. `name` names the input in the refusal.
template <class T>
std::span<const T> valuesAs(const Matrix& m, std::vector<T>& converted, const std::string& name) {
  if constexpr (sizeof(T) == 4) {
    if (m.single) return m.singles();
  } else {
    if (!m.single) return m.doubles();
  }
  checkMemory(std::uint64_t{m.rows} * m.cols * sizeof(T),
              name + "'s " + std::to_string(m.rows) + " observations in " +
                  (sizeof(T) == 4 ? "single" : "double") + " precision");
  if constexpr (sizeof(T) == 4)
    converted.assign(m.doubles().begin(), m.doubles().end());
  else
    converted.assign(m.singles().begin(), m.singles().end());
  return converted;
}

/// Refuses a job whose prepared copy of the data (the observations of a, and
/// of b when given, in `itemSize` bytes each) and `resultBytes` of results held
/// whole cannot fit.
inline void checkJobMemory(const Matrix& a, const Matrix* b, std::size_t itemSize,
                           std::uint64_t resultBytes) {
  const std::uint64_t rows = std::uint64_t{a.rows} + (b != nullptr ? b->rows : 0);
  checkMemory(rows * a.cols * itemSize + resultBytes,
              "the prepared data of " + std::to_string(rows) + " observations" +
                  (resultBytes > 0 ? " and the results" : ""));
}

}  // namespace cli
