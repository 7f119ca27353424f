// An archive byte source over bytes held in memory.
#pragma once

#include <cstdint>
#include <string>

#include "base/archive/archive_io.h"

namespace base {

// Serves the bytes of an archive image that is already in memory (archives
// made by tests and tools). Behaves like a file: a read past the end fails
// and leaves the source failed.
class MemoryArchiveIO : public ArchiveIO {
 public:
  explicit MemoryArchiveIO(std::string bytes);

  bool good() override { return !failed_; }
  bool read(void* dst, long size) override;
  bool seek(long offset) override;
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::string bytes_;
  int64_t position_ = 0;
  bool failed_ = false;
};

}  // namespace base
