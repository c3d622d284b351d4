// Creating and filling a large output: through the host's
// zuCreateNumericMatrix_730 (large blocks from anonymous memory, huge pages
// where the system allows) against a plain calloc and a value-initialised new
// buffer. Each iteration creates, writes every element once and releases, as
// one call of the module does; the rate is output bytes per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "zu.h"
#include "zu_host.h"

namespace {

// The kernels write every element once, front to back.
void fill(double* p, std::size_t n) {
  for (std::size_t e = 0; e < n; ++e) p[e] = static_cast<double>(e);
  benchmark::DoNotOptimize(p);
  benchmark::ClobberMemory();
}

void setRate(benchmark::State& state, std::size_t n) {
  state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(n * sizeof(double)),
                                                 benchmark::Counter::kIsIterationInvariantRate,
                                                 benchmark::Counter::kIs1024);
}

void hostOutput(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    zuhost::Array a = zuhost::adopt(zuCreateNumericMatrix_730(1, static_cast<zuSize>(n), zuDOUBLE_CLASS, 0));
    fill(static_cast<double*>(a->realData), n);
  }
  setRate(state, n);
}

void callocOutput(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto* p = static_cast<double*>(std::calloc(n, sizeof(double)));
    if (p == nullptr) throw std::bad_alloc();
    fill(p, n);
    std::free(p);
  }
  setRate(state, n);
}

void newOutput(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    double* p = new double[n]();
    fill(p, n);
    delete[] p;
  }
  setRate(state, n);
}

// 16 MiB (the output of 2000 observations in double), 128 MiB and 1 GiB.
#define OUTPUT_SIZES ->Arg(std::int64_t{1} << 21)->Arg(std::int64_t{1} << 24)->Arg(std::int64_t{1} << 27)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(hostOutput) OUTPUT_SIZES;
BENCHMARK(callocOutput) OUTPUT_SIZES;
BENCHMARK(newOutput) OUTPUT_SIZES;

}  // namespace
