// Binary records: a header whose first four bytes hold the payload size,
// then numbers and strings packed back to back in machine byte order (no
// alignment, no filler). Writers append; readers walk the payload with a
// cursor of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace base {

// A growable record, or a read-only view over bytes someone else owns.
// A record and its cursors belong to one thread at a time; several threads
// may read one view, each with its own cursor.
//
// Cursors are `const char*` held by the caller and passed by address; a null
// cursor stands for the start of the payload. A failed read leaves the
// cursor where it was (a null cursor is first set to the payload's start),
// except as noted for read_string.
class Pickle {
 public:
  // A writable record with a 4-byte header and an empty payload; throws
  // std::bad_alloc when the first block cannot be allocated.
  Pickle();
  // As above with `header_size` header bytes (4 or more; a failed check
  // otherwise). Bytes 4 to header_size - 1 belong to the caller and are
  // never read or written by the record.
  explicit Pickle(int header_size);
  // A read-only view over exactly one record of `length` bytes, not copied:
  // everything before the last (stored payload size) bytes is header. When
  // `length` is under 4 or the stored size leaves fewer than 4 header bytes,
  // the view has an empty payload and every read fails.
  Pickle(const char* bytes, int length);
  virtual ~Pickle();

  Pickle(const Pickle&) = delete;
  Pickle& operator=(const Pickle&) = delete;

  // Bytes before the payload.
  size_t header_size() const { return header_size_; }
  // Bytes allocated for the record; -1 for a view.
  int64_t capacity() const { return capacity_; }
  bool is_view() const { return capacity_ < 0; }

  // The record from its first header byte; size() bytes long.
  const char* data() const { return data_; }
  // The same bytes for filling the caller's header words; null for a view.
  char* mutable_data() { return is_view() ? nullptr : data_; }
  // The record's total size: header_size() + payload_size().
  size_t size() const { return header_size_ + payload_size(); }

  // Payload bytes written so far (0 for a malformed view).
  uint32_t payload_size() const;
  // Stores the payload size into the header. A failed check on a view, or
  // when the record would then extend past its block.
  void set_payload_size(uint32_t size);
  // Reallocates the block to exactly `capacity` bytes. False, with nothing
  // changed, for a view, for a capacity below size(), or when the allocator
  // refuses.
  bool resize(unsigned capacity);

  // header_size + the payload size stored in `header` when that whole record
  // fits in `available` bytes, else 0. `header` is read only when
  // `available` covers the header and its size word.
  static unsigned record_size(unsigned header_size, const void* header,
                              unsigned available);

  // Appenders: true when the field was added. They return false, leaving
  // the record unchanged, on a view, when the block cannot grow, and when
  // the record would reach 4 GiB.
  bool write_int32(int32_t value);
  bool write_uint32(uint32_t value);
  bool write_int64(int64_t value);
  bool write_uint64(uint64_t value);
  bool write_float(float value);
  bool write_double(double value);
  // The bytes only, without a length.
  bool write_bytes(const void* bytes, unsigned length);
  // A 32-bit length, then the bytes; all or nothing.
  bool write_string(const std::string& text);
  // A 32-bit length, then the bytes; all or nothing.
  bool write_data(const void* bytes, unsigned length);
  // Counts `length` more payload bytes and returns where they start, for the
  // caller to fill; null (record unchanged) when an append would fail.
  void* claim_bytes(unsigned length);

  // Readers: true when the field was read into `out` and the cursor moved
  // past it. False, with the cursor and `out` unchanged, when the cursor is
  // outside the payload or fewer bytes than the field remain.
  bool read_int32(const char** cursor, int32_t* out) const;
  bool read_uint32(const char** cursor, uint32_t* out) const;
  bool read_int64(const char** cursor, int64_t* out) const;
  bool read_uint64(const char** cursor, uint64_t* out) const;
  bool read_float(const char** cursor, float* out) const;
  bool read_double(const char** cursor, double* out) const;
  // A 32-bit length, then that many bytes. When the length was read but its
  // bytes run past the payload, returns false with the cursor after the
  // length.
  bool read_string(const char** cursor, std::string* out) const;

 private:
  // Room for `length` more payload bytes: their start, or null.
  char* append(size_t length);
  bool read_bytes(const char** cursor, void* out, size_t length) const;
  const char* payload() const { return data_ + header_size_; }

  char* data_ = nullptr;
  size_t header_size_ = 0;
  int64_t capacity_ = 0;
  // A view's payload size, fixed when it is made (0 when malformed), so a
  // short view never reads its size word again.
  uint32_t view_payload_size_ = 0;
};

}  // namespace base
