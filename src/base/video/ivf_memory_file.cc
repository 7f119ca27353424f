/*
 * Builds an IVF stream in a buffer allocated once, with offset_ as both the stream's size so far
 * and the place of the next write. header_ is a working copy: update_header puts the frame count
 * into it and write_header copies it to the buffer, so a change of the count needs both, in that
 * order. This happens after each frame, so the stream can be saved at any point without a closing
 * step.
 */
#include "base/video/ivf_memory_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/check_exception.h"
#include "base/logging.h"
#include "base/memory.h"

namespace base {

namespace {

constexpr size_t kFrameHeaderSize = 12;

// Shifting puts the low byte first on any host: 320 (0x0140) is stored as 40 01.
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Takes the error number by value, because formatting and logging may change errno.
[[noreturn]] void save_failed(const std::string& path, int error) {
  const std::string message =
      fmt::format("Unable to save \"{}\": {}", path, std::strerror(error));
  LOG(ERROR) << message;
  throw std::runtime_error(message);
}

}  // namespace

IVFMemoryFile::IVFMemoryFile(const IVFStreamInfo& info, size_t capacity)
    : capacity_(capacity) {
  // Checked before allocating: a throwing constructor runs no destructor.
  BASE_CHECK(sizeof(header_) <= capacity_);
  // Header offsets: 0 signature, 4 version, 6 header length, 8 fourcc, 12 width, 14 height, 16
  // rate, 20 scale, 24 frame count. Bytes 28 to 31 stay zero.
  std::memcpy(header_, "DKIF", 4);
  put16(header_ + 4, 0);
  put16(header_ + 6, sizeof(header_));
  std::memcpy(header_ + 8, info.fourcc, 4);
  put16(header_ + 12, info.width);
  put16(header_ + 14, info.height);
  put32(header_ + 16, info.rate);
  put32(header_ + 20, info.scale);
  update_header();
  data_ = static_cast<uint8_t*>(detail::alloc(capacity_));
  offset_ = sizeof(header_);
  write_header();
}

IVFMemoryFile::~IVFMemoryFile() { base::free(data_); }

void IVFMemoryFile::reset() {
  // This wipes the stored header too, so it has to be written again below.
  std::memset(data_, 0, capacity_);
  frame_count_ = 0;
  update_header();
  offset_ = sizeof(header_);
  write_header();
}

void IVFMemoryFile::write_frame(const void* data, uint32_t frame_size, uint64_t timestamp) {
  // Header and data are checked together, so a frame that does not fit
  // leaves no header behind.
  const uint64_t size = uint64_t{kFrameHeaderSize} + frame_size;
  // With capacity 100 and only the file header present, a 56-byte frame just fits (32 + 12 + 56 =
  // 100) and a 57-byte one fails.
  BASE_CHECK(offset_ + size <= capacity_);
  uint8_t* out = data_ + offset_;
  put32(out, frame_size);
  put64(out + 4, timestamp);
  if (frame_size > 0) std::memcpy(out + kFrameHeaderSize, data, frame_size);
  offset_ += size;
  ++frame_count_;
  update_header();
  write_header();
}

void IVFMemoryFile::write(const void* data, size_t size) {
  // Bounding size first keeps the next sum from wrapping: at offset 32, a size of SIZE_MAX would
  // add up to 31 and pass.
  BASE_CHECK(size <= capacity_);
  BASE_CHECK(offset_ + size <= capacity_);
  if (size > 0) std::memcpy(data_ + offset_, data, size);
  // The frame count stays as it is: raw bytes are not counted as a frame.
  offset_ += size;
}

void IVFMemoryFile::write_header() {
  BASE_CHECK(sizeof(header_) <= capacity_);
  std::memcpy(data_, header_, sizeof(header_));
}

void IVFMemoryFile::save(const std::string& path) const {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) save_failed(path, errno);
  if (std::fwrite(data_, 1, offset_, file) != offset_) {
    // fclose may overwrite errno, so the write error is kept first.
    const int error = errno;
    std::fclose(file);
    save_failed(path, error);
  }
  // Closing flushes what stdio still buffers, so a full disk may show up only here.
  if (std::fclose(file) != 0) save_failed(path, errno);
}

void IVFMemoryFile::update_header() { put32(header_ + 24, frame_count_); }

}  // namespace base
