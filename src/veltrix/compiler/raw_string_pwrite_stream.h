// An output stream of the compiler library that collects into a caller's
// string, for actions that need a seekable (pwrite) stream.
#pragma once

#include <llvm/Support/raw_ostream.h>

#include <cstdint>
#include <memory>
#include <string>

namespace veltrix {

class raw_string_pwrite_stream : public llvm::raw_pwrite_stream {
 public:
  // Buffered, colours off, appending to `out` (not owned; it must outlive
  // the stream).
  explicit raw_string_pwrite_stream(std::string& out) : out_(out) {}
  // Flushes the buffer into the string.
  ~raw_string_pwrite_stream() override;

 private:
  void write_impl(const char* ptr, size_t size) override;
  uint64_t current_pos() const override { return out_.size(); }
  // Overwrites bytes already written: offset + size must not pass the
  // string's end, as the library's pwrite contract requires.
  void pwrite_impl(const char* ptr, size_t size, uint64_t offset) override;

  std::string& out_;
};

// A new raw_string_pwrite_stream over `out`. Code built with RTTI creates
// the stream through here: the class, like its LLVM bases, has no type
// information, which a sanitizer's dynamic type checks would ask for.
std::unique_ptr<llvm::raw_pwrite_stream> make_raw_string_pwrite_stream(std::string& out);

}  // namespace veltrix
