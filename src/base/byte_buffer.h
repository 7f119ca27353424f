// An owning block of bytes, as the file-compression workload moves its data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base {

// Owns `data` (from base::detail::alloc, released with base::free). `data` is
// null exactly when the buffer was default-constructed or moved from; then
// `size` is 0. Allocation failure throws std::bad_alloc. One thread at a time.
class ByteBuffer {
 public:
  // Empty: null block, size 0.
  ByteBuffer() = default;

  // A new block of `byte_count` bytes with undefined contents (non-null even for 0).
  explicit ByteBuffer(size_t byte_count);

  // A new block holding a copy of `bytes[0..byte_count)`; `bytes` may be null when
  // `byte_count` is 0.
  ByteBuffer(const void* bytes, size_t byte_count);

  // A new block of the other's size holding a copy of its bytes.
  ByteBuffer(const ByteBuffer& other);

  // Takes the other's block; the other becomes empty.
  ByteBuffer(ByteBuffer&& other) noexcept;

  // Replaces the block by a copy of the other's bytes; assigning a buffer to
  // itself changes nothing. If the allocation throws, this buffer is empty.
  ByteBuffer& operator=(const ByteBuffer& other);

  // Releases the block and takes the other's; the other becomes empty.
  // Moving a buffer to itself changes nothing.
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;

  ~ByteBuffer();

  uint8_t* data = nullptr;
  size_t size = 0;
};

}  // namespace base
