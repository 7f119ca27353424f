#include "base/memory.h"

#include <cstdlib>
#include <new>

// Each entry point is one call of the C allocator, which jemalloc replaces
// in every program (system allocator in sanitizer builds).
namespace base {
namespace detail {

void* alloc(size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* calloc(size_t count, size_t size) { return std::calloc(count, size); }

void* realloc(void* block, size_t size) { return std::realloc(block, size); }

void* aligned_alloc(size_t size, size_t alignment) {
  // C11 lets aligned_alloc refuse a size that is not a multiple of the
  // alignment, and the sanitizer allocator does; callers ask for any size
  // (row counts times strides), so round up. The extra tail is never used.
  if (alignment != 0 && size % alignment != 0) {
    size_t rounded = size + (alignment - size % alignment);
    if (rounded < size) throw std::bad_alloc();
    size = rounded;
  }
  void* block = std::aligned_alloc(alignment, size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void Deleter::operator()(void* block) const { base::free(block); }

}  // namespace detail

void free(void* block) { std::free(block); }

void aligned_free(void* block) { std::free(block); }

}  // namespace base
