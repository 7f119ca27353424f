// The byte layout of a kvrx resource archive, shared by the reader and the
// archive tools. All integers are little-endian.
//
//   header   20 bytes: 4 unread bytes, i64 table_offset, i64 table_length
//   table    table_length / 24 entries: u32 flags, i32 idx, i64 offset,
//            i64 length; an entry's number is its position, entry 0 is the
//            root directory
//   file     `length` raw bytes at `offset`
//   directory `length` / 64 records at `offset`: i32 extent number, then a
//            60-byte NUL-terminated name (byte 63 of the record must be 0)
#pragma once

#include <cstdint>

namespace base::archive_format {

// The magic the tools write into the four bytes the reader skips.
inline constexpr char kMagic[4] = {'K', 'V', 'R', 'X'};

// Offset of the header's table_offset field; table_length follows it.
inline constexpr int64_t kExtentTablePointerOffset = 4;
inline constexpr int64_t kHeaderSize = 20;

inline constexpr int64_t kExtentEntrySize = 24;
inline constexpr uint32_t kDirectoryFlags = 0;
inline constexpr uint32_t kFileFlags = 1;

inline constexpr int64_t kDirectoryRecordSize = 64;
// The name field of a record; the last byte must be the terminating NUL, so
// a name has at most kMaxNameLength bytes.
inline constexpr int kNameFieldSize = 60;
inline constexpr int kMaxNameLength = kNameFieldSize - 1;

}  // namespace base::archive_format
