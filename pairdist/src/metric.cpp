// Metric names: one full name per metric (plus the chebyshev spelling), matched
// without regard to letter case; an unknown name is refused with the list.
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "pairdist/pairdist.h"

namespace pairdist {
namespace {

constexpr std::array<std::pair<const char*, Metric>, 12> kNames{{
    {"euclidean", Metric::Euclidean},
    {"seuclidean", Metric::SEuclidean},
    {"cityblock", Metric::Cityblock},
    {"minkowski", Metric::Minkowski},
    {"chebychev", Metric::Chebychev},
    {"chebyshev", Metric::Chebychev},
    {"cosine", Metric::Cosine},
    {"correlation", Metric::Correlation},
    {"spearman", Metric::Spearman},
    {"hamming", Metric::Hamming},
    {"jaccard", Metric::Jaccard},
    {"mahalanobis", Metric::Mahalanobis},
}};

constexpr const char* kNameList =
    "euclidean, seuclidean, cityblock, minkowski, chebychev (or chebyshev), cosine, "
    "correlation, spearman, hamming, jaccard, mahalanobis";

bool equalIgnoringCase(std::string_view a, const char* b) {
  std::string_view bv(b);
  if (a.size() != bv.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(a[k])) != bv[k]) return false;
  return true;
}

}  // namespace

Metric metricFromName(std::string_view name) {
  for (const auto& [text, metric] : kNames)
    if (equalIgnoringCase(name, text)) return metric;
  throw Error(ErrorCode::BadName,
              "unknown metric '" + std::string(name) + "'; valid metrics: " + kNameList);
}

const char* metricName(Metric metric) {
  for (const auto& [text, m] : kNames)
    if (m == metric) return text;
  return "unknown";
}

const char* metricNameList() { return kNameList; }

}  // namespace pairdist
