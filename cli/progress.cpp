// Auto mode stays silent for runs under a second, so quick commands print only
// their result. The rate is the whole job's so far, and the time left assumes
// it holds. The terminal's width is asked at every redraw, so a resized window
// gets lines that fit it from the next one on.
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace cli {
namespace {
// Counted from the display's construction and applied in Auto mode only.
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

std::string rateText(double perSecond) {
  // The blank belongs to the prefix, giving "950/s" but "1.2 M/s". Rates beyond the last prefix
  // stay in T with more digits.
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

std::string shareText(std::size_t done, std::size_t total) {
  // A job of zero units counts as complete, which also avoids 0 / 0.
  const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  char percent[16];
  // Rounded down to a tenth of a percent, so unfinished work does not show as 100.0%: 1999 of 2000
  // gives 999.5, floored to 999, hence "99.9%".
  std::snprintf(percent, sizeof percent, "%.1f%%", std::floor(share * 1000) / 10);
  return percent;
}

// The columns of the terminal on standard error: its own answer, else
// COLUMNS, else 80.
std::size_t terminalColumns() {
  struct winsize ws {};
  // A terminal that does not know its size may report 0 columns; the fallbacks then apply.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  if (const char* c = std::getenv("COLUMNS")) {
    // strtol gives 0 for text that is not a number, so such a value falls through to 80.
    const long n = std::strtol(c, nullptr, 10);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return 80;
}
}  // namespace

std::string compactCount(std::size_t n) {
  if (n < 1000) return std::to_string(n);
  const char prefixes[] = {'k', 'M', 'G', 'T', 'P', 'E'};
  std::size_t scale = 1;
  // Moves up a prefix while even the whole units need four digits. 1,234,567 is 1234 units of k,
  // so it goes on to M, where 123 hundredths give "1.23M"; 999,999 stops at k as "999k".
  for (const char prefix : prefixes) {
    scale *= 1000;
    // Three significant digits, rounded down: a count short of its total
    // never shows as the total.
    const std::size_t hundredths = n / (scale / 100), tenths = n / (scale / 10), units = n / scale;
    char buf[16];
    if (hundredths < 1000)
      std::snprintf(buf, sizeof buf, "%zu.%02zu%c", hundredths / 100, hundredths % 100, prefix);
    else if (tenths < 1000)
      std::snprintf(buf, sizeof buf, "%zu.%zu%c", tenths / 10, tenths % 10, prefix);
    else if (units < 1000)
      std::snprintf(buf, sizeof buf, "%zu%c", units, prefix);
    else
      continue;
    return buf;
  }
  return std::to_string(n);
}

std::string groupDigits(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    // A comma goes in where the digits still to come form whole groups: for 1234567 before
    // positions 1 and 4. The test on k keeps 123456 from starting with one.
    if (k > 0 && (digits.size() - k) % 3 == 0) grouped += ',';
    grouped += digits[k];
  }
  return grouped;
}

std::string clockTime(double seconds) {
  // NaN, infinite and negative times show as 0:00. Rounding comes before the split into fields, so
  // 59.6 becomes "1:00" and not "0:60".
  const long long s = std::isfinite(seconds) && seconds > 0 ? std::llround(seconds) : 0;
  char buf[40];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

std::string progressLine(std::size_t done, std::size_t total, const char* unit, double seconds) {
  std::string line =
      shareText(done, total) + " " + groupDigits(done) + " of " + groupDigits(total) + " " + unit;
  // Without elapsed time or finished work there is no usable rate to divide by, so the line ends
  // after the counts.
  if (seconds > 0 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    line += ", " + rateText(rate) + ", " + clockTime(seconds) + " elapsed";
    // At 250 of 1000 after 5 seconds the rate is 50 a second, and the remaining 750 give "0:15
    // left". The test also keeps the unsigned subtraction from wrapping.
    if (done < total) line += ", " + clockTime(static_cast<double>(total - done) / rate) + " left";
  }
  return line;
}

std::string fittedProgressLine(std::size_t done, std::size_t total, const char* unit,
                               double seconds, std::size_t columns) {
  const std::string share = shareText(done, total);
  const std::string full = groupDigits(done) + " of " + groupDigits(total) + " " + unit;
  const std::string compact = compactCount(done) + " of " + compactCount(total) + " " + unit;
  const std::string bare = compactCount(done) + "/" + compactCount(total);
  std::string rate, elapsed, left;
  if (seconds > 0 && done > 0) {
    const double perSecond = static_cast<double>(done) / seconds;
    rate = ", " + rateText(perSecond);
    elapsed = ", " + clockTime(seconds) + " elapsed";
    if (done < total)
      left = ", " + clockTime(static_cast<double>(total - done) / perSecond) + " left";
  }
  // The time that matters most: what is left, or at the end how long it took.
  const std::string& time = left.empty() ? elapsed : left;
  // Ordered from widest to narrowest, since the loop below returns the first that fits; a new form
  // must go in at its place by length.
  const std::string forms[] = {
      share + " " + full + rate + elapsed + left,
      share + " " + compact + rate + elapsed + left,
      share + " " + compact + rate + time,
      share + " " + compact + time,
      share + " " + bare + time,
      share + time,
      share,
  };
  const std::string name = "pairdist: ";
  // The comparison is strict so that the last column stays free: a line that wrapped could not be
  // redrawn by a carriage return, which goes back only to the start of the current row.
  for (const std::string& form : forms)
    if (name.size() + form.size() < columns) return name + form;
  return share.size() < columns ? share : std::string();
}

ProgressDisplay::ProgressDisplay(Mode mode, const char* unit)
    : mode_(mode),
      unit_(unit),
      terminal_(isatty(STDERR_FILENO) == 1),
      start_(Clock::now()),
      last_(start_) {}

void ProgressDisplay::update(std::size_t done, std::size_t total) {
  // A zero total must return here, before the percentage below divides by it.
  if (mode_ == Mode::Never || total == 0) return;
  if (mode_ == Mode::Auto && !terminal_) return;
  const auto now = Clock::now();
  if (mode_ == Mode::Auto && now - start_ < kQuietStart) return;
  const bool last = done >= total;
  // The first drawing and the final one are exempt from the interval, so the display always gets
  // to show the finished count.
  if (shown_ && !last && now - last_ < kRedrawInterval) return;
  const int percent =
      static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
  // Reached off a terminal only in Always mode, where lines cannot be overwritten. lastPercent_
  // starts at -1, so a line for 0% is still printed.
  if (!terminal_ && percent == lastPercent_ && !last) return;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  if (terminal_) {
    const std::size_t columns = terminalColumns();
    const std::string line = fittedProgressLine(done, total, unit_, seconds, columns);
    // Blanks over the end of a longer previous line, as far as they fit.
    const std::size_t cover = std::min(lastWidth_, columns > 0 ? columns - 1 : 0);
    // After a 50-character line, a 44-character one gets 6 blanks on an 80-column terminal.
    // lastWidth_ leaves the padding out, as blanks need no covering later.
    const std::size_t pad = cover > line.size() ? cover - line.size() : 0;
    std::fprintf(stderr, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
    lastWidth_ = line.size();
  } else {
    std::fprintf(stderr, "pairdist: %s\n", progressLine(done, total, unit_, seconds).c_str());
  }
  std::fflush(stderr);
  shown_ = true;
  last_ = now;
  lastPercent_ = percent;
}

void ProgressDisplay::finish() {
  // Only a line redrawn in place is left open; elsewhere each line already ended with its own
  // newline. shown_ is not reset, so a second call would print another newline.
  if (shown_ && terminal_) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
}

}  // namespace cli
