// The library's front doors: pdist (validate, prepare, allocate or check the
// output, run), compute on prepared inputs, sizes, squareform and the core
// count. Every check comes before the first element of an output is written.
#include <sched.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "kernels.h"

namespace pairdist {
namespace {

std::string str(std::size_t n) { return std::to_string(n); }

// The length must match exactly, so a buffer that is too large is refused as well: 5 observations
// need 10 elements, no more and no fewer. pairCount may throw first when the count itself is too
// large.
void checkOutput(std::size_t have, std::size_t nobs) {
  const std::size_t need = pairCount(nobs);
  if (have != need)
    throw Error(ErrorCode::BadShape, "the output buffer holds " + str(have) + " elements, but " +
                                         str(nobs) + " observations make " + str(need) + " pairs");
}

// The sizes in a Prepared are tested again rather than assumed, since the computation takes bare
// pointers and could not notice a short buffer. All checks come before run, so a refused call
// leaves the output untouched.
template <class T>
void computePrepared(const Prepared<T>& p, std::span<T> out, unsigned threads,
                     const ProgressCallback& progress) {
  // Tested against the sizes in p, not the caller's original ones: weighted chebychev keeps just
  // the variables of positive weight, so p.nvars can be smaller.
  detail::checkShape(p.data.size(), p.nobs, p.nvars);
  // What the row's parameter needs: nvars weights, the nvars x nvars factor, or
  // at most one element (the logarithm of the base). Weights, where a metric
  // takes them, are all there or absent.
  const kernels::Param param = detail::rowOf(p.metric).param;
  // With 3 variables, scales need 3 elements and the covariance factor needs 9; other parameters
  // have no minimum.
  const std::size_t need = param == kernels::Param::Scales       ? p.nvars
                           : param == kernels::Param::Covariance ? p.nvars * p.nvars
                                                                 : 0;
  const std::size_t given = p.parameter.size();
  // No elements is a valid count even after a weighted preparation, because cosine and correlation
  // work their weights into the data and leave the parameter empty.
  const bool weightsWrong = detail::takesWeights(p.metric) && given != 0 && given != p.nvars;
  const bool baseWrong = param == kernels::Param::LogBase && given > 1;
  if (given < need || weightsWrong || baseWrong) {
    const std::string want = weightsWrong ? "0 or " + str(p.nvars)
                             : baseWrong  ? std::string("0 or 1")
                                          : str(need);
    throw Error(ErrorCode::BadShape, std::string(metricName(p.metric)) + ": the parameter holds " +
                                         str(given) + " elements; " + str(p.nvars) +
                                         " variables need " + want);
  }
  checkOutput(out.size(), p.nobs);
  detail::run(detail::inputsOf(p, p.data.data()), out.data(), threads, progress);
}

// Without the overflow test, 2^32 observations would wrap to 0 cells in 64 bits, and an empty
// buffer would then pass the size check.
std::size_t squareCells(std::size_t nobs) {
  std::size_t cells = 0;
  if (__builtin_mul_overflow(nobs, nobs, &cells))
    throw Error(ErrorCode::OutOfMemory, "a square matrix of " + str(nobs) +
                                            " observations is larger than memory can address");
  return cells;
}

// Expands the condensed vector, which holds the pairs i < j row by row, into a full symmetric
// matrix with a zero diagonal. The two buffers must not overlap, since square is written while
// condensed is still being read.
template <class T>
void squareformInto(std::span<const T> condensed, std::size_t nobs, std::span<T> square) {
  checkOutput(condensed.size(), nobs);
  const std::size_t cells = squareCells(nobs);
  if (square.size() != cells)
    throw Error(ErrorCode::BadShape, "the square buffer holds " + str(square.size()) +
                                         " elements, but " + str(nobs) + " observations make " +
                                         str(cells));
  std::size_t k = 0;
  for (std::size_t i = 0; i < nobs; ++i) {
    square[i * nobs + i] = T{0};
    // k runs on across rows and is never reset. With 4 observations the first row uses k = 0 to 2,
    // so pair (1, 2) is k = 3 and lands in cells 1 * 4 + 2 = 6 and 2 * 4 + 1 = 9.
    for (std::size_t j = i + 1; j < nobs; ++j, ++k) {
      square[i * nobs + j] = condensed[k];
      square[j * nobs + i] = condensed[k];
    }
  }
}

template <class T>
std::vector<T> squareformOf(std::span<const T> condensed, std::size_t nobs) {
  // squareformInto repeats this check, but here it refuses a wrong length before nobs * nobs
  // elements are allocated.
  checkOutput(condensed.size(), nobs);
  std::vector<T> square = detail::allocate<T>(squareCells(nobs), "square distance matrix");
  squareformInto(condensed, nobs, std::span<T>(square));
  return square;
}

}  // namespace

namespace detail {

template <class T>
std::vector<T> pdistVector(std::span<const T> data, std::size_t nobs, std::size_t nvars,
                           Metric metric, const Options& options) {
  Prepared<T> p;
  std::unique_ptr<T[]> prepared;
  // The false tells prepareInto not to copy data that the metric reads as they are. The caller's
  // buffer therefore has to stay valid and unchanged until the run is over.
  detail::prepareInto(data, nobs, nvars, metric, options, false, p, &prepared);
  // Allocated after preparation, so that a bad parameter or weight is reported without first
  // claiming memory for all the pairs.
  std::vector<T> out = detail::allocate<T>(pairCount(nobs), "condensed distance vector");
  // prepared is null when prepareInto put nothing in it, and the caller's pointer is passed
  // instead. Both p and prepared have to outlive this call.
  detail::run(detail::inputsOf(p, prepared ? prepared.get() : data.data()), out.data(),
              options.threads, options.progress, options.cancel);
  return out;
}

template <class T>
void pdistBuffer(std::span<const T> data, std::size_t nobs, std::size_t nvars, Metric metric,
                 const Options& options, std::span<T> out) {
  // prepareInto checks the shape again, but it may also estimate a covariance or rank every
  // observation; testing shape and output here refuses a wrong size before that work.
  detail::checkShape(data.size(), nobs, nvars);
  checkOutput(out.size(), nobs);
  Prepared<T> p;
  std::unique_ptr<T[]> prepared;
  detail::prepareInto(data, nobs, nvars, metric, options, false, p, &prepared);
  detail::run(detail::inputsOf(p, prepared ? prepared.get() : data.data()), out.data(),
              options.threads, options.progress, options.cancel);
}

// The template bodies are visible in this source file alone, so other files can link to them just
// for the element types instantiated here.
#define PAIRDIST_PDIST(T)                                                                         \
  template std::vector<T> pdistVector(std::span<const T>, std::size_t, std::size_t, Metric,       \
                                      const Options&);                                            \
  template void pdistBuffer(std::span<const T>, std::size_t, std::size_t, Metric, const Options&, \
                            std::span<T>);
PAIRDIST_PDIST(double)
PAIRDIST_PDIST(float)
#undef PAIRDIST_PDIST

}  // namespace detail

// Computes nobs * (nobs - 1) / 2 and throws rather than return a wrapped count.
std::size_t pairCount(std::size_t nobs) {
  // This also keeps nobs - 1 from wrapping round when nobs is 0.
  if (nobs < 2) return 0;
  std::size_t pairs = 0;
  // The even factor is halved before multiplying, so the division is exact and the product
  // overflows only if the result does: 6 gives 3 * 5 = 15, and 5 gives 5 * 2 = 10.
  const bool overflow = nobs % 2 == 0 ? __builtin_mul_overflow(nobs / 2, nobs - 1, &pairs)
                                      : __builtin_mul_overflow(nobs, (nobs - 1) / 2, &pairs);
  // The limit is set in doubles for float output too, so both element types accept the same number
  // of observations, and the size in bytes fits a ptrdiff_t.
  if (overflow || pairs > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(double))
    throw Error(ErrorCode::OutOfMemory,
                str(nobs) + " observations make more pairs than memory can address");
  return pairs;
}

// One definition per element type of every public call.
#define PAIRDIST_PREPARED_CALLS(T)                                                       \
  void compute(const Prepared<T>& prepared, std::span<T> out, unsigned threads,          \
               const ProgressCallback& progress) {                                       \
    computePrepared(prepared, out, threads, progress);                                   \
  }                                                                                      \
  std::vector<T> squareform(std::span<const T> condensed, std::size_t nobs) {            \
    return squareformOf(condensed, nobs);                                                \
  }                                                                                      \
  void squareform(std::span<const T> condensed, std::size_t nobs, std::span<T> square) { \
    squareformInto(condensed, nobs, square);                                             \
  }

// These are ordinary overloads rather than templates, so a std::vector argument can convert to a
// span; template deduction would not consider that conversion.
PAIRDIST_PREPARED_CALLS(double)
PAIRDIST_PREPARED_CALLS(float)
#undef PAIRDIST_PREPARED_CALLS

unsigned availableCores() {
  // The affinity mask, not the machine's core count: a process pinned to a few
  // cores (taskset, a container's cpuset) should not start more threads.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    // Every break leads to the hardware_concurrency fallback below, so a failure here costs
    // accuracy and raises no error.
    if (set == nullptr) break;
    // The size in bytes, rounded up to whole mask words; both the system call and the _S count
    // need it because the set is allocated at run time.
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const int rc = sched_getaffinity(0, size, set);
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    // Saved before CPU_FREE, which may change errno; the retry decision below depends on it.
    const int error = errno;
    CPU_FREE(set);
    if (rc == 0) return count > 0 ? static_cast<unsigned>(count) : 1u;
    if (error != EINVAL) break;  // EINVAL: the kernel's mask is larger than ours
  }
  // The standard lets this return 0 when the number is unknown, hence the floor of one thread.
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1u;
}

}  // namespace pairdist
