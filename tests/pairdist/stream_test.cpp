// Blocks of rows and streams against the whole call: the same bits for every
// metric, precision, path, thread count, block size and slot count, blocks in
// order within their slots, and cancellation or a failing stage stopping it.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "isa.h"
#include "metric_facts.h"
#include "pairdist/pairdist.h"
#include "reference.h"

namespace {

using pairdist::Metric;

const std::vector<Metric> kAllMetrics = metric_facts::allMetrics();

struct Case {
  const char* name;
  std::size_t nobs;
  std::size_t nvars;
  unsigned threads;
  std::size_t blockValues;  // 0: the library's choice
  std::size_t slots;        // 0: the library's choice
};

const Case kCases[] = {
    {"no observations", 0, 3, 2, 0, 0},
    {"one observation", 1, 3, 2, 0, 0},
    {"two observations", 2, 4, 1, 0, 0},
    {"one-row blocks, two slots", 37, 5, 3, 1, 2},
    {"small blocks, many threads", 131, 9, 8, 300, 3},
    {"library's blocks", 300, 7, 0, 0, 0},
    {"one thread", 300, 2, 1, 5000, 2},
};

// Records what a stream hands over and checks, as it goes, that blocks come in
// order and that no slot holds two blocks that are not yet written.
template <class T>
struct Recorder {
  explicit Recorder(std::size_t slotCount) : owner(slotCount, kFree) {}
  static constexpr std::size_t kFree = ~std::size_t{0};

  pairdist::Stream<T> stream(const Case& c) {
    pairdist::Stream<T> s;
    s.blockValues = c.blockValues;
    s.slots = c.slots;
    s.prepare = [this](const pairdist::StreamBlock<T>& b) {
      const std::lock_guard<std::mutex> lock(mutex);
      ASSERT_LT(b.slot, owner.size());
      EXPECT_EQ(owner[b.slot], kFree) << "slot " << b.slot << " reused before it was written";
      owner[b.slot] = b.index;
    };
    s.write = [this](const pairdist::StreamBlock<T>& b) {
      const std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(b.index, blocks) << "blocks out of order";
      EXPECT_EQ(b.firstRow, endRow) << "rows not contiguous";
      EXPECT_EQ(owner[b.slot], b.index) << "written before it was prepared";
      owner[b.slot] = kFree;
      ++blocks;
      endRow = b.endRow;
      values.insert(values.end(), b.values.begin(), b.values.end());
    };
    return s;
  }

  std::mutex mutex;
  std::vector<std::size_t> owner;
  std::size_t blocks = 0;
  std::size_t endRow = 0;
  std::vector<T> values;
};

using metric_facts::nanGuarded;

// Bit for bit, except that where arithmetic makes a NaN (every metric but the
// NaN-guarded ones) its sign and payload are the compiler's and may depend on
// the code path a pair takes (the sanitizer build flips a NaN's sign on some
// splits); the library promises them for no split either.
template <class T>
bool sameDistances(const std::vector<T>& got, const std::vector<T>& want, Metric m) {
  if (nanGuarded(m)) return reference::sameBits(got, want);
  if (got.size() != want.size()) return false;
  for (std::size_t k = 0; k < got.size(); ++k) {
    const bool bothNaN = std::isnan(got[k]) && std::isnan(want[k]);
    if (!bothNaN && std::memcmp(&got[k], &want[k], sizeof(T)) != 0) return false;
  }
  return true;
}

template <class T>
pairdist::Options optionsFor(Metric m, std::size_t nvars, unsigned threads) {
  pairdist::Options o;
  o.exponent = 1.5;
  o.threads = threads;
  if (m == Metric::Mahalanobis) {  // 2 I + J: nobs may be below nvars here
    o.covariance.assign(nvars * nvars, 1.0);
    for (std::size_t v = 0; v < nvars; ++v) o.covariance[v * nvars + v] = 3;
  }
  return o;
}

template <class T>
void expectStreamsMatchTheWholeCall() {
  for (const Case& c : kCases) {
    for (Metric m : kAllMetrics) {
      SCOPED_TRACE(std::string(c.name) + ", " + pairdist::metricName(m));
      const auto x =
          reference::randomData<T>(c.nobs * c.nvars, static_cast<std::uint32_t>(c.nobs + 7), 0.1);
      const std::span<const T> data(x);
      const pairdist::Options o = optionsFor<T>(m, c.nvars, c.threads);
      const std::vector<T> whole = pairdist::pdist(data, c.nobs, c.nvars, m, o);

      Recorder<T> condensed(pairdist::streamSlots(o, c.slots));
      pairdist::pdistStream(data, c.nobs, c.nvars, m, o, condensed.stream(c));
      EXPECT_TRUE(sameDistances(condensed.values, whole, m)) << "condensed stream";
      if (c.nobs > 1) {
        EXPECT_EQ(condensed.endRow, c.nobs);
      }

      Recorder<T> square(pairdist::streamSlots(o, c.slots));
      pairdist::squareStream(data, c.nobs, c.nvars, m, o, square.stream(c));
      EXPECT_TRUE(
          sameDistances(square.values, pairdist::squareform(std::span<const T>(whole), c.nobs), m))
          << "square stream";
      EXPECT_EQ(square.endRow, c.nobs);

      // Ranges that start and end off the row groups, and the whole range.
      for (const auto& [first, end] : {std::pair<std::size_t, std::size_t>{0, c.nobs},
                                       {c.nobs / 3, c.nobs - c.nobs / 4},
                                       {c.nobs / 2, c.nobs / 2}}) {
        const std::size_t count = pairdist::rowsPairCount(c.nobs, first, end);
        std::vector<T> part(count);
        pairdist::pdistRows(data, c.nobs, c.nvars, m, o, first, end, std::span<T>(part));
        const std::size_t at =
            first < c.nobs ? pairdist::condensedIndex(c.nobs, first, first + 1) : whole.size();
        EXPECT_TRUE(
            sameDistances(part,
                          std::vector<T>(whole.begin() + static_cast<std::ptrdiff_t>(at),
                                         whole.begin() + static_cast<std::ptrdiff_t>(at + count)),
                          m))
            << "rows " << first << " to " << end;
      }
    }
  }
}

// Cross blocks against the pairs (i, nA + j) of pdist of the two sets stacked,
// and against cdist.
template <class T>
void expectCrossStreamsMatchTheStackedPairs() {
  const struct {
    std::size_t nA, nB;
    unsigned threads;
    std::size_t blockValues;
  } shapes[] = {{0, 3, 2, 0},  {3, 0, 2, 0},    {1, 1, 1, 0},
                {37, 5, 3, 7}, {5, 70, 8, 100}, {131, 60, 0, 0}};
  const std::size_t nvars = 6;
  for (const auto& c : shapes) {
    for (Metric m : kAllMetrics) {
      SCOPED_TRACE(std::to_string(c.nA) + " x " + std::to_string(c.nB) + ", " +
                   pairdist::metricName(m));
      const std::size_t n = c.nA + c.nB;
      const auto x = reference::randomData<T>(n * nvars, static_cast<std::uint32_t>(n), 0.1);
      const pairdist::Options o = optionsFor<T>(m, nvars, c.threads);
      const std::vector<T> whole = pairdist::pdist(std::span<const T>(x), n, nvars, m, o);
      std::vector<T> expected;
      for (std::size_t i = 0; i < c.nA; ++i)
        for (std::size_t j = 0; j < c.nB; ++j)
          expected.push_back(whole[pairdist::condensedIndex(n, i, c.nA + j)]);
      const Case shape{"cross", c.nA, nvars, c.threads, c.blockValues, 0};
      Recorder<T> cross(pairdist::streamSlots(o, 0));
      pairdist::cdistStream(std::span<const T>(x.data(), c.nA * nvars), c.nA,
                            std::span<const T>(x.data() + c.nA * nvars, c.nB * nvars), c.nB, nvars,
                            m, o, cross.stream(shape));
      EXPECT_TRUE(sameDistances(cross.values, expected, m)) << "against pdist";
      const std::span<const T> a(x.data(), c.nA * nvars), b(x.data() + c.nA * nvars, c.nB * nvars);
      EXPECT_TRUE(sameDistances(cross.values, pairdist::cdist(a, c.nA, b, c.nB, nvars, m, o), m))
          << "against cdist";
      EXPECT_EQ(cross.endRow, c.nB > 0 ? c.nA : 0);
    }
  }
}

class StreamPaths : public ::testing::Test {
 protected:
  template <class Body>
  void onEveryPath(Body&& body) {
    const kernels::Isa active = kernels::activeIsa();
    for (kernels::Isa isa : kernels::supportedIsas()) {
      ASSERT_TRUE(kernels::forceIsa(isa));
      SCOPED_TRACE(std::string("path ") + kernels::isaName(isa));
      body();
    }
    kernels::forceIsa(active);
  }
};

TEST_F(StreamPaths, BlocksGiveTheWholeCallsBitsDouble) {
  onEveryPath([] { expectStreamsMatchTheWholeCall<double>(); });
}
TEST_F(StreamPaths, BlocksGiveTheWholeCallsBitsSingle) {
  onEveryPath([] { expectStreamsMatchTheWholeCall<float>(); });
}
TEST_F(StreamPaths, CrossBlocksGiveTheStackedPairsBitsDouble) {
  onEveryPath([] { expectCrossStreamsMatchTheStackedPairs<double>(); });
}
TEST_F(StreamPaths, CrossBlocksGiveTheStackedPairsBitsSingle) {
  onEveryPath([] { expectCrossStreamsMatchTheStackedPairs<float>(); });
}

// A stream stopped by a flag, a throwing write, a throwing prepare or a
// throwing progress callback: the blocks written are a prefix in order, none
// follows the failure, and the call rethrows it.
TEST(Stream, StopsOnCancelOrFailure) {
  enum class Stop { Cancel, Write, Prepare, Progress };
  const struct {
    const char* name;
    Stop stop;
  } cases[] = {{"cancel flag", Stop::Cancel},
               {"write throws", Stop::Write},
               {"prepare throws", Stop::Prepare},
               {"progress throws", Stop::Progress}};
  const std::size_t nobs = 400;
  const auto x = reference::randomData<double>(nobs * 3, 5);
  for (const auto& c : cases) {
    for (bool square : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (square ? ", square" : ", condensed"));
      std::atomic<bool> cancel{false};
      std::size_t written = 0;
      std::size_t prepared = 0;
      std::mutex mutex;
      pairdist::Options o;
      o.threads = 4;
      o.cancel = &cancel;
      o.progress = [&](std::size_t, std::size_t) {
        if (c.stop == Stop::Progress && written == 3) throw std::runtime_error("progress");
      };
      pairdist::Stream<double> s;
      s.blockValues = 1000;
      s.prepare = [&](const pairdist::StreamBlock<double>& b) {
        const std::lock_guard<std::mutex> lock(mutex);
        ++prepared;
        if (c.stop == Stop::Prepare && b.index == 3) throw std::runtime_error("prepare");
      };
      s.write = [&](const pairdist::StreamBlock<double>& b) {
        EXPECT_EQ(b.index, written) << "a block after the failure, or out of order";
        ++written;
        if (c.stop == Stop::Write && b.index == 3) throw std::runtime_error("write");
        if (c.stop == Stop::Cancel && b.index == 3) cancel = true;
      };
      const std::span<const double> data(x);
      auto call = [&] {
        if (square)
          pairdist::squareStream(data, nobs, 3, Metric::Euclidean, o, s);
        else
          pairdist::pdistStream(data, nobs, 3, Metric::Euclidean, o, s);
      };
      if (c.stop == Stop::Cancel) {
        try {
          call();
          ADD_FAILURE() << "no Error";
        } catch (const pairdist::Error& e) {
          EXPECT_EQ(e.code(), pairdist::ErrorCode::Cancelled);
        }
        // Blocks computed before the flag was seen may still be written; the
        // slots bound how many.
        EXPECT_GE(written, 4u);
        EXPECT_LE(written, 4 + pairdist::streamSlots(o, 0));
      } else {
        EXPECT_THROW(call(), std::runtime_error);
        // Writes are serial, so these stop at a known block; a prepare runs
        // beside them and may fail before the earlier blocks are written.
        if (c.stop == Stop::Prepare)
          EXPECT_LE(written, 3u);
        else
          EXPECT_EQ(written, c.stop == Stop::Write ? 4u : 3u);
      }
      EXPECT_LE(prepared, written + pairdist::streamSlots(o, 0));
    }
  }
}

TEST(Stream, ProgressCountsWrittenValuesUpToTheTotal) {
  const std::size_t nobs = 250;
  const auto x = reference::randomData<float>(nobs * 4, 9);
  for (bool square : {false, true}) {
    std::size_t written = 0;
    std::vector<std::size_t> reports;
    pairdist::Options o;
    o.threads = 3;
    o.progress = [&](std::size_t done, std::size_t total) {
      EXPECT_EQ(done, written);
      EXPECT_EQ(total, square ? nobs * nobs : pairdist::pairCount(nobs));
      reports.push_back(done);
    };
    pairdist::Stream<float> s;
    s.blockValues = 2000;
    s.write = [&](const pairdist::StreamBlock<float>& b) { written += b.values.size(); };
    const std::span<const float> data(x);
    if (square)
      pairdist::squareStream(data, nobs, 4, Metric::Cityblock, o, s);
    else
      pairdist::pdistStream(data, nobs, 4, Metric::Cityblock, o, s);
    ASSERT_GT(reports.size(), 2u);
    EXPECT_EQ(reports.back(), square ? nobs * nobs : pairdist::pairCount(nobs));
  }
}

TEST(Stream, RefusesBadArguments) {
  const std::vector<double> x(12, 1.0);
  const std::span<const double> data(x);
  auto code = [](auto&& call) {
    try {
      call();
    } catch (const pairdist::Error& e) {
      return e.code();
    }
    return pairdist::ErrorCode::Cancelled;  // stands for "no error"
  };
  pairdist::Stream<double> noWrite;
  pairdist::Stream<double> oneSlot;
  oneSlot.write = [](const pairdist::StreamBlock<double>&) {};
  oneSlot.slots = 1;
  std::vector<double> out(4);  // rows 0 and 1 of 4 make 3 + 2 pairs
  const pairdist::Options o;
  EXPECT_EQ(code([&] { pairdist::pdistStream(data, 4, 3, Metric::Euclidean, o, noWrite); }),
            pairdist::ErrorCode::BadParameter);
  EXPECT_EQ(code([&] { pairdist::squareStream(data, 4, 3, Metric::Euclidean, o, oneSlot); }),
            pairdist::ErrorCode::BadParameter);
  EXPECT_EQ(code([&] { pairdist::pdistStream(data, 5, 3, Metric::Euclidean, o, oneSlot); }),
            pairdist::ErrorCode::BadParameter);
  oneSlot.slots = 2;
  EXPECT_EQ(code([&] { pairdist::pdistStream(data, 5, 3, Metric::Euclidean, o, oneSlot); }),
            pairdist::ErrorCode::BadShape);
  EXPECT_EQ(code([&] {
              pairdist::pdistRows(data, 4, 3, Metric::Euclidean, o, 0, 2, std::span<double>(out));
            }),
            pairdist::ErrorCode::BadShape);
  EXPECT_EQ(code([&] { pairdist::rowsPairCount(4, 3, 2); }), pairdist::ErrorCode::BadShape);
  EXPECT_EQ(code([&] { pairdist::rowsPairCount(4, 1, 5); }), pairdist::ErrorCode::BadShape);
}

}  // namespace
