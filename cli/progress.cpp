// Auto mode stays silent for runs under a second, so quick commands print only
// their result. The rate is the whole job's so far, and the time left assumes
// it holds.
#include "progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace cli {
namespace {
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

std::string rateText(double perSecond) {
  const char* const prefixes[] = {"", " k", " M", " G", " T"};
  std::size_t p = 0;
  while (perSecond >= 1000 && p + 1 < std::size(prefixes)) {
    perSecond /= 1000;
    ++p;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, p == 0 ? "%.0f%s/s" : "%.1f%s/s", perSecond, prefixes[p]);
  return buf;
}
}  // namespace

std::string groupDigits(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    if (k > 0 && (digits.size() - k) % 3 == 0) grouped += ',';
    grouped += digits[k];
  }
  return grouped;
}

std::string clockTime(double seconds) {
  const long long s = std::isfinite(seconds) && seconds > 0 ? std::llround(seconds) : 0;
  char buf[40];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

std::string progressLine(std::size_t done, std::size_t total, const char* unit, double seconds) {
  const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  char percent[16];
  std::snprintf(percent, sizeof percent, "%.1f%%", std::floor(share * 1000) / 10);
  std::string line =
      std::string(percent) + " " + groupDigits(done) + " of " + groupDigits(total) + " " + unit;
  if (seconds > 0 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    line += ", " + rateText(rate) + ", " + clockTime(seconds) + " elapsed";
    if (done < total) line += ", " + clockTime(static_cast<double>(total - done) / rate) + " left";
  }
  return line;
}

ProgressDisplay::ProgressDisplay(Mode mode, const char* unit)
    : mode_(mode),
      unit_(unit),
      terminal_(isatty(STDERR_FILENO) == 1),
      start_(Clock::now()),
      last_(start_) {}

void ProgressDisplay::update(std::size_t done, std::size_t total) {
  if (mode_ == Mode::Never || total == 0) return;
  if (mode_ == Mode::Auto && !terminal_) return;
  const auto now = Clock::now();
  if (mode_ == Mode::Auto && now - start_ < kQuietStart) return;
  const bool last = done >= total;
  if (shown_ && !last && now - last_ < kRedrawInterval) return;
  const int percent =
      static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
  if (!terminal_ && percent == lastPercent_ && !last) return;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const std::string line = progressLine(done, total, unit_, seconds);
  if (terminal_) {
    // Blanks over the end of a longer previous line.
    const std::size_t pad = lastWidth_ > line.size() ? lastWidth_ - line.size() : 0;
    std::fprintf(stderr, "\rpairdist: %s%*s", line.c_str(), static_cast<int>(pad), "");
    lastWidth_ = line.size();
  } else {
    std::fprintf(stderr, "pairdist: %s\n", line.c_str());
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
