#include "base/scratch_arena.h"

#include <cstdlib>
#include <new>

namespace base {

ScratchArena::ScratchArena(size_t size)
    : size(size), base(static_cast<uint8_t*>(std::malloc(size))), cursor(base) {
  // malloc(0) may legitimately answer null; anything else is exhaustion.
  if (base == nullptr && size != 0) throw std::bad_alloc();
}

ScratchArena::~ScratchArena() { std::free(base); }

void* ScratchArena::allocate(size_t n) {
  // Compared against the room left, so a huge n cannot wrap around.
  size_t used = static_cast<size_t>(cursor - base);
  if (n > size - used) throw std::bad_alloc();
  void* block = cursor;
  cursor += n;
  return block;
}

}  // namespace base
