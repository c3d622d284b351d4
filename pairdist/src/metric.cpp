// Metric names, from the kernels' metric table: one full name per metric, first, then SciPy's
// other spellings, matched without regard to letter case; an unknown name is refused with the list.
#include <cctype>
#include <string>

#include "internal.h"
#include "metric_table.h"
#include "pairdist/pairdist.h"

namespace pairdist {
namespace {

// The table's rows are in Metric's order, so a Metric indexes its row.
#define PAIRDIST_SAME_ORDER(Id, ...) \
  static_assert(static_cast<int>(Metric::Id) == static_cast<int>(kernels::MetricId::Id));
KERNELS_METRICS(PAIRDIST_SAME_ORDER)
#undef PAIRDIST_SAME_ORDER
static_assert(kernels::kMetricCount == static_cast<std::size_t>(Metric::Yule) + 1);

bool equalIgnoringCase(std::string_view a, const char* b) {
  std::string_view bv(b);
  if (a.size() != bv.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(a[k])) != bv[k]) return false;
  return true;
}

// "euclidean, ..., chebychev (or chebyshev), ...".
std::string nameList() {
  std::string list;
  for (const kernels::MetricRow& row : kernels::kMetricTable) {
    if (!list.empty()) list += ", ";
    list += row.names[0];
    for (std::size_t k = 1; k < std::size(row.names) && row.names[k] != nullptr; ++k)
      list += std::string(k == 1 ? " (or " : ", ") + row.names[k];
    if (row.names[1] != nullptr) list += ")";
  }
  return list;
}

// Built on first use, so that callers during static initialisation get it too.
const std::string& names() {
  static const std::string list = nameList();
  return list;
}

}  // namespace

Metric metricFromName(std::string_view name) {
  for (const kernels::MetricRow& row : kernels::kMetricTable)
    for (const char* text : row.names)
      if (text != nullptr && equalIgnoringCase(name, text)) return static_cast<Metric>(row.id);
  throw Error(ErrorCode::BadName,
              "unknown metric '" + std::string(name) + "'; valid metrics: " + names());
}

const char* metricName(Metric metric) {
  const auto k = static_cast<std::size_t>(metric);
  return k < kernels::kMetricCount ? kernels::kMetricTable[k].names[0] : "unknown";
}

const char* metricNameList() { return names().c_str(); }

}  // namespace pairdist
