// A .npy file mapped read-only, so that its data can be read in place instead
// of copied; the mapping lives as long as the object.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "npy.h"

namespace npy {

class MappedFile {
 public:
  /// Maps the file and checks its header and size; throws Error naming the
  /// file when it cannot be opened or mapped or is no .npy file of its shape.
  static std::unique_ptr<MappedFile> open(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const Header& header() const { return header_; }
  /// The data as they are on disk (header().bigEndian tells their order).
  const void* data() const { return base_ + header_.dataOffset; }

 private:
  MappedFile() = default;
  Header header_;
  const char* base_ = nullptr;
  std::size_t length_ = 0;
  int slot_ = -1;  // mappedFileAt's record of the mapping
};

/// The path of the live MappedFile whose mapping holds `address`, or null:
/// async-signal-safe, for a SIGBUS handler to tell a file cut short by
/// another process (its pages are gone) from any other fault.
const char* mappedFileAt(const void* address) noexcept;

}  // namespace npy
