// The lanes' pow and log (kernels/simd/lane_pow_log.h) against the C library's
// pow and log, bit for bit, on random and adversarial arguments, on every
// vector path the CPU runs; prints per class the arguments, the lanes the C
// library answered (fallbacks) and the mismatches, and exits 1 on any
// mismatch. Not a timing: the count is what it proves.
//
//   pairdist_pow_log_proof [--count N] [--threads T] [--isa avx512|avx2|sse4|all]
//
// N arguments per path (default 10^9), split over the classes below and over
// T threads (default 4); each block of arguments comes from its own seed, so
// a run's arguments depend on N only.
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "isa.h"
#include "simd/power_kernels.h"

namespace {

std::uint64_t splitmix(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
double unit(std::uint64_t& s) { return static_cast<double>(splitmix(s) >> 11) * 0x1p-53; }
double fromBits(std::uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}
std::uint64_t bitsOf(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
// A double a few ulps from v (v's sign kept).
double nudge(double v, std::uint64_t& s) {
  const int k = static_cast<int>(splitmix(s) % 9) - 4;
  return fromBits(bitsOf(v) + static_cast<std::uint64_t>(static_cast<std::int64_t>(k)));
}
// v^(1/p) in long double, so that its p-th power lies near v: with v a midpoint
// between doubles, the arguments whose results sit on a rounding boundary.
double rootNear(double v, double p) {
  return static_cast<double>(std::pow(static_cast<long double>(v), 1.0L / p));
}
double midpointNear(double y) {
  return static_cast<double>(static_cast<long double>(y) +
                             static_cast<long double>(std::nextafter(y, INFINITY) - y) / 2);
}

// One class of arguments: d (or x for log) from a seed; p for pow.
struct Class {
  const char* name;
  bool log;
  bool single;
  double (*p)(std::uint64_t&);
  double (*arg)(std::uint64_t&, double p);
};

double anyBits(std::uint64_t& s, double) { return fromBits(splitmix(s) & 0x7FFFFFFFFFFFFFFFull); }
// |x - y| of the benchmark's data (x, y uniform in [-1, 1)).
double typical(std::uint64_t& s, double) { return std::fabs((2 * unit(s) - 1) - (2 * unit(s) - 1)); }
double nearOne(std::uint64_t& s, double) {
  return 1 + (unit(s) - 0.5) * std::ldexp(1.0, -static_cast<int>(splitmix(s) % 52));
}
double subnormal(std::uint64_t& s, double) { return fromBits(splitmix(s) & 0x000FFFFFFFFFFFFFull); }
double special(std::uint64_t& s, double) {
  static const double v[] = {0.0, 1.0, 2.0, INFINITY, NAN, 0x1p-1022, 0x1.fffffffffffffp1023,
                             0.5, 4.0, 3.0, 10.0, 1e-300, 1e300};
  return v[splitmix(s) % (sizeof v / sizeof v[0])];
}
// Single data: |x - y| of floats, an exact float difference rounded once.
double typicalFloat(std::uint64_t& s, double) {
  const float x = static_cast<float>(2 * unit(s) - 1), y = static_cast<float>(2 * unit(s) - 1);
  return static_cast<double>(std::fabs(x - y));
}
double anyFloatBits(std::uint64_t& s, double) {
  const std::uint32_t b = static_cast<std::uint32_t>(splitmix(s)) & 0x7FFFFFFFu;
  float f;
  std::memcpy(&f, &b, sizeof f);
  return static_cast<double>(f);
}
// Binades from 2^-700 to 2^700: the edges of the exact products' range (results
// near 2^-960 and 2^1023) and the underflow and overflow of the results.
double wideRange(std::uint64_t& s, double) {
  return std::ldexp(1 + unit(s), static_cast<int>(splitmix(s) % 1401) - 700);
}
double smallInteger(std::uint64_t& s, double) { return static_cast<double>(splitmix(s) % 4096); }
double powBoundary(std::uint64_t& s, double p) {
  // A result near a midpoint of doubles between 2^-60 and 2^60.
  const double y = std::ldexp(1 + unit(s), static_cast<int>(splitmix(s) % 120) - 60);
  return nudge(rootNear(midpointNear(y), p), s);
}
// A result near a midpoint of singles (the boundary of the single rounding).
double powBoundarySingle(std::uint64_t& s, double p) {
  const float y = static_cast<float>(std::ldexp(1 + unit(s), static_cast<int>(splitmix(s) % 120) - 60));
  const double mid = (static_cast<double>(y) + static_cast<double>(std::nextafter(y, INFINITY))) / 2;
  return nudge(rootNear(mid, p), s);
}
// a / m of Jensen-Shannon on the benchmark's data (a, b uniform in [0, 1)),
// and with one side a millionth of that.
double jsRatio(std::uint64_t& s, double) {
  const double a = unit(s);
  const double b = unit(s);
  return a / ((a + b) / 2);
}
double jsSkewed(std::uint64_t& s, double) {
  const double a = unit(s);
  const double b = unit(s) * 1e-6;
  return splitmix(s) % 2 ? a / ((a + b) / 2) : b / ((a + b) / 2);
}
double logBoundary(std::uint64_t& s, double) {
  const double y = std::ldexp(1 + unit(s), static_cast<int>(splitmix(s) % 60) - 50) *
                   (splitmix(s) % 2 == 0 ? 1 : -1);
  return nudge(static_cast<double>(std::exp(static_cast<long double>(midpointNear(y)))), s);
}

double p15(std::uint64_t&) { return 1.5; }
double p3(std::uint64_t&) { return 3.0; }
double p05(std::uint64_t&) { return 0.5; }
double p73(std::uint64_t&) { return 7.3; }
double pTiny(std::uint64_t& s) { return std::ldexp(1 + unit(s), -20 + static_cast<int>(splitmix(s) % 10)); }
double pLarge(std::uint64_t& s) { return 100 + 924 * unit(s); }
double pAny(std::uint64_t& s) { return std::exp2(-20 + 30 * unit(s)); }
double pOutside(std::uint64_t& s) {  // served by the scalar kernels: the lanes must still agree
  static const double v[] = {0x1p-30, 2000.0, 1e-300, -1.0, 0.0};
  return v[splitmix(s) % 5];
}
double pNone(std::uint64_t&) { return 0; }

const Class kClasses[] = {
    {"pow p=1.5 |x-y| bench data", false, false, p15, typical},
    {"pow p=3 |x-y| bench data", false, false, p3, typical},
    {"pow p=0.5 |x-y| bench data", false, false, p05, typical},
    {"pow p=7.3 |x-y| bench data", false, false, p73, typical},
    {"pow p=3 single", false, true, p3, typical},
    {"pow p=1.5 single", false, true, p15, typical},
    {"pow p=3 single float data", false, true, p3, typicalFloat},
    {"pow p=1.5 single float data", false, true, p15, typicalFloat},
    {"pow p=3 single any float bits", false, true, p3, anyFloatBits},
    {"pow p=1.5 single any float bits", false, true, p15, anyFloatBits},
    {"pow p=3 single near boundary", false, true, p3, powBoundarySingle},
    {"pow p=1.5 single near boundary", false, true, p15, powBoundarySingle},
    {"pow p=3 wide range", false, false, p3, wideRange},
    {"pow p=1.5 wide range", false, false, p15, wideRange},
    {"pow p=3 subnormal d", false, false, p3, subnormal},
    {"pow p=1.5 subnormal d", false, false, p15, subnormal},
    {"pow p=3 special d", false, false, p3, special},
    {"pow p=1.5 special d", false, false, p15, special},
    {"pow p=1.5 integers", false, false, p15, smallInteger},
    {"pow p=1.5 d near one", false, false, p15, nearOne},
    {"pow p=3 any bits", false, false, p3, anyBits},
    {"pow p=1.5 any bits", false, false, p15, anyBits},
    {"pow p=1.5 near boundary", false, false, p15, powBoundary},
    {"pow p=3 near boundary", false, false, p3, powBoundary},
    {"pow p=7.3 near boundary", false, false, p73, powBoundary},
    {"pow p=3 integers", false, false, p3, smallInteger},
    {"pow p=0.5 integers", false, false, p05, smallInteger},
    {"pow p=3 d near one", false, false, p3, nearOne},
    {"pow p in [2^-20,2^-10]", false, false, pTiny, anyBits},
    {"pow p in [100,1024]", false, false, pLarge, typical},
    {"pow p log-uniform", false, false, pAny, anyBits},
    {"pow p log-uniform near boundary", false, false, pAny, powBoundary},
    {"pow subnormal d", false, false, pAny, subnormal},
    {"pow special d", false, false, pAny, special},
    {"pow p outside the lanes", false, false, pOutside, anyBits},
    {"log any bits", true, false, pNone, anyBits},
    {"log near one", true, false, pNone, nearOne},
    {"log jensenshannon bench data", true, false, pNone, jsRatio},
    {"log jensenshannon skewed", true, false, pNone, jsSkewed},
    {"log near boundary", true, false, pNone, logBoundary},
    {"log subnormal", true, false, pNone, subnormal},
    {"log special", true, false, pNone, special},
};
constexpr std::size_t kClassCount = sizeof kClasses / sizeof kClasses[0];
constexpr std::size_t kBlock = 4096;  // arguments of one seed (one p)

struct Tally {
  std::atomic<std::uint64_t> args{0}, fallbacks{0}, mismatches{0};
};

void runBlock(const kernels::simd::PowerTable& t, const Class& c, std::uint64_t seed, Tally& tally,
              std::vector<double>& in, std::vector<double>& out) {
  std::uint64_t s = seed;
  const double p = c.p(s);
  for (auto& v : in) v = c.arg(s, p);
  const std::uint64_t fb = c.log ? t.logArray(in.data(), in.size(), out.data())
                                 : t.powArray(in.data(), in.size(), p, c.single, out.data());
  std::uint64_t bad = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    double want = c.log ? std::log(in[i]) : std::pow(in[i], p);
    if (c.single) want = static_cast<float>(want);
    if (bitsOf(want) != bitsOf(out[i])) {
      if (++bad <= 3)
        std::fprintf(stderr, "MISMATCH %s: arg %a p %a: lanes %a, C library %a\n", c.name, in[i],
                     p, out[i], want);
    }
  }
  tally.args += in.size();
  tally.fallbacks += fb;
  tally.mismatches += bad;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t count = 1000000000ull;
  unsigned threads = 4;
  std::string which = "all";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--count")
      count = std::strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--threads")
      threads = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    else if (a == "--isa")
      which = argv[i + 1];
    else
      return std::fprintf(stderr, "unknown option %s\n", argv[i]), 2;
  }
  if (threads == 0) threads = 1;
  const std::uint64_t blocks = (count + kBlock - 1) / kBlock;
  bool anyPath = false;
  std::uint64_t totalBad = 0;
  for (kernels::Isa isa : {kernels::Isa::Sse4, kernels::Isa::Avx2, kernels::Isa::Avx512}) {
    if (which != "all" && which != kernels::isaName(isa)) continue;
    const kernels::simd::PowerTable* t = kernels::simd::powerTableOf(isa);
    if (t == nullptr) {
      std::printf("%s: not run here\n", kernels::isaName(isa));
      continue;
    }
    anyPath = true;
    std::vector<Tally> tallies(kClassCount);
    std::atomic<std::uint64_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < threads; ++w)
      pool.emplace_back([&] {
        std::vector<double> in(kBlock), out(kBlock);
        for (std::uint64_t b; (b = next++) < blocks;) {
          const std::size_t k = b % kClassCount;
          runBlock(*t, kClasses[k], b * 0x2545F4914F6CDD1Dull + 1, tallies[k], in, out);
        }
      });
    for (auto& th : pool) th.join();
    std::uint64_t args = 0, fb = 0, bad = 0;
    std::printf("%s\n%-34s %14s %14s %9s %10s\n", kernels::isaName(isa), "class", "arguments",
                "fallbacks", "share", "mismatches");
    for (std::size_t k = 0; k < kClassCount; ++k) {
      const Tally& y = tallies[k];
      std::printf("%-34s %14" PRIu64 " %14" PRIu64 " %8.3f%% %10" PRIu64 "\n", kClasses[k].name,
                  y.args.load(), y.fallbacks.load(),
                  y.args ? 100.0 * static_cast<double>(y.fallbacks) / static_cast<double>(y.args) : 0.0,
                  y.mismatches.load());
      args += y.args, fb += y.fallbacks, bad += y.mismatches;
    }
    std::printf("%-34s %14" PRIu64 " %14" PRIu64 " %8.3f%% %10" PRIu64 "\n", "all", args, fb,
                100.0 * static_cast<double>(fb) / static_cast<double>(args ? args : 1), bad);
    totalBad += bad;
  }
  if (!anyPath) std::printf("no vector path runs here: nothing to prove\n");
  return totalBad == 0 ? 0 : 1;
}
