// The whole file is mapped private and read-only, its pages populated at once
// (one call instead of a fault per page); the kernels then read the page cache.
#include "npy_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace npy {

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
  file->header_ = decodeHeader(std::string_view(file->base_, length), path);
  if (length - file->header_.dataOffset != file->header_.dataBytes)
    throw Error(path + ": data size mismatch: the header's shape needs " +
                std::to_string(file->header_.dataBytes) + " bytes, the file holds " +
                std::to_string(length - file->header_.dataOffset));
  return file;
}

MappedFile::~MappedFile() {
  if (base_ != nullptr) munmap(const_cast<char*>(base_), length_);
}

}  // namespace npy
