// What the library tests ask of a metric, read from the kernels' metric table (whose rows
// are in pairdist::Metric's order): every metric, and which are NaN-guarded, boolean or weighted.
#pragma once

#include <cstddef>
#include <vector>

#include "metric_table.h"
#include "pairdist/pairdist.h"

namespace metric_facts {

inline const kernels::MetricRow& rowOf(pairdist::Metric m) {
  return kernels::kMetricTable[static_cast<std::size_t>(m)];
}

/// Every metric, in the table's order.
inline std::vector<pairdist::Metric> allMetrics() {
  std::vector<pairdist::Metric> metrics;
  for (const kernels::MetricRow& row : kernels::kMetricTable)
    metrics.push_back(static_cast<pairdist::Metric>(row.id));
  return metrics;
}

/// Whether the metric fixes the NaN a pair gets (a marker sum or a constant).
inline bool nanGuarded(pairdist::Metric m) { return rowOf(m).nanGuarded(); }
inline bool isBoolean(pairdist::Metric m) { return rowOf(m).isBoolean(); }
inline bool takesWeights(pairdist::Metric m) { return rowOf(m).takesWeights(); }

}  // namespace metric_facts
