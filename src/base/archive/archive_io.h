// The byte source an Archive reads from.
#pragma once

#include <cstdint>

namespace base {

// A positioned, read-only byte source with one read position. Not thread
// safe: callers serialise each seek-and-read pair.
class ArchiveIO {
 public:
  virtual ~ArchiveIO() = default;

  // True while the source is open and no read or seek has failed.
  virtual bool good() = 0;
  // Reads exactly `size` bytes at the current position into `dst`; false on
  // a short read or any error (the source then stays failed).
  virtual bool read(void* dst, long size) = 0;
  // Moves to `offset` bytes from the start; false on error (the source then
  // stays failed).
  virtual bool seek(long offset) = 0;
  // The source's total length in bytes, fixed when it was opened (0 when
  // opening failed). The reader bounds every extent by it.
  virtual int64_t size() const = 0;
};

}  // namespace base
