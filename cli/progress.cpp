// Auto mode stays silent for runs under a second, so quick commands print only
// their result; redraws are throttled to ten a second.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace cli {
namespace {
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
}  // namespace

ProgressDisplay::ProgressDisplay(Mode mode)
    : mode_(mode), terminal_(isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_(start_) {}

void ProgressDisplay::update(std::size_t done, std::size_t total) {
  if (mode_ == Mode::Never || total == 0) return;
  if (mode_ == Mode::Auto && !terminal_) return;
  const auto now = Clock::now();
  if (mode_ == Mode::Auto && now - start_ < kQuietStart) return;
  const bool last = done >= total;
  if (shown_ && !last && now - last_ < kRedrawInterval) return;
  const int percent = static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
  if (terminal_) {
    std::fprintf(stderr, "\rpairdist: %3d%% of %zu pairs", percent, total);
  } else {
    if (percent == lastPercent_) return;
    std::fprintf(stderr, "pairdist: %d%% of %zu pairs\n", percent, total);
  }
  std::fflush(stderr);
  shown_ = true;
  last_ = now;
  lastPercent_ = percent;
}

void ProgressDisplay::finish() {
  if (shown_ && terminal_) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
}

}  // namespace cli
