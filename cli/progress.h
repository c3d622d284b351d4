// Progress of a whole job on standard error: share, counts with digit
// grouping, rate, elapsed and remaining time; redrawn in place on a terminal
// at most four times a second, never as wide as the terminal, one line per
// whole percent when forced elsewhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace cli {

/// n with a comma between groups of three digits: 1234567 -> "1,234,567".
std::string groupDigits(std::size_t n);
/// Seconds as m:ss, or h:mm:ss from an hour on.
std::string clockTime(double seconds);
/// n in at most four digits and a prefix, rounded down: 999, 1.23k, 45.6M, 904G.
std::string compactCount(std::size_t n);
/// "45.2% 904,000 of 2,000,000 pairs, 1.2 M/s, 0:01 elapsed, 0:01 left".
std::string progressLine(std::size_t done, std::size_t total, const char* unit, double seconds);
/// "pairdist: " and the widest form of the line shorter than `columns`, so
/// that a terminal of that width never wraps it: the counts shortened first
/// ("904k of 2.00M pairs"), then the elapsed time, the rate and the counts
/// left out, and last the program's name; empty when not even the share fits.
std::string fittedProgressLine(std::size_t done, std::size_t total, const char* unit,
                               double seconds, std::size_t columns);

class ProgressDisplay {
 public:
  enum class Mode { Auto, Always, Never };  // Auto: a terminal, after a second
  /// unit names what is counted ("pairs").
  ProgressDisplay(Mode mode, const char* unit);
  /// Called (serialised) with the count done and the total.
  void update(std::size_t done, std::size_t total);
  /// Ends the progress line if one was drawn.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  Mode mode_;
  const char* unit_;
  bool terminal_;
  Clock::time_point start_;
  Clock::time_point last_;
  bool shown_ = false;
  int lastPercent_ = -1;
  std::size_t lastWidth_ = 0;
};

}  // namespace cli
