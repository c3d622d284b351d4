// Three points of a 3-4-5 triangle: the condensed Euclidean distances are exact.
#include <cstdio>
#include <vector>

#include "pairdist/pairdist.h"

// The library's own headers stay its own: none reaches a user's include path
// under a bare name.
#if __has_include("kernels.h") || __has_include("metric_table.h") || __has_include("isa.h") || \
    __has_include("internal.h")
#error "a header of pairdist's kernels or sources is on the user's include path"
#endif

int main() {
  const std::vector<double> x{0, 0, 3, 0, 0, 4};
  const std::vector<double> d = pairdist::pdist(x, 3, 2, pairdist::metricFromName("euclidean"));
  if (d != std::vector<double>{3, 4, 5}) {
    std::fprintf(stderr, "consumer: got %g %g %g\n", d[0], d[1], d[2]);
    return 1;
  }
  // The same through a column-major view and a MetricSpec.
  const std::vector<double> columns{0, 3, 0, 0, 0, 4};
  const pairdist::MetricSpec minkowski = pairdist::MetricSpec::minkowski(2);
  if (pairdist::pdist(pairdist::MatrixView<double>::columnMajor(columns.data(), 3, 2), minkowski,
                      {.threads = 2}) != d) {
    std::fputs("consumer: the view form differs\n", stderr);
    return 1;
  }
  std::puts("consumer: ok");
  return 0;
}
