/*
 * Adapts the C allocator to the function table through which SQLite manages memory, converting its
 * int sizes to size_t.
 */
#include "interface/console/sqlite_allocator.h"

#include <malloc.h>

#include <cstdlib>

namespace console {

namespace {

void* sqlite_malloc(int size) { return std::malloc(static_cast<size_t>(size)); }
void sqlite_free(void* pointer) { std::free(pointer); }
void* sqlite_realloc(void* pointer, int size) {
  return std::realloc(pointer, static_cast<size_t>(size));
}
// SQLite passes only the pointer, so the allocator is asked; the answer can exceed the size
// requested.
int sqlite_size(void* pointer) { return static_cast<int>(malloc_usable_size(pointer)); }
// 3 becomes 8, while 24 stays 24.
int sqlite_roundup(int size) { return size > 8 ? size : 8; }
int sqlite_init(void*) { return SQLITE_OK; }
void sqlite_shutdown(void*) {}

}  // namespace

const sqlite3_mem_methods& sqlite_memory_methods() {
  static const sqlite3_mem_methods methods = {
      sqlite_malloc, sqlite_free, sqlite_realloc, sqlite_size,
      sqlite_roundup, sqlite_init, sqlite_shutdown, nullptr,
  };
  return methods;
}

}  // namespace console
