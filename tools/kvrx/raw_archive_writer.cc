/*
 * Builds an archive image in memory from one growing byte string and a separate list of table
 * entries, which finish() joins. Contents and records are appended as they arrive, and the offset
 * returned by put() is stored in an entry. Entries can be reserved first and filled later, so
 * records may name extents that do not exist yet. Apart from the length of record names, values
 * are stored without a check. finish() works on a copy, so more can be added afterwards and the
 * image built again.
 */
#include "kvrx/raw_archive_writer.h"

#include <stdexcept>

#include "base/archive/archive_format.h"

namespace kvrx {
namespace {

namespace format = base::archive_format;

// Writes the least significant byte first whatever the host's byte order: int32_t 258 gives the
// bytes 02 01 00 00.
template <typename T>
void put_le(std::string& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff));
}

// Overwrites bytes that are already there; `at` plus the size of T must lie within `out`, as
// operator[] does not check.
template <typename T>
void patch_le(std::string& out, size_t at, T value) {
  for (size_t i = 0; i < sizeof(T); ++i)
    out[at + i] = static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff);
}

}  // namespace

RawArchiveWriter::RawArchiveWriter() {
  bytes_.assign(format::kMagic, sizeof format::kMagic);
  // The zeros hold the place of the table's offset and length until finish() patches them, and
  // they make the first put() land right behind the header.
  bytes_.resize(format::kHeaderSize, '\0');
}

int64_t RawArchiveWriter::put(std::string_view bytes) {
  const int64_t offset = static_cast<int64_t>(bytes_.size());
  bytes_.append(bytes);
  return offset;
}

int64_t RawArchiveWriter::put_records(const std::vector<RawRecord>& records) {
  std::string block;
  for (const RawRecord& record : records) {
    // Without this test the padding count below would wrap around for a longer name. Throwing
    // before put() leaves the image unchanged.
    if (record.name.size() > static_cast<size_t>(format::kNameFieldSize))
      throw std::invalid_argument("record name longer than 60 bytes");
    put_le<int32_t>(block, record.extent);
    block.append(record.name);
    block.append(format::kNameFieldSize - record.name.size(), '\0');
  }
  return put(block);
}

int32_t RawArchiveWriter::add_extent(const RawExtent& extent) {
  extents_.push_back(extent);
  return static_cast<int32_t>(extents_.size() - 1);
}

int32_t RawArchiveWriter::add_file(std::string_view contents) {
  const int32_t number = reserve();
  set_file(number, contents);
  return number;
}

int32_t RawArchiveWriter::add_directory(const std::vector<RawRecord>& records) {
  const int32_t number = reserve();
  set_directory(number, records);
  return number;
}

void RawArchiveWriter::set_directory(int32_t number, const std::vector<RawRecord>& records) {
  const int64_t offset = put_records(records);
  extent(number) = {format::kDirectoryFlags, number, offset,
                    static_cast<int64_t>(records.size()) * format::kDirectoryRecordSize};
}

void RawArchiveWriter::set_file(int32_t number, std::string_view contents) {
  const int64_t offset = put(contents);
  extent(number) = {format::kFileFlags, number, offset, static_cast<int64_t>(contents.size())};
}

void RawArchiveWriter::set_table(int64_t offset, int64_t length) {
  table_overridden_ = true;
  header_table_offset_ = offset;
  header_table_length_ = length;
}

int64_t RawArchiveWriter::table_length() const {
  return static_cast<int64_t>(extents_.size()) * format::kExtentEntrySize;
}

std::string RawArchiveWriter::finish() const {
  std::string image = bytes_;
  // The entries are appended at table_offset() in either case; an override changes just what the
  // header says.
  const int64_t offset = table_overridden_ ? header_table_offset_ : table_offset();
  const int64_t length = table_overridden_ ? header_table_length_ : table_length();
  patch_le<int64_t>(image, format::kExtentTablePointerOffset, offset);
  patch_le<int64_t>(image, format::kExtentTablePointerOffset + 8, length);
  for (const RawExtent& extent : extents_) {
    put_le<uint32_t>(image, extent.flags);
    put_le<int32_t>(image, extent.idx);
    put_le<int64_t>(image, extent.offset);
    put_le<int64_t>(image, extent.length);
  }
  return image;
}

}  // namespace kvrx
