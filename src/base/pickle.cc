#include "base/pickle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "base/check_exception.h"

namespace base {

namespace {

constexpr size_t kDefaultHeaderSize = 4;
constexpr size_t kInitialCapacity = 64;
// Sizes are 32-bit in the header and in the readers of stored records.
constexpr uint64_t kMaxRecordSize = std::numeric_limits<uint32_t>::max();

// Pointers compared as addresses: a caller's cursor may point anywhere.
uintptr_t address(const char* pointer) {
  return reinterpret_cast<uintptr_t>(pointer);
}

}  // namespace

Pickle::Pickle() : Pickle(static_cast<int>(kDefaultHeaderSize)) {}

Pickle::Pickle(int header_size) {
  // The size word is part of every header.
  BASE_CHECK(header_size >= 4);
  header_size_ = static_cast<size_t>(header_size);
  const size_t capacity = std::max(kInitialCapacity, header_size_);
  data_ = static_cast<char*>(std::malloc(capacity));
  if (!data_)
    throw std::bad_alloc();
  capacity_ = static_cast<int64_t>(capacity);
  set_payload_size(0);
}

Pickle::Pickle(const char* bytes, int length)
    : data_(const_cast<char*>(bytes)), capacity_(-1) {
  const size_t available = length > 0 ? static_cast<size_t>(length) : 0;
  // Until proven well formed, all bytes are header and nothing is payload.
  header_size_ = available;
  if (available < 4)
    return;
  uint32_t stored;
  std::memcpy(&stored, bytes, sizeof stored);
  if (stored > available - 4)
    return;
  header_size_ = available - stored;
  view_payload_size_ = stored;
}

Pickle::~Pickle() {
  if (!is_view())
    std::free(data_);
}

uint32_t Pickle::payload_size() const {
  if (is_view())
    return view_payload_size_;
  uint32_t size;
  std::memcpy(&size, data_, sizeof size);
  return size;
}

void Pickle::set_payload_size(uint32_t size) {
  // A view's bytes may be read-only memory, and a size beyond the block
  // would send readers and writers-out past it.
  BASE_CHECK(!is_view());
  BASE_CHECK(header_size_ + size <= static_cast<uint64_t>(capacity_));
  std::memcpy(data_, &size, sizeof size);
}

bool Pickle::resize(unsigned capacity) {
  if (is_view() || capacity < size())
    return false;
  void* block = std::realloc(data_, capacity);
  if (!block)
    return false;
  data_ = static_cast<char*>(block);
  capacity_ = capacity;
  return true;
}

unsigned Pickle::record_size(unsigned header_size, const void* header,
                             unsigned available) {
  if (available < header_size || available < 4)
    return 0;
  uint32_t stored;
  std::memcpy(&stored, header, sizeof stored);
  // Summed in 64 bits so a huge stored size cannot wrap into a small one.
  const uint64_t total = uint64_t{header_size} + stored;
  return total <= available ? static_cast<unsigned>(total) : 0;
}

char* Pickle::append(size_t length) {
  if (is_view())
    return nullptr;
  const uint32_t used = payload_size();
  const uint64_t needed = uint64_t{header_size_} + used + length;
  if (needed > kMaxRecordSize)
    return nullptr;
  if (needed > static_cast<uint64_t>(capacity_)) {
    // Doubling keeps many small appends linear overall; the record's bytes
    // are the same whatever the block's size.
    uint64_t grown = std::max(needed, static_cast<uint64_t>(capacity_) * 2);
    grown = std::min(grown, kMaxRecordSize);
    void* block = std::realloc(data_, grown);
    if (!block && grown > needed) {
      grown = needed;
      block = std::realloc(data_, grown);
    }
    if (!block)
      return nullptr;
    data_ = static_cast<char*>(block);
    capacity_ = static_cast<int64_t>(grown);
  }
  set_payload_size(static_cast<uint32_t>(used + length));
  return data_ + header_size_ + used;
}

void* Pickle::claim_bytes(unsigned length) { return append(length); }

bool Pickle::write_bytes(const void* bytes, unsigned length) {
  char* field = append(length);
  if (!field)
    return false;
  if (length)
    std::memcpy(field, bytes, length);
  return true;
}

bool Pickle::write_int32(int32_t value) { return write_bytes(&value, sizeof value); }
bool Pickle::write_uint32(uint32_t value) { return write_bytes(&value, sizeof value); }
bool Pickle::write_int64(int64_t value) { return write_bytes(&value, sizeof value); }
bool Pickle::write_uint64(uint64_t value) { return write_bytes(&value, sizeof value); }
bool Pickle::write_float(float value) { return write_bytes(&value, sizeof value); }
bool Pickle::write_double(double value) { return write_bytes(&value, sizeof value); }

bool Pickle::write_data(const void* bytes, unsigned length) {
  // One append for the length and the bytes, so a refusal leaves no
  // orphaned length behind.
  char* field = append(sizeof(uint32_t) + size_t{length});
  if (!field)
    return false;
  const uint32_t stored = length;
  std::memcpy(field, &stored, sizeof stored);
  if (length)
    std::memcpy(field + sizeof stored, bytes, length);
  return true;
}

bool Pickle::write_string(const std::string& text) {
  if (text.size() > kMaxRecordSize)
    return false;
  return write_data(text.data(), static_cast<unsigned>(text.size()));
}

bool Pickle::read_bytes(const char** cursor, void* out, size_t length) const {
  const char* start = payload();
  if (!*cursor)
    *cursor = start;
  const uintptr_t at = address(*cursor);
  const uintptr_t begin = address(start);
  const uintptr_t end = begin + payload_size();
  // Compare with the bytes left; cursor + length could wrap.
  if (at < begin || at > end || end - at < length)
    return false;
  std::memcpy(out, *cursor, length);
  *cursor += length;
  return true;
}

bool Pickle::read_int32(const char** cursor, int32_t* out) const {
  return read_bytes(cursor, out, sizeof *out);
}
bool Pickle::read_uint32(const char** cursor, uint32_t* out) const {
  return read_bytes(cursor, out, sizeof *out);
}
bool Pickle::read_int64(const char** cursor, int64_t* out) const {
  return read_bytes(cursor, out, sizeof *out);
}
bool Pickle::read_uint64(const char** cursor, uint64_t* out) const {
  return read_bytes(cursor, out, sizeof *out);
}
bool Pickle::read_float(const char** cursor, float* out) const {
  return read_bytes(cursor, out, sizeof *out);
}
bool Pickle::read_double(const char** cursor, double* out) const {
  return read_bytes(cursor, out, sizeof *out);
}

bool Pickle::read_string(const char** cursor, std::string* out) const {
  uint32_t length;
  if (!read_bytes(cursor, &length, sizeof length))
    return false;
  const uintptr_t end = address(payload()) + payload_size();
  if (end - address(*cursor) < length)
    return false;
  out->assign(*cursor, length);
  *cursor += length;
  return true;
}

}  // namespace base
