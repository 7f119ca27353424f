/*
 * Serves the interpreter's raw memory domain from the C allocator and hands the routines over
 * once. install_python_allocator passes the table to the current setter, by default
 * PyMem_SetAllocator, and sets a mark that turns later calls into no-ops until
 * reset_python_allocator clears it. One mutex guards both the setter and the mark.
 */
#include "interface/console/python_allocator.h"

#include <cstdlib>
#include <mutex>

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace console {

namespace {

// The interpreter copies the record.
void set_interpreter_raw_allocator(const RawAllocator& allocator) {
  PyMemAllocatorEx raw = {allocator.ctx, allocator.malloc, allocator.calloc, allocator.realloc,
                          allocator.free};
  PyMem_SetAllocator(PYMEM_DOMAIN_RAW, &raw);
}

struct HookState {
  std::mutex mutex;
  bool installed = false;
  RawAllocatorSetter setter = &set_interpreter_raw_allocator;
};

HookState& hook() {
  // Built on first use, so a call made during another file's static initialisation still finds it
  // ready.
  static HookState state;
  return state;
}

}  // namespace

void* python_raw_malloc(void*, size_t size) { return std::malloc(size == 0 ? 1 : size); }

void* python_raw_calloc(void*, size_t count, size_t size) {
  // Both factors become 1: a request for 0 x 16 bytes turns into 1 x 1.
  if (count == 0 || size == 0) count = size = 1;
  return std::calloc(count, size);
}

// realloc(p, 0) may free p and answer null, which the interpreter would take
// for a failure while p is gone.
void* python_raw_realloc(void*, void* pointer, size_t size) {
  return std::realloc(pointer, size == 0 ? 1 : size);
}

void python_raw_free(void*, void* pointer) { std::free(pointer); }

const RawAllocator& python_raw_allocator() {
  static const RawAllocator allocator = {nullptr, python_raw_malloc, python_raw_calloc,
                                         python_raw_realloc, python_raw_free};
  return allocator;
}

RawAllocatorSetter set_python_allocator_setter(RawAllocatorSetter setter) {
  std::lock_guard<std::mutex> lock(hook().mutex);
  const RawAllocatorSetter previous = hook().setter;
  hook().setter = setter;
  return previous;
}

void install_python_allocator() {
  HookState& state = hook();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.installed) return;
  // Runs with the mutex held, so a setter must not call back into this hook. If it throws, the
  // mark stays clear and the next call tries again.
  if (state.setter != nullptr) state.setter(python_raw_allocator());
  state.installed = true;
}

void reset_python_allocator() {
  HookState& state = hook();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.installed = false;
}

}  // namespace console
