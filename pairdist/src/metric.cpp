// Metric names and keywords, from the kernels' metric table: one full name per metric,
// first, then SciPy's and scikit-learn's other spellings, matched without regard to
// letter case; an unknown name is refused with the nearest one and the list.
#include <algorithm>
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

// Keyword's order is the bit order of kernels::keyword.
constexpr unsigned kKeywordBits[] = {kernels::keyword::P, kernels::keyword::W, kernels::keyword::V,
                                     kernels::keyword::VI, kernels::keyword::Base};
constexpr const char* kKeywordNames[] = {"p", "w", "V", "VI", "base"};
static_assert(std::size(kKeywordBits) == static_cast<std::size_t>(Keyword::Base) + 1);

std::string lowerCase(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

template <class F>
void forEachName(const kernels::MetricRow& row, F&& f) {
  for (const char* text : row.names)
    if (text != nullptr) f(std::string_view(text));
}

// "euclidean, seuclidean, ...", canonical names only: every alias is accepted too.
std::string nameList() {
  std::string list;
  for (const kernels::MetricRow& row : kernels::kMetricTable) {
    if (!list.empty()) list += ", ";
    list += row.names[0];
  }
  return list;
}

// Built on first use, so that callers during static initialisation get it too.
const std::string& names() {
  static const std::string list = nameList();
  return list;
}

// Levenshtein distance.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace

Metric metricFromName(std::string_view name) {
  const std::string lower = lowerCase(name);
  for (const kernels::MetricRow& row : kernels::kMetricTable)
    for (const char* text : row.names)
      if (text != nullptr && lower == text) return static_cast<Metric>(row.id);
  const std::string near = suggestMetric(name);
  throw Error(ErrorCode::BadName, "unknown metric '" + std::string(name) + "'" +
                                      (near.empty() ? "" : "; did you mean " + near + "?") +
                                      " Valid metrics: " + names() +
                                      " (and SciPy's and scikit-learn's aliases of them)");
}

std::string nearestName(std::string_view given, const std::vector<std::string>& candidates) {
  std::string best;
  std::size_t bestDistance = std::max<std::size_t>(2, given.size() / 3) + 1;
  for (const std::string& c : candidates) {
    const std::size_t d = editDistance(given, c);
    if (d < bestDistance) best = c, bestDistance = d;
  }
  return best;
}

std::string suggestMetric(std::string_view given) {
  // Aliases of one or two letters are near every short slip; they are accepted
  // as they stand but never suggested.
  constexpr std::size_t kShortestSuggested = 3;
  std::vector<std::string> names;
  std::vector<std::size_t> rowOfName;
  for (const kernels::MetricRow& row : kernels::kMetricTable)
    forEachName(row, [&](std::string_view text) {
      if (text.size() < kShortestSuggested) return;
      names.emplace_back(text);
      rowOfName.push_back(static_cast<std::size_t>(row.id));
    });
  const std::string near = nearestName(lowerCase(given), names);
  if (near.empty()) return near;
  const auto k =
      static_cast<std::size_t>(std::find(names.begin(), names.end(), near) - names.begin());
  return kernels::kMetricTable[rowOfName[k]].names[0];
}

const char* metricName(Metric metric) {
  const auto k = static_cast<std::size_t>(metric);
  return k < kernels::kMetricCount ? kernels::kMetricTable[k].names[0] : "unknown";
}

std::vector<std::string> metricAliases(Metric metric) {
  std::vector<std::string> all;
  forEachName(detail::rowOf(metric), [&](std::string_view text) { all.emplace_back(text); });
  return all;
}

std::vector<Metric> allMetrics() {
  std::vector<Metric> all;
  for (const kernels::MetricRow& row : kernels::kMetricTable)
    all.push_back(static_cast<Metric>(row.id));
  return all;
}

const char* metricNameList() { return names().c_str(); }

const char* keywordName(Keyword keyword) {
  return kKeywordNames[static_cast<std::size_t>(keyword)];
}

bool takesKeyword(Metric metric, Keyword keyword) {
  return (detail::rowOf(metric).keywords() & kKeywordBits[static_cast<std::size_t>(keyword)]) != 0;
}

std::vector<Keyword> metricKeywords(Metric metric) {
  std::vector<Keyword> taken;
  for (std::size_t k = 0; k < std::size(kKeywordBits); ++k)
    if (takesKeyword(metric, static_cast<Keyword>(k))) taken.push_back(static_cast<Keyword>(k));
  return taken;
}

}  // namespace pairdist
