// Progress of a long computation on standard error: redrawn in place on a
// terminal, one line per whole percent when forced onto a file or pipe.
#pragma once

#include <chrono>
#include <cstddef>

namespace cli {

class ProgressDisplay {
 public:
  enum class Mode { Auto, Always, Never };  // Auto: a terminal, after a second
  explicit ProgressDisplay(Mode mode);
  /// Called (serialised) with pairs done and the total.
  void update(std::size_t done, std::size_t total);
  /// Ends the progress line if one was drawn.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  Mode mode_;
  bool terminal_;
  Clock::time_point start_;
  Clock::time_point last_;
  bool shown_ = false;
  int lastPercent_ = -1;
};

}  // namespace cli
