#include "base/archive/archive_file.h"

#include <fmt/format.h>

#include <string>

#include "base/archive/archive.h"
#include "base/archive/archive_error.h"

namespace base {

using archive_error::fail;
using archive_error::require;

void ArchiveFile::load(uint8_t* dst) {
  uint8_t* ptr = dst;
  require(archive_->io()->seek(offset_), "archive_->io()->seek(offset_)");
  require(archive_->io()->read(ptr, length_), "archive_->io()->read(ptr, length_)");
}

void ArchiveFile::read(uint8_t* dst, long size, long offset) {
  // Unchecked, a read past the end would hand out the bytes of the next
  // extent; a bad request must not reach the shared byte source.
  if (offset < 0 || size < 0 || offset > length_ || size > length_ - offset)
    fail(fmt::format("read of {} bytes at offset {} is outside the file of {} bytes",
                     size, offset, length_));
  uint8_t* ptr = dst;
  require(archive_->io()->seek(offset_ + offset), "archive_->io()->seek(offset_ + offset)");
  require(archive_->io()->read(ptr, size), "archive_->io()->read(ptr, size)");
}

}  // namespace base
