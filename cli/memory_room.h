// What memory the process may still take, from every limit the system sets:
// the cgroup's memory.max less memory.current (each level up to the root),
// MemAvailable plus SwapFree, and RLIMIT_AS / RLIMIT_DATA less what is in use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cli {

struct MemoryRoom {
  std::uint64_t bytes = 0;
  std::string source;  // which limit is the tightest, for the message
};

/// The tightest of the limits that can be read under `proc` (normally /proc)
/// and `cgroupRoot` (normally /sys/fs/cgroup); none when none can be read.
std::optional<MemoryRoom> memoryRoom(const std::string& proc = "/proc",
                                     const std::string& cgroupRoot = "/sys/fs/cgroup");

/// Throws InputError, naming both figures, when `need` bytes do not fit in
/// the room memoryRoom() finds; `what` says what they are for.
void checkMemory(std::uint64_t need, const std::string& what);

/// A byte count for people: "14.4 GB", "512 kB".
std::string humanBytes(std::uint64_t bytes);

}  // namespace cli
