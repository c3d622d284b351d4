// Metric names: one full name per metric, first, then SciPy's other spellings, matched
// without regard to letter case; an unknown name is refused with the list.
#include <cctype>
#include <string>
#include <utility>

#include "pairdist/pairdist.h"

namespace pairdist {
namespace {

constexpr std::pair<const char*, Metric> kNames[] = {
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
    {"matching", Metric::Hamming},
    {"jaccard", Metric::Jaccard},
    {"mahalanobis", Metric::Mahalanobis},
    {"sqeuclidean", Metric::SqEuclidean},
    {"sqe", Metric::SqEuclidean},
    {"sqeuclid", Metric::SqEuclidean},
    {"braycurtis", Metric::BrayCurtis},
    {"canberra", Metric::Canberra},
    {"jensenshannon", Metric::JensenShannon},
    {"js", Metric::JensenShannon},
    {"dice", Metric::Dice},
    {"kulczynski1", Metric::Kulczynski1},
    {"rogerstanimoto", Metric::RogersTanimoto},
    {"russellrao", Metric::RussellRao},
    {"sokalmichener", Metric::SokalMichener},
    {"sokalsneath", Metric::SokalSneath},
    {"yule", Metric::Yule},
};

constexpr const char* kNameList =
    "euclidean, sqeuclidean (or sqe, sqeuclid), seuclidean, cityblock, minkowski, chebychev "
    "(or chebyshev), braycurtis, canberra, jensenshannon (or js), mahalanobis, cosine, "
    "correlation, spearman, hamming (or matching), jaccard, dice, kulczynski1, "
    "rogerstanimoto, russellrao, sokalmichener, sokalsneath, yule";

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
