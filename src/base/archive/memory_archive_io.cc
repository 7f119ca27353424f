#include "base/archive/memory_archive_io.h"

#include <cstring>
#include <utility>

namespace base {

MemoryArchiveIO::MemoryArchiveIO(std::string bytes) : bytes_(std::move(bytes)) {}

bool MemoryArchiveIO::read(void* dst, long size) {
  if (failed_ || size < 0 || position_ > this->size() - size) {
    failed_ = true;
    return false;
  }
  std::memcpy(dst, bytes_.data() + position_, static_cast<size_t>(size));
  position_ += size;
  return true;
}

bool MemoryArchiveIO::seek(long offset) {
  // Like a file stream, seeking past the end succeeds; the next read fails.
  if (failed_ || offset < 0) {
    failed_ = true;
    return false;
  }
  position_ = offset;
  return true;
}

}  // namespace base
