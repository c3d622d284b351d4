// The Highway walk (kernels/simd/hwy_path.h) on every target it built that
// this CPU runs, against the plain reference loops: the exactness checks the
// paths of our own kits get, and the family's policies, both precisions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "exactness_checks.h"
#include "family_reference.h"
#include "kernels.h"
#include "reference.h"
#include "simd/hwy_path.h"

namespace {

using exactness::Metric;
using exactness::Problem;
using kernels::RowRange;
using kernels::hwy_path::Entries;
using kernels::hwy_path::Table;

// Every metric the walk serves (Minkowski has no vector path), on one target.
struct HwyPath {
  // Borrowed from the Target that forEachTarget is visiting. It holds the entry points of one
  // target in both precisions, and of<T>() picks the set for T.
  const Table* table;
  // Says yes to everything but Minkowski, so a metric that has no case in run or cross ends in
  // their FAIL instead of passing unnoticed.
  bool covers(Metric m) const { return m != Metric::Minkowski; }
  // Each case returns straight from its kernel call, so control gets past the switch only when no
  // case matched. The return type has to stay void: the cases return void calls, and FAIL()
  // expands to a plain return.
  template <class T>
  void run(Metric m, const Problem<T>& pr, RowRange rows, T* out) const {
    const Entries<T>& e = table->of<T>();
    const T* x = pr.x.data();
    const std::size_t nobs = pr.nobs;
    const std::size_t nvars = pr.nvars;
    // Only the Mahalanobis entry receives this buffer. It belongs to this call, so no state
    // carries over between two runs.
    std::vector<T> scratch = exactness::scratchFor<T>(m, nvars);
    switch (m) {
      case Metric::Euclidean:
        return e.euclideanRows(x, nobs, nvars, rows, out);
      case Metric::SEuclidean:
        return e.seuclideanRows(x, nobs, nvars, pr.weights.data(), rows, out);
      case Metric::Cityblock:
        return e.cityblockRows(x, nobs, nvars, rows, out);
      default:  // Minkowski, and the metrics without a walk of their own
        break;
      case Metric::Cosine:
        return e.oneMinusDotRows(x, nobs, nvars, rows, out);
      case Metric::Hamming:
        return e.hammingRows(x, nobs, nvars, pr.markers.data(), rows, out);
      case Metric::Jaccard:
        return e.jaccardRows(x, nobs, nvars, pr.markers.data(), rows, out);
      case Metric::Chebychev:
        return e.chebychevRows(x, nobs, nvars, pr.markers.data(), rows, out);
      case Metric::Mahalanobis:
        return e.mahalanobisRows(x, nobs, nvars, pr.factor.data(), rows, out, scratch.data());
    }
    FAIL() << "no Highway path for " << exactness::metricName(m);
  }
  // Cuts one problem into two sets without copying: the first nA observations are set A and the
  // rest are set B. nA must not exceed pr.nobs, because the size of B is an unsigned difference
  // that would wrap.
  template <class T>
  void cross(Metric m, const Problem<T>& pr, std::size_t nA, RowRange rows, T* out,
             std::size_t stride) const {
    const Entries<T>& e = table->of<T>();
    // With 9 observations of 3 coordinates and nA = 4, B starts at element 12 of x and has 5
    // observations.
    const kernels::CrossSets<T> sets{
        pr.x.data(), nA, pr.x.data() + nA * pr.nvars, pr.nobs - nA, pr.nvars, out, stride};
    // Markers are indexed by observation, not by coordinate, so B's begin at nA with no factor of
    // nvars.
    const kernels::CrossMarkers<T> markers{pr.markers.data(), pr.markers.data() + nA};
    std::vector<T> scratch = exactness::scratchFor<T>(m, pr.nvars);
    switch (m) {
      case Metric::Euclidean:
        return e.euclideanCross(sets, rows);
      case Metric::SEuclidean:
        return e.seuclideanCross(sets, pr.weights.data(), rows);
      case Metric::Cityblock:
        return e.cityblockCross(sets, rows);
      default:  // Minkowski, and the metrics without a walk of their own
        break;
      case Metric::Cosine:
        return e.oneMinusDotCross(sets, rows);
      case Metric::Hamming:
        return e.hammingCross(sets, markers, rows);
      case Metric::Jaccard:
        return e.jaccardCross(sets, markers, rows);
      case Metric::Chebychev:
        return e.chebychevCross(sets, markers, rows);
      case Metric::Mahalanobis:
        return e.mahalanobisCross(sets, pr.factor.data(), rows, scratch.data());
    }
    FAIL() << "no Highway path for " << exactness::metricName(m);
  }
};

// Runs body(path) on every Highway target this CPU runs.
template <class Body>
void forEachTarget(Body body) {
  // A fatal assertion inside body leaves only the function it is raised in, so a mismatch on one
  // target does not keep the later ones from being checked.
  for (const kernels::hwy_path::Target& t : kernels::hwy_path::targets()) {
    // Adds the target's name to every failure raised inside body; without it, the shared checks
    // would not tell which target differed.
    SCOPED_TRACE(t.name);
    body(HwyPath{t.table});
  }
}

TEST(HwyTargets, TheBestIsTheFirstBuiltTargetThisCpuRuns) {
  const std::vector<kernels::hwy_path::Target> targets = kernels::hwy_path::targets();
#if defined(__x86_64__)
  // On other architectures an empty list is accepted, and the loops over the targets then run no
  // checks.
  ASSERT_FALSE(targets.empty()) << "every x86-64 CPU with SSE4 runs one";
#endif
  // front() on an empty vector is undefined, so the comparison with best() needs at least one
  // target.
  if (!targets.empty()) {
    EXPECT_EQ(kernels::hwy_path::best(), targets.front().table);
  }
  // The targets differ: each has its own table.
  for (std::size_t i = 1; i < targets.size(); ++i) {
    EXPECT_NE(targets[i].table, targets[i - 1].table) << targets[i].name;
  }
}

TEST(HwyPaths, EveryMetricMatchesTheReferenceInDouble) {
  forEachTarget([](const HwyPath& p) { exactness::checkEveryMetric<double>(p); });
}

TEST(HwyPaths, EveryMetricMatchesTheReferenceInSingle) {
  forEachTarget([](const HwyPath& p) { exactness::checkEveryMetric<float>(p); });
}

TEST(HwyPaths, LongObservationsMatchTheReference) {
  forEachTarget([](const HwyPath& p) {
    exactness::checkLongObservations<double>(p);
    exactness::checkLongObservations<float>(p);
  });
}

TEST(HwyPaths, RangeSplitsGiveTheWholeWalkAndWriteOnlyTheirPairs) {
  forEachTarget([](const HwyPath& p) {
    exactness::checkSplits<double>(p);
    exactness::checkSplits<float>(p);
  });
}

TEST(HwyPaths, ShortRangesMatchTheReference) {
  forEachTarget([](const HwyPath& p) {
    exactness::checkShortRanges<double>(p);
    exactness::checkShortRanges<float>(p);
  });
}

TEST(HwyPaths, CrossFormsMatchTheReference) {
  forEachTarget([](const HwyPath& p) {
    exactness::checkCrossAllSizes<double>(p);
    exactness::checkCrossAllSizes<float>(p);
  });
}

TEST(HwyPaths, CrossRangesMatchTheReferenceAndWriteOnlyTheirRows) {
  forEachTarget([](const HwyPath& p) {
    exactness::checkCrossRanges<double>(p);
    exactness::checkCrossRanges<float>(p);
  });
}

TEST(HwyPaths, CrossFormsAgreeWithTheRangeFormsOnStackedSets) {
  forEachTarget([](const HwyPath& p) {
    exactness::checkCrossAgreesWithStacked<double>(p);
    exactness::checkCrossAgreesWithStacked<float>(p);
  });
}

TEST(HwyPaths, SingleRootsMatchOnManyValues) {
  forEachTarget([](const HwyPath& p) { exactness::checkSingleRoots(p); });
}

TEST(HwyPaths, SingleEuclideanRoundsLikeTheConversionOnCleanData) {
  forEachTarget([](const HwyPath& p) { exactness::checkSingleEuclideanOnCleanData(p); });
}

// ---- The family's policies ------------------------------------------------------

enum class Policy { SqEuclidean, BrayCurtis, Canberra, Cityblock };

// A null w selects the unweighted form of the first three references. Cityblock reads w without
// testing it, so that policy needs a real weight vector.
template <class T>
T referencePair(Policy p, const T* a, const T* b, std::size_t n, const T* w) {
  switch (p) {
    case Policy::SqEuclidean:
      return reference::sqeuclidean(a, b, n, w);
    case Policy::BrayCurtis:
      return reference::braycurtis(a, b, n, w);
    case Policy::Canberra:
      return reference::canberra(a, b, n, w);
    case Policy::Cityblock:
      return reference::weightedCityblock(a, b, n, w);
  }
  // Every enumerator returns above; this gives the function a value on the path after the switch.
  return 0;
}

template <class T>
void rowsOf(const Entries<T>& e, Policy p, const T* x, std::size_t nobs, std::size_t nvars,
            const T* w, T* out) {
  // The full row range, so out must hold all nobs * (nobs - 1) / 2 pairs.
  const RowRange rows{0, nobs};
  switch (p) {
    case Policy::SqEuclidean:
      return e.sqeuclideanRows(x, nobs, nvars, rows, out);
    case Policy::BrayCurtis:
      return e.brayCurtisRows(x, nobs, nvars, rows, out);
    case Policy::Canberra:
      return e.canberraRows(x, nobs, nvars, rows, out);
    case Policy::Cityblock:
      // Of the four policies, this is the only one whose entry takes weights; for the others w is
      // ignored.
      return e.weightedCityblockRows(x, nobs, nvars, w, rows, out);
  }
}

template <class T>
void crossOf(const Entries<T>& e, Policy p, const kernels::CrossSets<T>& c, const T* w) {
  // In the cross form the range counts rows of set A alone, and each row is paired with the whole
  // of B.
  const RowRange rows{0, c.nA};
  switch (p) {
    case Policy::SqEuclidean:
      return e.sqeuclideanCross(c, rows);
    case Policy::BrayCurtis:
      return e.brayCurtisCross(c, rows);
    case Policy::Canberra:
      return e.canberraCross(c, rows);
    case Policy::Cityblock:
      return e.weightedCityblockCross(c, w, rows);
  }
}

// Equal bits, or both NaN (these metrics leave a NaN's payload to arithmetic).
template <class T>
bool same(T a, T b) {
  // Comparing bytes tells +0 from -0, which == would treat as equal. NaNs need the separate test
  // because two of them may differ in sign or payload.
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Computes the reference once per size as a condensed matrix and holds both forms to it: first the
// row walk over all observations, then the cross walk over the same data cut in two. The first
// mismatch ends the remaining sizes of this policy and precision.
template <class T>
void checkPolicy(const Entries<T>& e, Policy p) {
  const bool weighted = p == Policy::Cityblock;
  // Sizes around 2 to 16 lanes, blocks of them, and a coordinate chunk.
  for (std::size_t nvars : {1u, 3u, 8u, 17u, 300u})
    for (std::size_t nobs : {2u, 9u, 40u, 77u}) {
      SCOPED_TRACE("nobs " + std::to_string(nobs) + " nvars " + std::to_string(nvars));
      // The seed depends only on the size, so a failure repeats exactly: 9 observations of 3
      // coordinates give 279 + 3 = 282, and the weights use 283.
      const auto seed = static_cast<std::uint32_t>(nobs * 31 + nvars);
      std::vector<T> x = reference::randomData<T>(nobs * nvars, seed, 0.1);
      std::vector<T> w = reference::randomData<T>(nvars, seed + 1);
      // Coordinates 2, 7, 12 and so on get weight zero and the others a non-negative one, so from
      // nvars = 3 upwards zero weights are exercised as well.
      for (std::size_t k = 0; k < nvars; ++k) w[k] = k % 5 == 2 ? T{0} : std::fabs(w[k]);
      // Null tells the reference loops to take their unweighted branch, matching entries that have
      // no weight argument.
      const T* wp = weighted ? w.data() : nullptr;
      const std::vector<T> want = reference::condensed(x, nobs, nvars, [&](const T* a, const T* b) {
        return referencePair(p, a, b, nvars, wp);
      });
      std::vector<T> got(want.size());
      rowsOf(e, p, x.data(), nobs, nvars, wp, got.data());
      for (std::size_t k = 0; k < want.size(); ++k)
        ASSERT_TRUE(same(got[k], want[k])) << "pair " << k << ": " << got[k] << " vs " << want[k];
      // Gives 1, 4, 14 and 26 for the four values of nobs, leaving 1, 5, 26 and 51 for B, so
      // neither set is ever empty.
      const std::size_t nA = nobs / 3 + 1;
      const std::size_t nB = nobs - nA;
      std::vector<T> cross(nA * nB);
      // B's data follows A's directly in x, which makes each cross pair also a pair of the
      // condensed matrix. The stride equals nB, so the rows of the result are packed without gaps.
      const kernels::CrossSets<T> sets{x.data(),     nA, x.data() + nA * nvars, nB, nvars,
                                       cross.data(), nB};
      crossOf(e, p, sets, wp);
      // Entry (i, j) is the pair (i, nA + j) of the stacked observations. With nobs = 9, nA = 4, i
      // = 1 and j = 2, row 1 starts at offset 8 after the eight pairs of row 0, and the entry is 8
      // + 4 + 2 - 1 - 1 = 12, the pair (1, 6).
      for (std::size_t i = 0; i < nA; ++i)
        for (std::size_t j = 0; j < nB; ++j)
          ASSERT_TRUE(
              same(cross[i * nB + j], want[kernels::condensedOffset(nobs, i) + nA + j - i - 1]))
              << "cross (" << i << ", " << j << ")";
    }
}

TEST(HwyPaths, FamilyPoliciesMatchTheReferenceInBothPrecisions) {
  forEachTarget([](const HwyPath& path) {
    for (Policy p :
         {Policy::SqEuclidean, Policy::BrayCurtis, Policy::Canberra, Policy::Cityblock}) {
      // A scoped enum has no stream output, so the trace shows its number: 0 for SqEuclidean up to
      // 3 for Cityblock.
      SCOPED_TRACE(static_cast<int>(p));
      checkPolicy<double>(path.table->d, p);
      checkPolicy<float>(path.table->f, p);
    }
  });
}

}  // namespace
