// Every refusal carries the code of its cause, and out of memory is told apart
// from a bad argument.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pairdist/pairdist.h"

namespace {

using pairdist::ErrorCode;
using pairdist::Metric;

// Takes a plain function pointer, so only lambdas without captures convert to it; that is why the
// shared input sits at namespace scope. A call that returns is recorded as a failure and yields
// Cancelled, which no row expects, so the comparison fails too. An exception of another type
// passes through.
pairdist::ErrorCode codeOf(void (*call)()) {
  try {
    call();
  } catch (const pairdist::Error& e) {
    return e.code();
  }
  ADD_FAILURE() << "accepted";
  return ErrorCode::Cancelled;
}

// Eight values, read as 4 observations of 2 variables. The data size row claims 3 x 2, which needs
// only 6, so surplus data is refused as well.
const std::vector<double> kData{1, 2, 3, 5, 4, 4, 0, 1};

TEST(ErrorCodes, EachRefusalNamesItsCause) {
  struct Case {
    const char* what;
    void (*call)();
    ErrorCode code;
  };
  const Case cases[] = {
      {"unknown name", [] { pairdist::metricFromName("euclidian"); }, ErrorCode::BadName},
      {"data size",
       [] { pairdist::pdist(std::span<const double>(kData), 3, 2, Metric::Euclidean); },
       ErrorCode::BadShape},
      {"buffer size",
       [] {
         // Four observations make 4 * 3 / 2 = 6 pairs, so this buffer is one short.
         std::vector<double> out(5);
         pairdist::pdist(std::span<const double>(kData), 4, 2, Metric::Euclidean, {},
                         std::span<double>(out));
       },
       ErrorCode::BadShape},
      {"scale count",
       [] {
         pairdist::Options o;
         // One scale more than the 2 variables.
         o.scale = {1, 2, 3};
         pairdist::pdist(std::span<const double>(kData), 4, 2, Metric::SEuclidean, o);
       },
       ErrorCode::BadShape},
      {"exponent",
       [] {
         pairdist::Options o;
         // Negative, so refused on its value rather than on any size.
         o.exponent = -1;
         pairdist::pdist(std::span<const double>(kData), 4, 2, Metric::Minkowski, o);
       },
       ErrorCode::BadParameter},
      {"covariance",
       [] {
         pairdist::Options o;
         // Symmetric and of the right size, but its determinant is 1 - 4 = -3, so it is not
         // positive definite.
         o.covariance = {1, 2, 2, 1};
         pairdist::pdist(std::span<const double>(kData), 4, 2, Metric::Mahalanobis, o);
       },
       ErrorCode::BadParameter},
      {"pairs past memory",
       [] { pairdist::pairCount(std::numeric_limits<std::size_t>::max() / 2); },
       ErrorCode::OutOfMemory},
  };
  for (const Case& c : cases) EXPECT_EQ(codeOf(c.call), c.code) << c.what;
}

TEST(ErrorCodes, AnErrorIsNotAnInvalidArgument) {
  // Out of memory is no argument fault: callers that catch invalid_argument
  // for their own checks must not swallow it.
  try {
    pairdist::pairCount(std::numeric_limits<std::size_t>::max() / 2);
  } catch (const std::invalid_argument&) {
    // The handlers are tried in order, so this one must stand first to see the exception before
    // the Error handler takes it.
    ADD_FAILURE() << "caught as invalid_argument";
  } catch (const pairdist::Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::OutOfMemory);
  }
}

TEST(CondensedIndex, WalksThePairsInOrder) {
  // For 3 observations the pairs (0,1), (0,2), (1,2) must land at 0, 1, 2, and k ends at 3, the
  // pair count. This pins the layout without a gap or a repeat.
  for (std::size_t nobs : {2u, 3u, 7u}) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < nobs; ++i)
      for (std::size_t j = i + 1; j < nobs; ++j) EXPECT_EQ(pairdist::condensedIndex(nobs, i, j), k++);
    EXPECT_EQ(k, pairdist::pairCount(nobs));
  }
}

}  // namespace
