// Our own kits' vector paths (avx512, avx2) against the Highway walk on each
// target this CPU runs, one thread, the range kernels over every pair of
// (2000, 32) and (2000, 256) observations, both precisions. Rates are
// pair-coordinate updates per second, as in kernels_bench.cpp.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_data.h"
#include "isa.h"
#include "kernels.h"
#include "simd/hwy_path.h"
#include "simd/simd_kernels.h"

namespace {

using bench::Metric;

// Times five range kernels through tables of function pointers, one table per code path the CPU
// can run. paths() builds the tables, registerAll() combines them with the sizes and metrics, and
// rowsCase() picks the pointer for its metric and runs it over the full row range in the timed
// loop. Data, markers and output are made before that loop, so they don't count. main() registers
// both precisions before it runs anything.
struct Size {
  std::size_t nobs, nvars;
};

// The five metrics compared; Rows(x, nobs, nvars, markers, rows, out).
template <class T>
struct Path {
  std::string name;
  void (*euclidean)(const T*, std::size_t, std::size_t, kernels::RowRange, T*);
  void (*cityblock)(const T*, std::size_t, std::size_t, kernels::RowRange, T*);
  void (*oneMinusDot)(const T*, std::size_t, std::size_t, kernels::RowRange, T*);
  // hamming and chebychev take one pointer more than the other three, the markers, so the two
  // groups have different signatures.
  void (*hamming)(const T*, std::size_t, std::size_t, const T*, kernels::RowRange, T*);
  void (*chebychev)(const T*, std::size_t, std::size_t, const T*, kernels::RowRange, T*);
};

template <class T>
std::vector<Path<T>> paths() {
  std::vector<Path<T>> all;
  const std::vector<kernels::Isa> isas = kernels::supportedIsas();
  auto runs = [&](kernels::Isa isa) { return std::find(isas.begin(), isas.end(), isa) != isas.end(); };
  if (runs(kernels::Isa::Avx512)) {
    namespace k = kernels::avx512;
    // The braces fill Path by position. euclidean, cityblock and oneMinusDot share one signature,
    // and hamming and chebychev another, so swapping two within a group still compiles and times
    // the wrong kernel.
    all.push_back({"avx512", &k::euclideanRows, &k::cityblockRows, &k::oneMinusDotRows,
                   &k::hammingRows, &k::chebychevRows});
  }
  if (runs(kernels::Isa::Avx2)) {
    namespace k = kernels::avx2;
    all.push_back({"avx2", &k::euclideanRows, &k::cityblockRows, &k::oneMinusDotRows,
                   &k::hammingRows, &k::chebychevRows});
  }
  for (const kernels::hwy_path::Target& t : kernels::hwy_path::targets()) {
    const kernels::hwy_path::Entries<T>& e = t.table->of<T>();
    all.push_back({std::string("hwy-") + t.name, e.euclideanRows, e.cityblockRows,
                   e.oneMinusDotRows, e.hammingRows, e.chebychevRows});
  }
  return all;
}

template <class T>
void rowsCase(benchmark::State& state, Path<T> path, Metric m, Size s) {
  const std::vector<T> x = bench::observations<T>(m, s.nobs, s.nvars);
  // Made for all five metrics to keep the set-up uniform, though just hamming and chebychev are
  // passed them.
  std::vector<T> markers(s.nobs, T{0});
  kernels::fillNaNMarkers(x.data(), s.nobs, s.nvars, markers.data());
  std::vector<T> out(kernels::pairCount(s.nobs), T{1});  // faulted in before timing
  const kernels::RowRange rows{0, s.nobs};
  for (auto _ : state) {
    switch (m) {
      case Metric::Euclidean: path.euclidean(x.data(), s.nobs, s.nvars, rows, out.data()); break;
      case Metric::Cityblock: path.cityblock(x.data(), s.nobs, s.nvars, rows, out.data()); break;
      case Metric::OneMinusDot:
        path.oneMinusDot(x.data(), s.nobs, s.nvars, rows, out.data());
        break;
      case Metric::Hamming:
        path.hamming(x.data(), s.nobs, s.nvars, markers.data(), rows, out.data());
        break;
      case Metric::Chebychev:
        path.chebychev(x.data(), s.nobs, s.nvars, markers.data(), rows, out.data());
        break;
      // Any other metric would time an empty loop, so a metric added to registerAll() also needs a
      // case here and a pointer in Path.
      default: break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Work of one iteration: 2000 observations make 2000 * 1999 / 2 = 1,999,000 pairs, so 32
  // variables give 63,968,000 updates. The counter scales this by the iterations and divides by
  // the time.
  const double updates =
      static_cast<double>(kernels::pairCount(s.nobs)) * static_cast<double>(s.nvars);
  state.counters["updates/s"] =
      benchmark::Counter(updates, benchmark::Counter::kIsIterationInvariantRate);
}

template <class T>
void registerAll(const char* precision) {
  for (const Size s : {Size{2000, 32}, Size{2000, 256}})
    for (const Metric m : {Metric::Euclidean, Metric::Cityblock, Metric::OneMinusDot,
                           Metric::Hamming, Metric::Chebychev})
      for (const Path<T>& p : paths<T>()) {
        const std::string name = std::string(precision) + "/" +
                                 bench::metricName(m) +
                                 "/" + std::to_string(s.nobs) + "x" + std::to_string(s.nvars) +
                                 "/" + p.name;
        // The library keeps copies of p, m and s, and rowsCase takes its Path by value, so a case
        // doesn't depend on the vector from paths(), which is gone when the loop ends.
        benchmark::RegisterBenchmark(name.c_str(), rowsCase<T>, p, m, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll<double>("double");
  registerAll<float>("single");
  // Takes the flags it knows out of argv; whatever is left is reported as unrecognised and ends
  // the program with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
