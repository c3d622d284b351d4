// Reproducible benchmark inputs; the same seed gives the same data on every run.
#include "bench_data.h"

#include <random>

namespace bench {

// Fills vectors from generators built anew with a fixed seed inside each call, so a result depends
// on the arguments and not on earlier calls. The definitions stay out of the header, so the
// explicit instantiations at the end decide which element types link.
const char* metricName(Metric m) { return kernels::metricRow(m).names[0]; }

template <class T>
std::vector<T> observations(Metric m, std::size_t nobs, std::size_t nvars) {
  std::mt19937_64 rng(42);
  std::vector<T> x(nobs * nvars);
  if (m == Metric::Hamming || m == Metric::Jaccard) {
    std::uniform_int_distribution<int> pick(0, 2);
    for (T& v : x) v = static_cast<T>(pick(rng));
  } else {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (T& v : x) v = static_cast<T>(unit(rng));
  }
  return x;
}

template <class T>
std::vector<T> parameter(Metric m, std::size_t nvars) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.5, 1.5);
  std::vector<T> p;
  if (m == Metric::SEuclidean) {
    for (std::size_t k = 0; k < nvars; ++k) p.push_back(static_cast<T>(unit(rng)));
  } else if (m == Metric::Mahalanobis) {
    p.assign(nvars * nvars, T{0});
    // Fills each column down to its diagonal and leaves the zeros below it. Element (r, c) sits at
    // r + c * nvars: with nvars 4, (1, 2) is p[9]. Off-diagonal values stay within about 0.05 of
    // zero.
    for (std::size_t c = 0; c < nvars; ++c)
      for (std::size_t r = 0; r <= c; ++r)
        p[r + c * nvars] = static_cast<T>(r == c ? unit(rng) : 0.1 * (unit(rng) - 1.0));
  }
  return p;
}

template std::vector<double> observations<double>(Metric, std::size_t, std::size_t);
template std::vector<float> observations<float>(Metric, std::size_t, std::size_t);
template std::vector<double> parameter<double>(Metric, std::size_t);
template std::vector<float> parameter<float>(Metric, std::size_t);

}  // namespace bench
