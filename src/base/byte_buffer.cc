/*
 * Each buffer owns one heap block: the constructors funnel into the allocating one, moves hand the
 * pointer over and leave null and 0 behind, and the destructor frees what remains.
 */
#include "base/byte_buffer.h"

#include <cstring>
#include <utility>

#include "base/memory.h"

namespace base {

ByteBuffer::ByteBuffer(size_t byte_count)
    : data(static_cast<uint8_t*>(detail::alloc(byte_count))), size(byte_count) {}

ByteBuffer::ByteBuffer(const void* bytes, size_t byte_count) : ByteBuffer(byte_count) {
  // memcpy must not be given a null pointer even for zero bytes, so the empty case skips it.
  if (byte_count != 0) std::memcpy(data, bytes, byte_count);
}

ByteBuffer::ByteBuffer(const ByteBuffer& other) : ByteBuffer(other.data, other.size) {}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data(std::exchange(other.data, nullptr)), size(std::exchange(other.size, 0)) {}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  // Releasing first would free the very bytes about to be copied.
  if (this == &other) return *this;
  base::free(data);
  // Empty, not dangling, should the allocation below throw.
  data = nullptr;
  size = 0;
  data = static_cast<uint8_t*>(detail::alloc(other.size));
  size = other.size;
  // Copying an empty buffer still gets a block from alloc(0); only the byte copy is skipped.
  if (size != 0) std::memcpy(data, other.data, size);
  return *this;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this == &other) return *this;
  base::free(data);
  data = std::exchange(other.data, nullptr);
  size = std::exchange(other.size, 0);
  return *this;
}

ByteBuffer::~ByteBuffer() {
  base::free(data);
}

}  // namespace base
