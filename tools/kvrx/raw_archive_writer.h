// Test-only writer of kvrx archive images with raw control over every
// field: any flags and idx, any offsets and lengths, names of up to 60 bytes
// (a 60-byte name leaves no terminating NUL), duplicate names, records that
// point anywhere (cycles included) and a header that points anywhere. Use
// kvrx::pack_tree for real archives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvrx {

// One table entry as stored.
struct RawExtent {
  uint32_t flags = 2;  // 0 directory, 1 file, anything else an empty slot
  int32_t idx = 0;
  int64_t offset = 0;
  int64_t length = 0;
};

// One directory record: `name` is copied into the 60-byte field as it is
// (at most 60 bytes) and padded with NULs.
struct RawRecord {
  int32_t extent = 0;
  std::string name;
};

// Builds an image in memory: the 20-byte header, then every put in order,
// then the extent table.
class RawArchiveWriter {
 public:
  RawArchiveWriter();

  // Appends bytes after everything put so far; returns their offset.
  int64_t put(std::string_view bytes);
  // Appends 64-byte records; returns the offset of the first. Throws
  // std::invalid_argument for a name longer than 60 bytes.
  int64_t put_records(const std::vector<RawRecord>& records);

  // Appends a table entry; returns its number.
  int32_t add_extent(const RawExtent& extent);
  // Appends an empty slot to be filled later (e.g. the root, whose records
  // name extents added after it); returns its number.
  int32_t reserve() { return add_extent(RawExtent{}); }
  // Puts `contents` and appends a file entry (idx = its own number).
  int32_t add_file(std::string_view contents);
  // Puts the records and appends a directory entry (idx = its own number).
  int32_t add_directory(const std::vector<RawRecord>& records);

  // Fills entry `number` with a directory of `records` or a file of
  // `contents`, put now.
  void set_directory(int32_t number, const std::vector<RawRecord>& records);
  void set_file(int32_t number, std::string_view contents);
  // The entry itself, to change any field.
  RawExtent& extent(int32_t number) { return extents_.at(static_cast<size_t>(number)); }

  // Makes the header claim this table offset and length instead of the
  // table that finish() writes.
  void set_table(int64_t offset, int64_t length);

  // Offset and length the table will have when finish() writes it.
  int64_t table_offset() const { return static_cast<int64_t>(bytes_.size()); }
  int64_t table_length() const;

  // The image: header, everything put, then the table.
  std::string finish() const;

 private:
  std::string bytes_;
  std::vector<RawExtent> extents_;
  bool table_overridden_ = false;
  int64_t header_table_offset_ = 0;
  int64_t header_table_length_ = 0;
};

}  // namespace kvrx
