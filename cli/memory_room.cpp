// Reading the memory limits. Each figure is optional: a missing file, "max" or
// RLIM_INFINITY is no limit, and an unreadable one is skipped, never guessed.
#include "memory_room.h"

#include <sys/resource.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "read_matrix.h"

namespace cli {
namespace {

std::optional<std::uint64_t> readNumber(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text == "max") return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// A "Key:   N kB" line of /proc/meminfo or /proc/self/status, in bytes.
std::optional<std::uint64_t> readKilobytes(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) != 0) continue;
    std::istringstream fields(line.substr(key.size() + 1));
    std::uint64_t kb = 0;
    if (fields >> kb) return kb * 1024;
  }
  return std::nullopt;
}

void consider(std::optional<MemoryRoom>& best, std::uint64_t bytes, std::string source) {
  if (!best || bytes < best->bytes) best = MemoryRoom{bytes, std::move(source)};
}

// Each cgroup from the process's own up to the root: a parent's limit binds too.
void considerCgroups(std::optional<MemoryRoom>& best, const std::string& proc,
                     const std::string& root) {
  std::ifstream in(proc + "/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    // v2: "0::/path"; v1: "N:memory:/path" (or with other controllers listed).
    const std::size_t a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    std::string path = line.substr(b + 1);
    const bool v2 = controllers.empty();
    if (!v2 && ("," + controllers + ",").find(",memory,") == std::string::npos) continue;
    const std::string base = v2 ? root : root + "/memory";
    for (;;) {
      const std::string dir = base + (path == "/" ? "" : path);
      const auto max = readNumber(dir + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
      const auto current = readNumber(dir + (v2 ? "/memory.current" : "/memory.usage_in_bytes"));
      // v1 writes "no limit" as a huge page-rounded number.
      if (max && current && *max < (std::uint64_t{1} << 62))
        consider(best, *max > *current ? *max - *current : 0,
                 std::string("the cgroup's ") + (v2 ? "memory.max" : "memory.limit_in_bytes") +
                     " less its current use");
      if (path.empty() || path == "/") break;
      const std::size_t slash = path.rfind('/');
      path = slash == 0 ? "/" : path.substr(0, slash);
    }
  }
}

}  // namespace

std::optional<MemoryRoom> memoryRoom(const std::string& proc, const std::string& cgroupRoot) {
  std::optional<MemoryRoom> best;
  considerCgroups(best, proc, cgroupRoot);
  const auto available = readKilobytes(proc + "/meminfo", "MemAvailable");
  if (available)
    consider(best, *available + readKilobytes(proc + "/meminfo", "SwapFree").value_or(0),
             "MemAvailable and SwapFree");
  const struct {
    int resource;
    const char* name;
    const char* inUse;
  } rlimits[] = {{RLIMIT_AS, "RLIMIT_AS", "VmSize"}, {RLIMIT_DATA, "RLIMIT_DATA", "VmData"}};
  for (const auto& r : rlimits) {
    rlimit lim{};
    if (getrlimit(r.resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) continue;
    const std::uint64_t used = readKilobytes(proc + "/self/status", r.inUse).value_or(0);
    consider(best, lim.rlim_cur > used ? lim.rlim_cur - used : 0,
             std::string(r.name) + " less what the process already uses");
  }
  return best;
}

std::string humanBytes(std::uint64_t bytes) {
  const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
  double v = static_cast<double>(bytes);
  std::size_t u = 0;
  while (v >= 1000 && u + 1 < std::size(units)) v /= 1000, ++u;
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
  return buf;
}

void checkMemory(std::uint64_t need, const std::string& what) {
  const auto room = memoryRoom();
  if (!room || need <= room->bytes) return;
  throw InputError(what + " need " + humanBytes(need) + ", but the process may take only " +
                   humanBytes(room->bytes) + " more (" + room->source + ")");
}

}  // namespace cli
