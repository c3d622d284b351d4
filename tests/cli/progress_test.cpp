// The progress line's pieces: digit grouping, clock times, and the line itself
// with its rate and remaining time, from counts and seconds given here.
#include "progress.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>

namespace {

TEST(Progress, DigitsAreGroupedInThrees) {
  const struct {
    std::size_t n;
    const char* text;
  } rows[] = {{0, "0"},
              {999, "999"},
              {1000, "1,000"},
              {123456, "123,456"},
              {1234567, "1,234,567"},
              {4999950000, "4,999,950,000"}};
  for (const auto& r : rows) EXPECT_EQ(cli::groupDigits(r.n), r.text) << r.n;
}

TEST(Progress, TimesReadAsClockTimes) {
  const struct {
    double seconds;
    const char* text;
  } rows[] = {
      {0, "0:00"},         {0.4, "0:00"},   {59.6, "1:00"},
      {61, "1:01"},        {3599, "59:59"}, {3600, "1:00:00"},
      {86399, "23:59:59"}, {-1, "0:00"},    {std::numeric_limits<double>::infinity(), "0:00"}};
  for (const auto& r : rows) EXPECT_EQ(cli::clockTime(r.seconds), r.text) << r.seconds;
}

TEST(Progress, LineShowsShareCountsRateAndTimeLeft) {
  const struct {
    std::size_t done, total;
    double seconds;
    const char* line;
  } rows[] = {
      {0, 2000000, 0.0, "0.0% 0 of 2,000,000 pairs"},
      {500000, 2000000, 2.0,
       "25.0% 500,000 of 2,000,000 pairs, 250.0 k/s, 0:02 elapsed, 0:06 left"},
      {1999999, 2000000, 10.0,
       "99.9% 1,999,999 of 2,000,000 pairs, 200.0 k/s, 0:10 elapsed, 0:00 left"},
      {2000000, 2000000, 4.0, "100.0% 2,000,000 of 2,000,000 pairs, 500.0 k/s, 0:04 elapsed"},
      {3000000000, 4999950000, 60.0,
       "60.0% 3,000,000,000 of 4,999,950,000 pairs, 50.0 M/s, 1:00 elapsed, 0:40 left"},
      {10, 1000, 5.0, "1.0% 10 of 1,000 pairs, 2/s, 0:05 elapsed, 8:15 left"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(cli::progressLine(r.done, r.total, "pairs", r.seconds), r.line) << r.done;
}

}  // namespace
