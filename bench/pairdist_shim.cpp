// C entry points over the pairdist library for compare_scipy.py (ctypes): one
// call computes the condensed distances of a C-order nobs x nvars matrix, or
// the nA x nB cross distances of two, into the caller's buffer. Returns 0, or
// -1 with the reason in pdshimLastError().
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "pairdist/pairdist.h"

// Exposes the distance library to C callers by wrapping raw pointers and lengths in spans and
// turning exceptions into return codes. The exported functions for plain and cross distances
// forward to the templates run() and runCross(), which resolve the metric name, build the options
// and call pdist or cdist. The weighted entry point does the same by itself. A failure stores its
// text in a per-thread string that the caller fetches afterwards.
#define PDSHIM_API extern "C" __attribute__((visibility("default")))

namespace {

// Each thread has its own copy, so a failure on one thread doesn't overwrite the message another
// is about to read.
thread_local std::string lastError;

// param: the per-variable scales (seuclidean) or the row-major covariance
// (mahalanobis), paramLen elements; ignored otherwise.
pairdist::Options optionsFor(pairdist::Metric m, double exponent, const double* param,
                             std::size_t paramLen, unsigned threads) {
  pairdist::Options options;
  options.threads = threads;
  options.exponent = exponent;
  // param is read just for these two metrics, so other callers may pass null. The values are
  // copied into the options, and the caller's array isn't needed after that.
  if (m == pairdist::Metric::SEuclidean) options.scale.assign(param, param + paramLen);
  if (m == pairdist::Metric::Mahalanobis) options.covariance.assign(param, param + paramLen);
  return options;
}

template <class T>
int runCross(const T* a, std::size_t nA, const T* b, std::size_t nB, std::size_t nvars,
             const char* metric, double exponent, const double* param, std::size_t paramLen,
             unsigned threads, T* out) {
  // Name lookup and option building sit inside the try along with the computation, because an
  // exception must not cross the C boundary into the caller.
  try {
    const pairdist::Metric m = pairdist::metricFromName(metric);
    // The spans take their lengths from the counts given, so the caller must really own nA *
    // nvars, nB * nvars and nA * nB elements. The last nB is the distance between output rows,
    // which leaves no gaps: 3 x 5 fills 15 elements.
    pairdist::cdist(std::span<const T>(a, nA * nvars), nA, std::span<const T>(b, nB * nvars), nB,
                    nvars, m, optionsFor(m, exponent, param, paramLen, threads),
                    std::span<T>(out, nA * nB), nB);
    return 0;
  } catch (const std::exception& e) {
    lastError = e.what();
    return -1;
  }
}

template <class T>
int run(const T* data, std::size_t nobs, std::size_t nvars, const char* metric, double exponent,
        const double* param, std::size_t paramLen, unsigned threads, T* out) {
  try {
    pairdist::Options options;
    options.threads = threads;
    options.exponent = exponent;
    const pairdist::Metric m = pairdist::metricFromName(metric);
    if (m == pairdist::Metric::SEuclidean) options.scale.assign(param, param + paramLen);
    if (m == pairdist::Metric::Mahalanobis) options.covariance.assign(param, param + paramLen);
    // The output holds one value per unordered pair, so 4 observations need 4 * 3 / 2 = 6 elements
    // from the caller.
    pairdist::pdist(std::span<const T>(data, nobs * nvars), nobs, nvars, m, options,
                    std::span<T>(out, pairdist::pairCount(nobs)));
    return 0;
  } catch (const std::exception& e) {
    lastError = e.what();
    return -1;
  }
}

}  // namespace

PDSHIM_API int pdshimDouble(const double* data, std::size_t nobs, std::size_t nvars,
                            const char* metric, double exponent, const double* param,
                            std::size_t paramLen, unsigned threads, double* out) {
  return run(data, nobs, nvars, metric, exponent, param, paramLen, threads, out);
}

// Data and output are float, but the exponent and param stay double, as the library's options hold
// them.
PDSHIM_API int pdshimSingle(const float* data, std::size_t nobs, std::size_t nvars,
                            const char* metric, double exponent, const double* param,
                            std::size_t paramLen, unsigned threads, float* out) {
  return run(data, nobs, nvars, metric, exponent, param, paramLen, threads, out);
}

// Double data with one weight per variable (Options::weights).
PDSHIM_API int pdshimWeightedDouble(const double* data, std::size_t nobs, std::size_t nvars,
                                    const char* metric, const double* weights, unsigned threads,
                                    double* out) {
  try {
    pairdist::Options options;
    options.threads = threads;
    // Reads exactly nvars weights. There is no length argument to check against, so a shorter
    // array would be read past its end.
    options.weights.assign(weights, weights + nvars);
    pairdist::pdist(std::span<const double>(data, nobs * nvars), nobs, nvars,
                    pairdist::metricFromName(metric), options,
                    std::span<double>(out, pairdist::pairCount(nobs)));
    return 0;
  } catch (const std::exception& e) {
    lastError = e.what();
    return -1;
  }
}

PDSHIM_API int cdshimDouble(const double* a, std::size_t nA, const double* b, std::size_t nB,
                            std::size_t nvars, const char* metric, double exponent,
                            const double* param, std::size_t paramLen, unsigned threads,
                            double* out) {
  return runCross(a, nA, b, nB, nvars, metric, exponent, param, paramLen, threads, out);
}

PDSHIM_API unsigned pdshimCores() { return pairdist::availableCores(); }

// The pointer belongs to this thread's string and may become invalid at its next failure, so copy
// the text first. Successful calls don't clear it: check the return code before reading.
PDSHIM_API const char* pdshimLastError() { return lastError.c_str(); }
