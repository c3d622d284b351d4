// The whole file is mapped private and read-only, its pages populated at once
// (one call instead of a fault per page); the kernels then read the page cache.
#include "npy_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace npy {
namespace {

// The live mappings, for mappedFileAt in a signal handler: fixed records, each
// published by its flag once filled.
constexpr int kSlots = 16;
constexpr std::size_t kPathMax = 4096;
struct Record {
  const char* base;
  std::size_t length;
  char path[kPathMax];
};
Record gRecords[kSlots];
std::atomic<bool> gLive[kSlots];

int record(const char* base, std::size_t length, const std::string& path) {
  for (int k = 0; k < kSlots; ++k) {
    bool expected = false;
    if (gLive[k].load() || !gLive[k].compare_exchange_strong(expected, true)) continue;
    // Claimed, not yet published: a handler skips a record without a base.
    gRecords[k].base = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const std::size_t n = std::min(path.size(), kPathMax - 1);
    std::memcpy(gRecords[k].path, path.data(), n);
    gRecords[k].path[n] = '\0';
    gRecords[k].length = length;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gRecords[k].base = base;
    return k;
  }
  return -1;
}

}  // namespace

const char* mappedFileAt(const void* address) noexcept {
  const auto* p = static_cast<const char*>(address);
  for (int k = 0; k < kSlots; ++k) {
    if (!gLive[k].load()) continue;
    const Record& r = gRecords[k];
    const char* base = r.base;
    if (base != nullptr && p >= base && p < base + r.length) return r.path;
  }
  return nullptr;
}

std::unique_ptr<MappedFile> MappedFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(path + ": cannot open: " + std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error(path + ": not a regular file, cannot be mapped");
  }
  const auto length = static_cast<std::size_t>(st.st_size);
  void* base =
      length > 0 ? mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : MAP_FAILED;
  const int error = errno;
  ::close(fd);
  if (base == MAP_FAILED)
    throw Error(path + (length == 0 ? ": empty file"
                                    : ": cannot map: " + std::string(std::strerror(error))));
  std::unique_ptr<MappedFile> file(new MappedFile);
  file->base_ = static_cast<const char*>(base);
  file->length_ = length;
  file->slot_ = record(file->base_, length, path);
  file->header_ = decodeHeader(std::string_view(file->base_, length), path);
  if (length - file->header_.dataOffset != file->header_.dataBytes)
    throw Error(path + ": data size mismatch: the header's shape needs " +
                std::to_string(file->header_.dataBytes) + " bytes, the file holds " +
                std::to_string(length - file->header_.dataOffset));
  return file;
}

MappedFile::~MappedFile() {
  if (slot_ >= 0) gLive[slot_].store(false);
  if (base_ != nullptr) munmap(const_cast<char*>(base_), length_);
}

}  // namespace npy
