#include "veltrix/compiler/raw_string_pwrite_stream.h"

#include <cstring>

namespace veltrix {

raw_string_pwrite_stream::~raw_string_pwrite_stream() { flush(); }

void raw_string_pwrite_stream::write_impl(const char* ptr, size_t size) {
  out_.append(ptr, size);
}

void raw_string_pwrite_stream::pwrite_impl(const char* ptr, size_t size, uint64_t offset) {
  // pwrite flushes first, so every byte before the current position is in
  // the string.
  std::memcpy(out_.data() + offset, ptr, size);
}

std::unique_ptr<llvm::raw_pwrite_stream> make_raw_string_pwrite_stream(std::string& out) {
  return std::make_unique<raw_string_pwrite_stream>(out);
}

}  // namespace veltrix
