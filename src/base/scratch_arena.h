// A bump allocator over one block, for many small allocations inside
// measured work.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base {

// One malloc'ed block handed out front to back without alignment; reset()
// gives everything back at once. The fields are public: some callers bump
// `cursor` themselves after checking the room left. One thread at a time.
class ScratchArena {
 public:
  // Takes a block of `size` bytes; throws std::bad_alloc when the allocator
  // has none.
  explicit ScratchArena(size_t size);
  ~ScratchArena();

  ScratchArena(const ScratchArena&) = delete;
  ScratchArena& operator=(const ScratchArena&) = delete;

  // The next `n` bytes (unaligned: blocks follow each other byte by byte);
  // throws std::bad_alloc, leaving the cursor unchanged, when fewer than `n`
  // bytes remain.
  void* allocate(size_t n);

  // Moves the cursor back to the start; the block is kept.
  void reset() { cursor = base; }

  size_t size;
  uint8_t* base;
  uint8_t* cursor;
};

}  // namespace base
