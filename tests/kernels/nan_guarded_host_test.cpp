// The whole-matrix Hamming, Jaccard and Chebychev kernels, whose markers come
// from the host: the reference bits on random data, markNaNObservations' block
// and its contents, and every zuCalloc block back through zuFree, also when
// there is no pair to compute.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kernels.h"
#include "whole_matrix.h"
#include "metric_catalogue.h"
#include "reference.h"
#include "zu.h"
#include "zu_host.h"

namespace {

using kernel_tests::GuardedOutput;
using kernel_tests::sameResults;

// Lengths on both sides of 4 and 8, and 33, leave a remainder for loops that take several
// variables at a time. Length 0 gives observations with no coordinates at all.
constexpr std::size_t kNvars[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 33};
// Counts 0 and 1 have no pair, 2 has one and 20 has 190, so the marker block is also checked when
// nothing is computed from it.
constexpr std::size_t kNobs[] = {0, 1, 2, 7, 20};

template <class T>
void checkWholeForms() {
  // The lambdas give three kernels one common type so that one loop can run them. The name beside
  // each also picks the reference metric through makeMetric, so name and kernel must match.
  const std::pair<std::string, kernel_tests::WholeKernel<T>> wholeForms[] = {
      {"hamming", [](const T* x, std::uint32_t n, std::uint32_t v,
                     T* o) { kernels::distHamming(x, n, v, o); }},
      {"jaccard", [](const T* x, std::uint32_t n, std::uint32_t v,
                     T* o) { kernels::distJaccard(x, n, v, o); }},
      {"chebychev", [](const T* x, std::uint32_t n, std::uint32_t v,
                       T* o) { kernels::distChebychev(x, n, v, o); }},
  };
  for (const auto& [name, whole] : wholeForms)
    for (double share : {0.0, 0.15})
      for (std::size_t nvars : kNvars)
        for (std::size_t nobs : kNobs) {
          SCOPED_TRACE(name + ", nobs " + std::to_string(nobs) + ", nvars " +
                       std::to_string(nvars) + ", special share " + std::to_string(share));
          const std::uint32_t seed = static_cast<std::uint32_t>(nobs * 31 + nvars);
          const auto metric = kernel_tests::makeMetric<T>(name, nvars, seed);
          const std::vector<T> x = kernel_tests::observationData<T>(nobs, nvars, seed, share);
          const std::vector<T> want = kernel_tests::expected(x, nobs, nvars, metric);
          // Counted just before the run and compared as a difference, so blocks that were already
          // live do not disturb the check.
          const std::size_t blocks = zuhost::liveBlockCount();
          GuardedOutput<T> out(want.size());
          whole(x.data(), static_cast<std::uint32_t>(nobs), static_cast<std::uint32_t>(nvars),
                out.data());
          // A fatal assertion returns from this function only: the remaining sizes are skipped,
          // but the caller still goes on to the next element type.
          ASSERT_EQ(zuhost::liveBlockCount(), blocks) << "marker block not released";
          ASSERT_TRUE(out.guardsIntact());
          ASSERT_TRUE(sameResults(out.values(), want));
        }
}

TEST(NaNGuardedWhole, MatchesReferenceAndReleasesTheMarkers) {
  kernel_tests::onEveryPath([&] {
    {
      SCOPED_TRACE("double");
      checkWholeForms<double>();
    }
    {
      SCOPED_TRACE("float");
      checkWholeForms<float>();
    }
  });
}

template <class T>
void checkMarkNaNObservations() {
  for (std::size_t nvars : kNvars)
    for (std::size_t nobs : kNobs) {
      SCOPED_TRACE("nobs " + std::to_string(nobs) + ", nvars " + std::to_string(nvars) +
                   (sizeof(T) == 8 ? ", double" : ", float"));
      const std::vector<T> x = kernel_tests::dataWithPayloadNaNs<T>(
          nobs, nvars, static_cast<std::uint32_t>(nobs * 131 + nvars));
      const std::size_t blocks = zuhost::liveBlockCount();
      T* markers = kernels::markNaNObservations(x.data(), static_cast<std::uint32_t>(nobs),
                                                static_cast<std::uint32_t>(nvars));
      // Holds for nobs 0 too: even without observations a real block must come back, which the
      // count below then sees as one more.
      ASSERT_NE(markers, nullptr);
      // This check and the next do not return on failure, so zuFree below is still reached and one
      // failure does not leave a block behind for later sizes.
      EXPECT_EQ(zuhost::liveBlockCount(), blocks + 1) << "markers not from zuCalloc";
      std::vector<T> want;
      // Rows lie one after another, so observation j starts at j * nvars. With nvars 0 each row is
      // an empty range at the same address.
      for (std::size_t j = 0; j < nobs; ++j)
        want.push_back(reference::marker(x.data() + j * nvars, nvars));
      EXPECT_TRUE(sameResults(std::vector<T>(markers, markers + nobs), want));
      // The caller owns the marker block, and the count must fall back to its value from before
      // the call.
      zuFree(markers);
      EXPECT_EQ(zuhost::liveBlockCount(), blocks);
    }
}

TEST(NaNGuardedWhole, MarkersComeFromTheHostAndKeepTheHighestNaN) {
  kernel_tests::onEveryPath([&] {
    checkMarkNaNObservations<double>();
    checkMarkNaNObservations<float>();
  });
}

}  // namespace
