// One numbered extent of a resource archive: a directory or a file.
#pragma once

#include <cstdint>

namespace base {

class Archive;

// A byte range of the archive file, owned by its Archive.
class ArchiveExtent {
 public:
  ArchiveExtent(Archive* archive, int32_t index, int64_t offset, int64_t length)
      : archive_(archive), index_(index), offset_(offset), length_(length) {}
  virtual ~ArchiveExtent() = default;

  ArchiveExtent(const ArchiveExtent&) = delete;
  ArchiveExtent& operator=(const ArchiveExtent&) = delete;

  virtual bool is_directory() const { return false; }
  virtual bool is_file() const { return false; }

  // The archive that owns this extent.
  Archive* archive() const { return archive_; }
  // The table entry's idx field, kept as it was stored (never interpreted).
  int32_t index() const { return index_; }
  // Where the extent's bytes start in the archive file; never negative.
  int64_t offset() const { return offset_; }
  // The extent's byte length; never negative, and offset() + length() lies
  // within the archive file.
  int64_t length() const { return length_; }

 protected:
  Archive* archive_;
  int32_t index_;
  int64_t offset_;
  int64_t length_;
};

}  // namespace base
