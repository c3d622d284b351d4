// The progress line's pieces: digit grouping, clock times, and the line itself
// with its rate and remaining time, from counts and seconds given here; its
// narrower forms; and the command drawing it on a pseudo-terminal.
#include "progress.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#include "process.h"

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

TEST(Progress, CountsShortenToThreeDigitsRoundedDown) {
  const struct {
    std::size_t n;
    const char* text;
  } rows[] = {{0, "0"},
              {999, "999"},
              {1000, "1.00k"},
              {1999, "1.99k"},
              {12345, "12.3k"},
              {999999, "999k"},
              {1000000, "1.00M"},
              {4498500, "4.49M"},
              {199990000, "199M"},
              {4999950000, "4.99G"},
              {18446744073709551615ull, "18.4E"}};
  for (const auto& r : rows) EXPECT_EQ(cli::compactCount(r.n), r.text) << r.n;
}

TEST(Progress, LinesNarrowToFitEveryWidth) {
  // The widest form where it fits, then shorter counts, then fewer fields.
  const std::size_t done = 3000000000, total = 4999950000;
  const struct {
    std::size_t columns;
    const char* line;
  } rows[] = {
      {200,
       "pairdist: 60.0% 3,000,000,000 of 4,999,950,000 pairs, 50.0 M/s, 1:00 elapsed, 0:40 left"},
      {80, "pairdist: 60.0% 3.00G of 4.99G pairs, 50.0 M/s, 1:00 elapsed, 0:40 left"},
      {60, "pairdist: 60.0% 3.00G of 4.99G pairs, 50.0 M/s, 0:40 left"},
      {50, "pairdist: 60.0% 3.00G of 4.99G pairs, 0:40 left"},
      {40, "pairdist: 60.0% 3.00G/4.99G, 0:40 left"},
      {30, "pairdist: 60.0%, 0:40 left"},
      {16, "pairdist: 60.0%"},
      {8, "60.0%"},
      {5, ""},
  };
  for (const auto& r : rows)
    EXPECT_EQ(cli::fittedProgressLine(done, total, "pairs", 60, r.columns), r.line) << r.columns;
  // At the end the elapsed time is what is kept.
  EXPECT_EQ(cli::fittedProgressLine(total, total, "pairs", 100, 40),
            "pairdist: 100.0%, 1:40 elapsed");
  // Every width, for every stage of a run: shorter than the width, and no
  // shorter than at any narrower width.
  for (const std::size_t d : {std::size_t{0}, std::size_t{1}, done, total})
    for (const double seconds : {0.0, 0.5, 4000.0}) {
      std::size_t previous = 0;
      for (std::size_t columns = 1; columns <= 160; ++columns) {
        const std::string line = cli::fittedProgressLine(d, total, "pairs", seconds, columns);
        EXPECT_LT(line.size(), columns) << d << " " << seconds;
        EXPECT_GE(line.size(), previous) << d << " " << seconds << " " << columns;
        previous = line.size();
      }
    }
}

// The command in a pseudo-terminal of 80 and of 40 columns: the progress line
// is redrawn in place ('\r', one '\n' at the end) and no drawing of it is as
// wide as the terminal, so none wraps.
TEST(Progress, OnATerminalTheLineIsRedrawnInPlaceAndNeverWraps) {
  testing_process::TempDir dir("pairdist_progress_test_");
  std::string rows;
  for (int i = 0; i < 3000; ++i)
    rows += std::to_string(i % 17) + "," + std::to_string(i % 5) + "," + std::to_string(i) + "\n";
  std::ofstream(dir.path("data.csv")) << rows;
  for (const unsigned short columns : {std::uint16_t{80}, std::uint16_t{40}}) {
    SCOPED_TRACE(columns);
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = columns;
    struct termios raw {};
    cfmakeraw(&raw);  // bytes as written: no '\n' made "\r\n"
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, &raw, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string data = dir.path("data.csv"), out = dir.path("out.txt");
      execl(PAIRDIST_CLI_PATH, PAIRDIST_CLI_PATH, "--progress", "-j", "2", data.c_str(), "-o",
            out.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string screen;
    char buf[4096];
    for (;;) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        screen.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // EIO once the command has closed the terminal
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.front(), '\r') << screen;
    EXPECT_EQ(screen.back(), '\n') << screen;
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 1) << screen;
    EXPECT_GE(std::count(screen.begin(), screen.end(), '\r'), 2) << screen;
    EXPECT_NE(screen.find("100.0%"), std::string::npos) << screen;
    std::size_t start = 0;
    for (std::size_t k = 0; k <= screen.size(); ++k)
      if (k == screen.size() || screen[k] == '\r' || screen[k] == '\n') {
        EXPECT_LT(k - start, columns) << screen.substr(start, k - start);
        start = k + 1;
      }
  }
}

}  // namespace
