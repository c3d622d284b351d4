// The kernels on every instruction-set path this CPU runs, one thread, and the
// pairdist library with one thread and with every core, over every metric and
// both precisions at the sizes of BENCHMARKS.md; the same for cross distances
// of two sets of that size (cross/..., library-cross/...). Rates are
// pair-coordinate updates per second: npairs * nvars per call (nA * nB pairs
// for cross distances).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_data.h"
#include "isa.h"
#include "kernels.h"
#include "metric_table.h"
#include "pairdist/pairdist.h"

namespace {

using bench::Metric;
using kernels::Isa;

// Times bare kernel calls and whole library calls over a grid of metrics, sizes, precisions and
// thread counts. registerAll() and registerFamily() build the grid; the case functions prepare
// data, parameters and output before the timed loop, so that just the call is measured. The kernel
// cases change shared dispatch state: they force one instruction-set path at the start and select
// the last supported one at the end, so that the library cases, which force nothing, don't inherit
// a slower path. Cases must be registered before RunSpecifiedBenchmarks().
struct Size {
  std::size_t nobs, nvars;
};
// The last size halves the observations to keep the work level: 1,999,000 pairs * 256 and 499,500
// pairs * 1024 are both about 511 million updates. Its 1000 observations also keep it out of the
// cross cases, which test for 2000.
constexpr Size kSizes[] = {{2000, 4}, {2000, 32}, {2000, 256}, {1000, 1024}};

// Cases whose one call takes tens of seconds on that path: left out unless
// --all_cases is given.
bool tooSlow(Metric m, Isa isa, Size s) {
  // Mahalanobis at 1024 variables is left out on all paths, at 256 on the scalar path alone.
  // Minkowski is left out on the scalar path from 256 up and stays in on the vector paths.
  if (m == Metric::Mahalanobis) return s.nvars >= 1024 || (isa == Isa::Scalar && s.nvars >= 256);
  if (m == Metric::Minkowski) return isa == Isa::Scalar && s.nvars >= 256;
  return false;
}

void setRates(benchmark::State& state, Size s) {
  // For 2000 x 4 this is 1,999,000 * 4 = 7,996,000 updates per call. The invariant-rate flag
  // multiplies by the iteration count, so the value given must be that of a single iteration.
  const double updates = static_cast<double>(kernels::pairCount(s.nobs)) * static_cast<double>(s.nvars);
  state.counters["updates/s"] =
      benchmark::Counter(updates, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(kernels::pairCount(s.nobs)),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

// What the table's kernels read as their parameter: the scales' weights or the factor.
template <class T>
const T* paramOf(Metric m, const std::vector<T>& param) {
  // The kind comes from the metric table and not from the vector, which is empty for metrics
  // without weights or a factor; those get a null pointer. The pointer returned points into the
  // caller's vector, which must outlive the kernel call.
  const kernels::Param kind = kernels::metricRow(m).param;
  return kind == kernels::Param::Scales || kind == kernels::Param::Covariance ? param.data()
                                                                              : nullptr;
}

template <class T>
void kernelCase(benchmark::State& state, Metric m, Isa isa, Size s) {
  // Must come before the kernels are used, since it selects the path they run on. A path that
  // can't be forced marks the case as skipped instead of timing another path under this name.
  if (!kernels::forceIsa(isa)) {
    state.SkipWithError("instruction set not supported");
    return;
  }
  const std::vector<T> x = bench::observations<T>(m, s.nobs, s.nvars);
  const std::vector<T> param = bench::parameter<T>(m, s.nvars);
  std::vector<T> markers(s.nobs, T{0});
  kernels::fillNaNMarkers(x.data(), s.nobs, s.nvars, markers.data());
  // Sized for Mahalanobis whatever the metric, and allocated once here so that no allocation falls
  // inside the timed loop.
  std::vector<T> scratch(kernels::mahalanobisScratchSize(s.nvars));
  std::vector<T> out(kernels::pairCount(s.nobs), T{1});  // faulted in before timing
  const kernels::RowRange rows{0, s.nobs};
  // Filled by position, so the order matters: after the parameter come the 3 that libraryOptions()
  // also uses as exponent, the markers, the packed bits (null here, used by familyKernelCase) and
  // the scratch space.
  const kernels::RowsCall<T> call{x.data(), s.nobs,         s.nvars, paramOf(m, param),
                                  T{3},     markers.data(), nullptr, scratch.data(),
                                  rows,     out.data()};
  const kernels::MetricKernels<T>& forms = kernels::formsOf<T>(kernels::metricRow(m));
  for (auto _ : state) {
    forms.runRows(call);
    // These two calls make the compiler treat the output as read, so it can't drop the kernel's
    // stores or merge iterations.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setRates(state, s);
  // Undoes the forced path for the cases that run later in the same process.
  kernels::forceIsa(kernels::supportedIsas().back());
}

void setCrossRates(benchmark::State& state, std::size_t nA, std::size_t nB, std::size_t nvars) {
  // Two separate sets have no symmetry to save work, so all nA * nB pairs count: 2000 x 2000 gives
  // 4,000,000 pairs, about twice the 1,999,000 within one set, and 128,000,000 updates at 32
  // variables.
  const double pairs = static_cast<double>(nA) * static_cast<double>(nB);
  state.counters["updates/s"] = benchmark::Counter(pairs * static_cast<double>(nvars),
                                                   benchmark::Counter::kIsIterationInvariantRate);
  state.counters["pairs/s"] =
      benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate);
}

// Two different sets of s.nobs observations each, every pair.
template <class T>
void crossKernelCase(benchmark::State& state, Metric m, Isa isa, Size s) {
  if (!kernels::forceIsa(isa)) {
    state.SkipWithError("instruction set not supported");
    return;
  }
  // One draw of twice the rows, cut in half. Two calls to observations() would restart from the
  // same seed and return identical sets. For 2000 x 32, b starts at element 64,000.
  const std::vector<T> x = bench::observations<T>(m, 2 * s.nobs, s.nvars);
  const T* a = x.data();
  const T* b = x.data() + s.nobs * s.nvars;
  const std::vector<T> param = bench::parameter<T>(m, s.nvars);
  std::vector<T> markers(2 * s.nobs, T{0});
  kernels::fillNaNMarkers(x.data(), 2 * s.nobs, s.nvars, markers.data());
  // Split at the same observation as the data, so that the second pointer's entry 0 belongs to the
  // first row of b.
  const kernels::CrossMarkers<T> mk{markers.data(), markers.data() + s.nobs};
  std::vector<T> scratch(kernels::mahalanobisScratchSize(s.nvars));
  std::vector<T> out(s.nobs * s.nobs, T{1});  // faulted in before timing
  const kernels::CrossSets<T> c{a, s.nobs, b, s.nobs, s.nvars, out.data(), s.nobs};
  const kernels::RowRange rows{0, s.nobs};
  const kernels::CrossCall<T> call{c,       paramOf(m, param), T{3},           mk,
                                   nullptr, nullptr,           scratch.data(), rows};
  const kernels::MetricKernels<T>& forms = kernels::formsOf<T>(kernels::metricRow(m));
  for (auto _ : state) {
    forms.runCross(call);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setCrossRates(state, s.nobs, s.nobs, s.nvars);
  kernels::forceIsa(kernels::supportedIsas().back());
}

// Converts by number, so both enums must give a metric the same value. familyKernelCase relies on
// the same match when it indexes kMetricTable with a library metric.
pairdist::Metric libraryMetric(Metric m) { return static_cast<pairdist::Metric>(m); }

// Scales and covariance given explicitly, so nothing is estimated from the data.
pairdist::Options libraryOptions(Metric m, std::size_t nvars, unsigned threads) {
  pairdist::Options o;
  o.threads = threads;
  // Matches the T{3} in the kernel cases, so kernel and library times refer to the same exponent.
  o.exponent = 3;
  // Scales repeat every seven variables, from 0.5 at k = 0 to about 1.36 at k = 6, then 0.5 again
  // at k = 7. None is zero.
  if (m == Metric::SEuclidean)
    for (std::size_t k = 0; k < nvars; ++k) o.scale.push_back(0.5 + static_cast<double>(k % 7) / 7);
  // Entry (r, c) is 0.5 to the power |r - c|: 1 on the diagonal, 0.5 beside it, 0.25 two away.
  // Such a matrix is symmetric and positive definite at any size, so it can be factored. Being
  // symmetric, it reads the same by rows or by columns.
  if (m == Metric::Mahalanobis) {
    o.covariance.resize(nvars * nvars);
    for (std::size_t r = 0; r < nvars; ++r)
      for (std::size_t c = 0; c < nvars; ++c)
        o.covariance[r * nvars + c] = std::pow(0.5, std::abs(static_cast<double>(r) - static_cast<double>(c)));
  }
  return o;
}

// The library call as a user makes it, into a caller's buffer. With several
// threads, the output is first checked to have the one-thread bits.
template <class T>
void libraryCase(benchmark::State& state, Metric m, Size s, unsigned threads) {
  const std::vector<T> x = bench::observations<T>(m, s.nobs, s.nvars);
  const pairdist::Options options = libraryOptions(m, s.nvars, threads);
  std::vector<T> out(kernels::pairCount(s.nobs), T{1});
  // Both calls run before the timed loop and write to separate buffers. The check also means that
  // a threaded case costs at least one full one-thread call, which registerAll() takes into
  // account when it leaves cases out.
  if (threads != 1) {
    pairdist::Options one = options;
    one.threads = 1;
    std::vector<T> single(out.size());
    pairdist::pdist(std::span<const T>(x), s.nobs, s.nvars, libraryMetric(m), one, std::span<T>(single));
    pairdist::pdist(std::span<const T>(x), s.nobs, s.nvars, libraryMetric(m), options, std::span<T>(out));
    // Compares bytes, not values: 0.0 against -0.0 counts as a difference, while NaNs with equal
    // bits match.
    if (std::memcmp(single.data(), out.data(), out.size() * sizeof(T)) != 0) {
      state.SkipWithError("threaded output differs from the one-thread output");
      return;
    }
  }
  for (auto _ : state) {
    pairdist::pdist(std::span<const T>(x), s.nobs, s.nvars, libraryMetric(m), options, std::span<T>(out));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setRates(state, s);
  state.counters["threads"] = threads;
}

// cdist of two sets of s.nobs observations into a caller's buffer, checked
// first to have the one-thread bits when several threads run.
template <class T>
void crossLibraryCase(benchmark::State& state, Metric m, Size s, unsigned threads) {
  const std::vector<T> x = bench::observations<T>(m, 2 * s.nobs, s.nvars);
  // a and b are views of the two halves of x, so x must live as long as they are used. One draw
  // cut in two keeps the sets different, as in crossKernelCase.
  const std::span<const T> a(x.data(), s.nobs * s.nvars);
  const std::span<const T> b(x.data() + s.nobs * s.nvars, s.nobs * s.nvars);
  const pairdist::Options options = libraryOptions(m, s.nvars, threads);
  std::vector<T> out(s.nobs * s.nobs, T{1});
  if (threads != 1) {
    pairdist::Options one = options;
    one.threads = 1;
    std::vector<T> single(out.size());
    pairdist::cdist(a, s.nobs, b, s.nobs, s.nvars, libraryMetric(m), one, std::span<T>(single),
                    s.nobs);
    pairdist::cdist(a, s.nobs, b, s.nobs, s.nvars, libraryMetric(m), options, std::span<T>(out),
                    s.nobs);
    if (std::memcmp(single.data(), out.data(), out.size() * sizeof(T)) != 0) {
      state.SkipWithError("threaded output differs from the one-thread output");
      return;
    }
  }
  for (auto _ : state) {
    pairdist::cdist(a, s.nobs, b, s.nobs, s.nvars, libraryMetric(m), options, std::span<T>(out),
                    s.nobs);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setCrossRates(state, s.nobs, s.nobs, s.nvars);
  state.counters["threads"] = threads;
}

std::string sizeName(Size s) { return std::to_string(s.nobs) + "x" + std::to_string(s.nvars); }

// ---- The rest of the family: kernels on every path and the library, one
// thread; "w" cases carry weights (about one in eight zero).

struct FamilyCase {
  const char* name;
  pairdist::Metric metric;
  // This flag decides whether weights are passed; the "-w" in the name is just a label, so the two
  // must be kept in step by hand.
  bool weighted;
};
constexpr FamilyCase kFamily[] = {
    {"sqeuclidean", pairdist::Metric::SqEuclidean, false},
    {"braycurtis", pairdist::Metric::BrayCurtis, false},
    {"canberra", pairdist::Metric::Canberra, false},
    {"jensenshannon", pairdist::Metric::JensenShannon, false},
    {"dice", pairdist::Metric::Dice, false},
    {"yule", pairdist::Metric::Yule, false},
    {"sqeuclidean-w", pairdist::Metric::SqEuclidean, true},
    {"cityblock-w", pairdist::Metric::Cityblock, true},
    {"braycurtis-w", pairdist::Metric::BrayCurtis, true},
    {"canberra-w", pairdist::Metric::Canberra, true},
    {"dice-w", pairdist::Metric::Dice, true},
};

// Decides which data familyData() makes. A boolean metric added to kFamily must be added here too,
// or it is timed on real numbers instead of zeros and ones.
bool booleanMetric(pairdist::Metric m) {
  return m == pairdist::Metric::Dice || m == pairdist::Metric::Yule;
}

// Zeros and ones for the boolean metrics, non-negative values for
// jensenshannon, uniform in [-1, 1) otherwise.
template <class T>
std::vector<T> familyData(const FamilyCase& c, Size s) {
  // Asks for the Euclidean data because observations() returns uniform reals for it, which the
  // loop below then reshapes for the metrics that need something else.
  std::vector<T> x = bench::observations<T>(bench::Metric::Euclidean, s.nobs, s.nvars);
  for (T& v : x) {
    // Values above 0.25 in [-1, 1) become ones, so about 0.75 / 2 = 37.5 percent of the
    // coordinates are set.
    if (booleanMetric(c.metric)) v = v > T(0.25) ? T{1} : T{0};
    if (c.metric == pairdist::Metric::JensenShannon) v = std::abs(v);
  }
  return x;
}

template <class T>
std::vector<T> familyWeights(std::size_t nvars) {
  std::vector<T> w;
  // Positions 3, 11, 19 and so on get zero; the others cycle through 0.5 to 1.5 in steps of 0.25.
  // Four variables give 0.5, 0.75, 0, 1.25, so the smallest size has one zero in four.
  for (std::size_t k = 0; k < nvars; ++k)
    w.push_back(k % 8 == 3 ? T{0} : T(0.5 + static_cast<double>(k % 5) * 0.25));
  return w;
}

template <class T>
void familyKernelCase(benchmark::State& state, FamilyCase c, Isa isa, Size s) {
  if (!kernels::forceIsa(isa)) {
    state.SkipWithError("instruction set not supported");
    return;
  }
  // The kernels see what the library hands them: jensenshannon normalised
  // observations, the unweighted boolean metrics packed bits.
  const std::vector<T> raw = familyData<T>(c, s);
  const std::vector<T> x =
      c.metric == pairdist::Metric::JensenShannon
          ? pairdist::prepare(std::span<const T>(raw), s.nobs, s.nvars, c.metric).data
          : raw;
  const std::vector<T> w = familyWeights<T>(s.nvars);
  // A null pointer stands for the unweighted form, so the weights can be built in either case
  // without affecting it.
  const T* wp = c.weighted ? w.data() : nullptr;
  // Packed for all family metrics, outside the timed loop, with booleanWords(nvars) words per
  // observation.
  std::vector<std::uint64_t> bits(s.nobs * kernels::booleanWords(s.nvars));
  kernels::packBooleans(x.data(), s.nobs, s.nvars, bits.data());
  std::vector<T> out(kernels::pairCount(s.nobs), T{1});
  const kernels::RowRange rows{0, s.nobs};
  // With weights, the table's weighted form (the family's kernels take them themselves).
  const kernels::RowsCall<T> call{x.data(), s.nobs,      s.nvars, wp,   T{0},
                                  nullptr,  bits.data(), nullptr, rows, out.data()};
  const kernels::MetricKernels<T>& forms =
      kernels::formsOf<T>(kernels::kMetricTable[static_cast<std::size_t>(c.metric)]);
  for (auto _ : state) {
    forms.runRows(call);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setRates(state, s);
  kernels::forceIsa(kernels::supportedIsas().back());
}

// Passes the raw data, so the preparation that familyKernelCase does up front, such as normalising
// for jensenshannon, falls inside the timed call here. The gap between the two timings includes
// that work as well as the library's other overhead.
template <class T>
void familyLibraryCase(benchmark::State& state, FamilyCase c, Size s) {
  const std::vector<T> x = familyData<T>(c, s);
  pairdist::Options o;
  o.threads = 1;
  if (c.weighted)
    for (T v : familyWeights<T>(s.nvars)) o.weights.push_back(v);
  std::vector<T> out(kernels::pairCount(s.nobs), T{1});
  for (auto _ : state) {
    pairdist::pdist(std::span<const T>(x), s.nobs, s.nvars, c.metric, o, std::span<T>(out));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  setRates(state, s);
}

// Crosses the family with the sizes, giving each path a double and a single kernel case and then
// adding the one-thread library cases. Without --all_cases, jensenshannon is registered at 4 and
// 32 variables alone.
void registerFamily(bool allCases) {
  for (const FamilyCase& c : kFamily)
    for (Size s : kSizes) {
      // jensenshannon takes two logarithms per coordinate: about 10 s at 256
      // variables on the scalar path too.
      const bool slow = c.metric == pairdist::Metric::JensenShannon && s.nvars >= 256;
      for (Isa isa : kernels::supportedIsas()) {
        if (slow && !allCases && isa != Isa::Scalar) continue;
        const std::string tail =
            std::string("/") + c.name + "/" + kernels::isaName(isa) + "/" + sizeName(s);
        if (slow && !allCases) continue;
        benchmark::RegisterBenchmark(("kernel/double" + tail).c_str(), familyKernelCase<double>, c,
                                     isa, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("kernel/single" + tail).c_str(), familyKernelCase<float>, c,
                                     isa, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
      if (slow && !allCases) continue;
      const std::string tail = std::string("/") + c.name + "/" + sizeName(s);
      benchmark::RegisterBenchmark(("library/double" + tail + "/threads:1").c_str(),
                                   familyLibraryCase<double>, c, s)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("library/single" + tail + "/threads:1").c_str(),
                                   familyLibraryCase<float>, c, s)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
}

void registerAll(bool allCases) {
  const unsigned cores = pairdist::availableCores();
  for (Metric m : kernels::moduleKernelMetrics())
    for (Size s : kSizes) {
      for (Isa isa : kernels::supportedIsas()) {
        if (!allCases && tooSlow(m, isa, s)) continue;
        const std::string tail = std::string("/") + bench::metricName(m) + "/" +
                                 kernels::isaName(isa) + "/" + sizeName(s);
        benchmark::RegisterBenchmark(("kernel/double" + tail).c_str(), kernelCase<double>, m, isa, s)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("kernel/single" + tail).c_str(), kernelCase<float>, m, isa, s)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        // Leaves the path loop's current round after the plain kernel cases, so 1000 x 1024 gets
        // no cross kernel cases.
        if (s.nobs != 2000) continue;  // cross cases: two sets of 2000
        benchmark::RegisterBenchmark(("cross/double" + tail).c_str(), crossKernelCase<double>, m,
                                     isa, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("cross/single" + tail).c_str(), crossKernelCase<float>, m,
                                     isa, s)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
      // The library cases run on the last supported path, so that path decides whether they are
      // too slow. The continue skips the rest for this size, including the threaded cases:
      // Mahalanobis at 1024 variables gets none.
      if (!allCases && tooSlow(m, kernels::supportedIsas().back(), s)) continue;
      const std::string tail = std::string("/") + bench::metricName(m) + "/" + sizeName(s);
      benchmark::RegisterBenchmark(("library/double" + tail + "/threads:1").c_str(),
                                   libraryCase<double>, m, s, 1u)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
      benchmark::RegisterBenchmark(("library/single" + tail + "/threads:1").c_str(),
                                   libraryCase<float>, m, s, 1u)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
      if (s.nobs == 2000)
        benchmark::RegisterBenchmark(("library-cross/double" + tail + "/threads:1").c_str(),
                                     crossLibraryCase<double>, m, s, 1u)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      if (s.nobs == 2000 && s.nvars == 32) {
        // The output's write bandwidth bounds the scaling here (BENCHMARKS).
        const std::string threads = "/threads:" + std::to_string(cores);
        benchmark::RegisterBenchmark(("library/double" + tail + threads).c_str(),
                                     libraryCase<double>, m, s, cores)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("library/single" + tail + threads).c_str(),
                                     libraryCase<float>, m, s, cores)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
      if (s.nvars == 256) {
        const std::string threads = "/threads:" + std::to_string(cores);
        // One call of the one-thread case takes minutes for these two.
        const bool slowCross = m == Metric::Mahalanobis || m == Metric::Minkowski;
        // The cross cases here use 4000 observations per set instead of s: 16,000,000 pairs * 256
        // variables is 4,096,000,000 updates per call. One size in kSizes has 256 variables, so
        // they are registered once per metric.
        const std::string crossTail =
            std::string("/") + bench::metricName(m) + "/" + sizeName(Size{4000, 256});
        // Guards the threaded case as well, because crossLibraryCase first makes a one-thread call
        // to compare bits, which would take just as long.
        if (allCases || !slowCross) {
          benchmark::RegisterBenchmark(("library-cross/double" + crossTail + "/threads:1").c_str(),
                                       crossLibraryCase<double>, m, Size{4000, 256}, 1u)
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime();
          benchmark::RegisterBenchmark(("library-cross/double" + crossTail + threads).c_str(),
                                       crossLibraryCase<double>, m, Size{4000, 256}, cores)
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime();
        }
        benchmark::RegisterBenchmark(("library/double" + tail + threads).c_str(),
                                     libraryCase<double>, m, s, cores)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("library/single" + tail + threads).c_str(),
                                     libraryCase<float>, m, s, cores)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
      }
    }
}

}  // namespace

int main(int argc, char** argv) {
  bool allCases = false;
  std::vector<char*> args;
  // Starts at 0 to keep the program name, which the benchmark library expects first. --all_cases
  // is left out of the copy because ReportUnrecognizedArguments() would reject it.
  for (int a = 0; a < argc; ++a) {
    if (std::strcmp(argv[a], "--all_cases") == 0)
      allCases = true;
    else
      args.push_back(argv[a]);
  }
  // Initialize() lowers this count as it removes the flags it knows, so the same variable must go
  // to the check after it.
  int count = static_cast<int>(args.size());
  registerAll(allCases);
  registerFamily(allCases);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  // Read before any case has run, so it shows the path chosen at start-up and not one forced by a
  // kernel case.
  benchmark::AddCustomContext("active isa", kernels::isaName(kernels::activeIsa()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
