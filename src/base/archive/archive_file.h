// A file extent of a resource archive.
#pragma once

#include <cstdint>

#include "base/archive/archive_extent.h"

namespace base {

// A file's bytes, read on demand through the archive's byte source. Reads
// seek the shared source, so callers serialise them (the asset manager reads
// under its lock).
class ArchiveFile : public ArchiveExtent {
 public:
  using ArchiveExtent::ArchiveExtent;

  bool is_file() const override { return true; }

  // Reads all length() bytes into `dst`. A failed seek or read logs ERROR
  // and throws std::runtime_error "<step> failed".
  virtual void load(uint8_t* dst);

  // Reads `size` bytes starting `offset` bytes into the file. A range that
  // does not lie within the file (negative offset or size, or offset + size
  // beyond length()) logs ERROR and throws std::runtime_error before reading
  // anything; a failed seek or read throws like load.
  virtual void read(uint8_t* dst, long size, long offset);
};

}  // namespace base
