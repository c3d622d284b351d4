// Anonymous mappings for the buffers that streamed blocks pass through, shared
// by the library's slots and the command's text buffers. Header-only, so that
// the command includes it without linking anything of the library's inside.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

namespace pairdist::pages {

/// An anonymous mapping of at least `bytes` (rounded up in place; the caller
/// unmaps exactly that many). From `hugeFrom` bytes on it sits on a 2 MiB
/// boundary, a whole number of 2 MiB pages, and is asked for transparent huge
/// pages (advice only): under virtualisation a 4 KiB page fault costs
/// microseconds, and threads faulting at once wait on each other. Below that it
/// keeps 4 KiB pages, since a huge page is zeroed whole when first touched.
/// Throws std::bad_alloc when the kernel refuses.
inline void* map(std::size_t& bytes, std::size_t hugeFrom = 0) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  bytes = std::max<std::size_t>(bytes, 1);
  if (bytes < hugeFrom) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  bytes = (bytes + kHuge - 1) / kHuge * kHuge;
  void* p =
      mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (at + kHuge - 1) / kHuge * kHuge;
  if (aligned > at) munmap(p, aligned - at);
  if (at + kHuge > aligned) munmap(reinterpret_cast<void*>(aligned + bytes), at + kHuge - aligned);
  void* base = reinterpret_cast<void*>(aligned);
  madvise(base, bytes, MADV_HUGEPAGE);
  return base;
}

/// Unmaps what map returned, with the byte count it left.
inline void unmap(void* base, std::size_t bytes) { munmap(base, bytes); }

}  // namespace pairdist::pages
