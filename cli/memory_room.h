// What memory the process may still take, from the library's budget: each
// cgroup's limit less what it holds beside its page cache, MemAvailable plus
// SwapFree, and RLIMIT_AS / RLIMIT_DATA less what is in use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pairdist/pairdist.h"

namespace cli {

using MemoryRoom = pairdist::MemoryRoom;

/// The library's budget (pairdist::memoryRoom): the tightest of the limits that
/// can be read under `proc` and `cgroupRoot`; none when none can be read.
std::optional<MemoryRoom> memoryRoom(const std::string& proc = "/proc",
                                     const std::string& cgroupRoot = "/sys/fs/cgroup");

/// Throws InputError, naming both figures, when `need` bytes do not fit in
/// the room memoryRoom() finds; `what` says what they are for.
void checkMemory(std::uint64_t need, const std::string& what);

/// A byte count for people: "14.4 GB", "512 kB".
std::string humanBytes(std::uint64_t bytes);

}  // namespace cli
