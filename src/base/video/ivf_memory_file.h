// An IVF video stream collected in one fixed-capacity memory buffer: the
// 32-byte file header, then per frame a 12-byte header (u32 size, u64
// timestamp) and the frame's bytes, all little-endian, with no gaps. The
// buffer never grows; callers size it for the whole stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace base {

// The stream description, copied into header bytes 8 to 23.
struct IVFStreamInfo {
  char fourcc[4] = {0, 0, 0, 0};
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t rate = 0;
  uint32_t scale = 0;
};

class IVFMemoryFile {
 public:
  // A stream holding only its header (frame count 0). Fails the check
  // "sizeof(header_) <= capacity_" (base::CheckException) for a capacity
  // below 32, before anything is allocated; the buffer is not cleared.
  IVFMemoryFile(const IVFStreamInfo& info, size_t capacity);
  ~IVFMemoryFile();

  IVFMemoryFile(const IVFMemoryFile&) = delete;
  IVFMemoryFile& operator=(const IVFMemoryFile&) = delete;

  // Back to the header-only stream; the whole buffer is zeroed.
  void reset();

  // Appends a frame header and `size` bytes of data and counts the frame.
  // When header and data do not both fit, fails the check
  // "offset_ + size <= capacity_" and changes nothing.
  void write_frame(const void* data, uint32_t size, uint64_t timestamp);

  // Appends raw bytes; fails a check and changes nothing when they do not
  // fit.
  void write(const void* data, size_t size);

  // Copies the header (with the current frame count) to the buffer start.
  void write_header();

  // Writes the stream (size() bytes) to `path`, created or truncated.
  // Throws std::runtime_error naming the path (after an ERROR log line)
  // when the file cannot be opened, written or closed.
  void save(const std::string& path) const;

  uint32_t frame_count() const { return frame_count_; }
  // The stream bytes, size() of them.
  const uint8_t* data() const { return data_; }
  size_t size() const { return offset_; }
  size_t capacity() const { return capacity_; }

 private:
  // Stores the frame count in header_.
  void update_header();

  size_t capacity_;
  uint8_t* data_ = nullptr;
  size_t offset_ = 0;
  uint32_t frame_count_ = 0;
  uint8_t header_[32] = {};
};

}  // namespace base
