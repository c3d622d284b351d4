// The memory budget: what the process may still take, from every limit the
// system sets. Each figure is optional: a missing file, "max" or RLIM_INFINITY
// is no limit, and an unreadable one is skipped, never guessed.
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal.h"
#include "pairdist/pairdist.h"

namespace pairdist {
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

// The value of a "key N" line (memory.stat) or a "Key:   N kB" line
// (/proc/meminfo, /proc/self/status; times `unit`).
std::optional<std::uint64_t> readField(const std::string& path, const std::string& key,
                                       std::uint64_t unit) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0 || line.size() == key.size()) continue;
    std::size_t at = key.size();
    if (line[at] == ':') ++at;
    if (line[at] != ' ' && line[at] != '\t') continue;
    std::istringstream fields(line.substr(at));
    std::uint64_t v = 0;
    if (fields >> v) return v * unit;
  }
  return std::nullopt;
}

void consider(std::optional<MemoryRoom>& best, std::uint64_t bytes, std::string source) {
  if (!best || bytes < best->bytes) best = MemoryRoom{bytes, std::move(source)};
}

// The page cache a cgroup holds, which the kernel reclaims before it refuses
// or kills: its file pages, active and inactive, from memory.stat (v1 counts
// the subtree's in the total_ lines).
std::uint64_t reclaimable(const std::string& dir, bool v2) {
  const std::string stat = dir + "/memory.stat";
  if (v2)
    return readField(stat, "active_file", 1).value_or(0) +
           readField(stat, "inactive_file", 1).value_or(0);
  const auto total = readField(stat, "total_inactive_file", 1);
  if (total) return *total + readField(stat, "total_active_file", 1).value_or(0);
  return readField(stat, "inactive_file", 1).value_or(0) +
         readField(stat, "active_file", 1).value_or(0);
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
      if (max && current && *max < (std::uint64_t{1} << 62)) {
        const std::uint64_t cache = reclaimable(dir, v2);
        const std::uint64_t held = *current > cache ? *current - cache : 0;
        consider(best, *max > held ? *max - held : 0,
                 std::string("the cgroup's ") + (v2 ? "memory.max" : "memory.limit_in_bytes") +
                     " less what it holds beside its page cache");
      }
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
  const auto available = readField(proc + "/meminfo", "MemAvailable", 1024);
  if (available)
    consider(best, *available + readField(proc + "/meminfo", "SwapFree", 1024).value_or(0),
             "MemAvailable and SwapFree");
  const struct {
    int resource;
    const char* name;
    const char* inUse;
  } rlimits[] = {{RLIMIT_AS, "RLIMIT_AS", "VmSize"}, {RLIMIT_DATA, "RLIMIT_DATA", "VmData"}};
  for (const auto& r : rlimits) {
    rlimit lim{};
    if (getrlimit(r.resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) continue;
    const std::uint64_t used = readField(proc + "/self/status", r.inUse, 1024).value_or(0);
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
  if (need < detail::kUncheckedBytes) return;
  const auto room = memoryRoom();
  if (!room || need <= room->bytes) return;
  throw Error(ErrorCode::OutOfMemory, what + ": " + humanBytes(need) +
                                          " needed, but the process may take only " +
                                          humanBytes(room->bytes) + " more (" + room->source + ")");
}

}  // namespace pairdist
