// The embedded interpreter's raw-domain memory routines, served by the
// program's allocator, and the hook that hands them to the interpreter
// (PyMem_SetAllocator for PYMEM_DOMAIN_RAW) before it allocates anything.
#pragma once

#include <cstddef>

namespace console {

// Laid out as the interpreter's PyMemAllocatorEx (ctx, malloc, calloc,
// realloc, free), so a setter can pass it on field by field.
struct RawAllocator {
  void* ctx;
  void* (*malloc)(void* ctx, size_t size);
  void* (*calloc)(void* ctx, size_t count, size_t size);
  void* (*realloc)(void* ctx, void* pointer, size_t size);
  void (*free)(void* ctx, void* pointer);
};

// The interpreter expects a usable block for every request, also of zero
// bytes, where the C allocator may answer null or free the block: each
// routine serves a size (or count) of 0 as 1. ctx is not used.
void* python_raw_malloc(void* ctx, size_t size);
void* python_raw_calloc(void* ctx, size_t count, size_t size);
void* python_raw_realloc(void* ctx, void* pointer, size_t size);
void python_raw_free(void* ctx, void* pointer);

// {null, python_raw_malloc, python_raw_calloc, python_raw_realloc,
// python_raw_free}.
const RawAllocator& python_raw_allocator();

// Receives the routines; the receiver copies them.
using RawAllocatorSetter = void (*)(const RawAllocator& allocator);

// Registers the setter that install_python_allocator calls in place of the
// interpreter's PyMem_SetAllocator, which is the default (null: none, and
// installing only marks the routines installed). Returns the previous one.
// Call before the runtime set-up.
RawAllocatorSetter set_python_allocator_setter(RawAllocatorSetter setter);

// Under the hook's mutex: unless installed already, calls the setter with
// python_raw_allocator and marks them installed. A failed lock throws
// std::system_error.
void install_python_allocator();

// Under the same mutex: clears the installed mark, so the next
// install_python_allocator calls the setter again. The interpreter keeps the
// routines it was given.
void reset_python_allocator();

}  // namespace console
