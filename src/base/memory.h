// Raw memory entry points. All go to the program's allocator (jemalloc).
// Blocks from alloc/calloc/realloc are released with base::free, blocks from
// aligned_alloc with base::aligned_free.
#pragma once

#include <cstddef>

namespace base {
namespace detail {

// malloc of `size` bytes; throws std::bad_alloc instead of returning null.
void* alloc(size_t size);

// Zero-filled block of count * size bytes; null on failure (no exception).
void* calloc(size_t count, size_t size);

// Resizes `block`; null on failure, in which case `block` stays valid.
void* realloc(void* block, size_t size);

// Block of `size` bytes aligned to `alignment` (a power of two, most often
// page_size()); throws std::bad_alloc instead of returning null.
void* aligned_alloc(size_t size, size_t alignment);

// Deleter for owning handles of blocks from alloc/calloc/realloc.
struct Deleter {
  void operator()(void* block) const;
};

}  // namespace detail

// Releases a block from alloc/calloc/realloc; null is allowed.
void free(void* block);

// Releases a block from aligned_alloc; null is allowed.
void aligned_free(void* block);

}  // namespace base
