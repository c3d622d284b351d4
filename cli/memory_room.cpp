// The command's memory checks: the library's budget, refused as bad input (exit 2).
#include "memory_room.h"

#include "pairdist/pairdist.h"
#include "read_matrix.h"

namespace cli {

std::optional<MemoryRoom> memoryRoom(const std::string& proc, const std::string& cgroupRoot) {
  return pairdist::memoryRoom(proc, cgroupRoot);
}

std::string humanBytes(std::uint64_t bytes) { return pairdist::humanBytes(bytes); }

void checkMemory(std::uint64_t need, const std::string& what) {
  const auto room = memoryRoom();
  if (!room || need <= room->bytes) return;
  throw InputError(what + " need " + humanBytes(need) + ", but the process may take only " +
                   humanBytes(room->bytes) + " more (" + room->source + ")");
}

}  // namespace cli
