// The scheduler: pieces cut by cost give the bits of the whole run, long rows
// cut into runs of their columns included; small jobs stay on one thread and
// costly ones are cut into short pieces; the in-order hand-off writes pieces
// in order within its bounds, and stops on a cancellation or failure.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"

namespace {

using pairdist::Metric;
using pairdist::Options;

template <class T>
std::vector<T> dataWithZerosAndNaN(std::size_t nobs, std::size_t nvars) {
  std::mt19937 rng(11);
  std::normal_distribution<double> g;
  std::vector<T> x(nobs * nvars);
  for (T& v : x) v = static_cast<T>(g(rng));
  for (std::size_t k = 0; k < nvars; ++k) x[3 * nvars + k] = x[7 * nvars + k] = 0;  // empty rows
  x[5 * nvars + 1] = std::numeric_limits<T>::quiet_NaN();
  for (std::size_t i = 20; i < 30; ++i) x[i * nvars + 2] = 0;  // ties for the boolean metrics
  return x;
}

template <class T>
void expectCutRowsGiveTheWholeRunsBits() {
  const std::size_t nobs = 61, nvars = 6;
  const auto x = dataWithZerosAndNaN<T>(nobs, nvars);
  for (Metric m : pairdist::allMetrics()) {
    for (bool weighted : {false, true}) {
      if (weighted && !pairdist::takesKeyword(m, pairdist::Keyword::W)) continue;
      SCOPED_TRACE(std::string(pairdist::metricName(m)) + (weighted ? " weighted" : ""));
      Options o;
      if (m == Metric::Minkowski) o.exponent = 3;
      if (weighted) o.weights = {1, 0, 2, 0.5, 1, 3};
      pairdist::Prepared<T> p;
      pairdist::detail::prepareInto(std::span<const T>(x), nobs, nvars, m, o, true, p);
      const auto in = pairdist::detail::inputsOf(p, x.data());
      std::vector<T> whole(pairdist::pairCount(nobs)), cut(whole.size(), T{-7});
      pairdist::detail::run(in, whole.data(), 1, {});
      // Every row longer than 2 * 3 pairs becomes runs of 3 or 4 columns.
      pairdist::detail::runCut(in, cut.data(), 4, {}, nullptr, 3);
      for (std::size_t k = 0; k < whole.size(); ++k) {
        const bool bothNaN = std::isnan(whole[k]) && std::isnan(cut[k]);
        ASSERT_TRUE(bothNaN || std::memcmp(&whole[k], &cut[k], sizeof(T)) == 0)
            << "pair " << k << ": " << whole[k] << " vs " << cut[k];
      }
    }
  }
}

TEST(Scheduler, RowsCutIntoColumnRunsGiveTheWholeRunsBitsDouble) {
  expectCutRowsGiveTheWholeRunsBits<double>();
}
TEST(Scheduler, RowsCutIntoColumnRunsGiveTheWholeRunsBitsSingle) {
  expectCutRowsGiveTheWholeRunsBits<float>();
}

TEST(Scheduler, SmallJobsStayOnOneThreadAndCostlyOnesAreCutShort) {
  using namespace pairdist::detail;
  // pdist of (10, 3): 45 pairs, far below a thread's grain.
  EXPECT_EQ(threadsForWork(45 * pairSeconds(Metric::Euclidean, 3), 64), 1u);
  EXPECT_EQ(threadsForWork(1.0, 8), 8u);
  // The p-norm's powers cost over ten times euclidean's updates (as the lanes
  // of p = 3 and 3/2 run them), so its pieces hold far fewer pairs.
  const double euclid = pairSeconds(Metric::Euclidean, 64);
  const double mink = pairSeconds(Metric::Minkowski, 64);
  EXPECT_GT(mink, 10 * euclid);
  EXPECT_LT(pairsPerPiece(mink) * 10, pairsPerPiece(euclid));
  // Mahalanobis pays for the factor: nvars^2 per pair.
  EXPECT_GT(pairSeconds(Metric::Mahalanobis, 512), 100 * pairSeconds(Metric::Mahalanobis, 32));
  EXPECT_GE(piecesForWork(100 * pairSeconds(Metric::Minkowski, 512) * 20000), 1u);
}

// Pieces handed in order to a writer: every piece written once, in order, on
// the calling thread, never more than inFlight computed and unwritten, and
// none started while mayStart refuses it (here: a piece waits until the one
// three before it is written). Each piece writes k into its slot's value,
// which the writer reads back: a slot reused too early shows as a wrong value.
TEST(Scheduler, InOrderHandOffKeepsOrderAndBounds) {
  const std::size_t pieces = 200;
  for (unsigned threads : {0u, 1u, 5u}) {
    for (std::size_t inFlight : {1u, 2u, 7u}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", in flight " +
                   std::to_string(inFlight));
      const std::thread::id caller = std::this_thread::get_id();
      std::mutex mutex;
      std::vector<std::size_t> slotValue(inFlight, ~std::size_t{0});
      std::size_t computedUnwritten = 0, most = 0, written = 0;
      std::vector<std::size_t> progressSeen;
      pairdist::detail::InOrder order;
      order.inFlight = inFlight;
      order.mayStart = [](std::size_t k, std::size_t head) { return k < head + 3; };
      order.write = [&](std::size_t k) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        const std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(k, written) << "out of order";
        EXPECT_EQ(slotValue[k % inFlight], k) << "slot overwritten before it was written";
        --computedUnwritten;
        ++written;
      };
      const std::function<std::size_t(std::size_t, double*)> piece = [&](std::size_t k,
                                                                         double* scratch) {
        scratch[0] = static_cast<double>(k);  // the thread's own scratch
        const std::lock_guard<std::mutex> lock(mutex);
        EXPECT_LT(k, written + std::min<std::size_t>(inFlight, 3)) << "started too early";
        slotValue[k % inFlight] = k;
        most = std::max(most, ++computedUnwritten);
        return k + 1;
      };
      pairdist::detail::runPieces<double>(
          pieces, threads, pieces * (pieces + 1) / 2, 1,
          [&](std::size_t done, std::size_t total) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            EXPECT_EQ(done, written * (written + 1) / 2) << "counts the written pieces";
            progressSeen.push_back(done);
            EXPECT_EQ(total, pieces * (pieces + 1) / 2);
          },
          nullptr, piece, &order);
      EXPECT_EQ(written, pieces);
      EXPECT_LE(most, std::min<std::size_t>(inFlight, 3));
      ASSERT_EQ(progressSeen.size(), pieces);
      EXPECT_EQ(progressSeen.back(), pieces * (pieces + 1) / 2);
    }
  }
}

// A cancellation, a throwing piece and a throwing write each stop the hand-off:
// what was written is a prefix, nothing follows the failure, and the call
// rethrows it.
TEST(Scheduler, InOrderHandOffStopsOnCancelOrFailure) {
  enum class Stop { Cancel, Piece, Write };
  for (Stop stop : {Stop::Cancel, Stop::Piece, Stop::Write}) {
    for (unsigned threads : {0u, 4u}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(stop)) + ", threads " + std::to_string(threads));
      std::atomic<bool> cancel{false};
      std::size_t written = 0;
      pairdist::detail::InOrder order;
      order.inFlight = 4;
      order.write = [&](std::size_t k) {
        EXPECT_EQ(k, written) << "a piece after the failure, or out of order";
        ++written;
        if (k == 10 && stop == Stop::Cancel) cancel = true;
        if (k == 10 && stop == Stop::Write) throw std::runtime_error("write");
      };
      const std::function<std::size_t(std::size_t, double*)> piece = [&](std::size_t k, double*) {
        if (k == 10 && stop == Stop::Piece) throw std::runtime_error("piece");
        return std::size_t{1};
      };
      auto call = [&] {
        pairdist::detail::runPieces<double>(1000, threads, 1000, 0, {}, &cancel, piece, &order);
      };
      if (stop == Stop::Cancel) {
        try {
          call();
          ADD_FAILURE() << "no Error";
        } catch (const pairdist::Error& e) {
          EXPECT_EQ(e.code(), pairdist::ErrorCode::Cancelled);
        }
        // Pieces computed before the flag was seen may still be written.
        EXPECT_GE(written, 11u);
        EXPECT_LE(written, 11u + order.inFlight);
      } else {
        EXPECT_THROW(call(), std::runtime_error);
        // Writes are serial and stop at a known piece; a piece runs beside
        // them and may fail before the earlier pieces are written.
        if (stop == Stop::Write)
          EXPECT_EQ(written, 11u);
        else
          EXPECT_LE(written, 10u);
      }
    }
  }
}

// A stream whose work is within one thread's grain is computed and written by
// the calling thread alone; a large one's blocks are computed by the workers.
TEST(Scheduler, SmallStreamsStayOnTheCallingThread) {
  const std::thread::id caller = std::this_thread::get_id();
  for (std::size_t nobs : {12u, 5000u}) {
    SCOPED_TRACE("nobs " + std::to_string(nobs));
    std::vector<double> x(nobs * 4);
    std::mt19937 rng(3);
    std::normal_distribution<double> g;
    for (double& v : x) v = g(rng);
    std::atomic<std::size_t> elsewhere{0};
    pairdist::Stream<double> s;
    s.prepare = [&](const pairdist::StreamBlock<double>&) {
      if (std::this_thread::get_id() != caller) ++elsewhere;
    };
    s.write = [](const pairdist::StreamBlock<double>&) {};
    Options o;
    o.threads = 4;
    pairdist::pdistStream(std::span<const double>(x), nobs, 4, Metric::Euclidean, o, s);
    if (nobs < 100)
      EXPECT_EQ(elsewhere.load(), 0u);
    else
      EXPECT_GT(elsewhere.load(), 0u);
  }
}

}  // namespace
