// A directory extent of a resource archive and its records.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/archive/archive_extent.h"

namespace base {

// One directory record: the number of the entry's extent and its name (at
// most 59 bytes, compared byte for byte).
struct ArchiveDirectoryRecord {
  int32_t extent;
  std::string name;
};

// A directory: its records in stored order, "." and ".." included when the
// archive has them.
class ArchiveDirectory : public ArchiveExtent {
 public:
  using ArchiveExtent::ArchiveExtent;

  bool is_directory() const override { return true; }

  // The records as stored; the reader appends them while opening.
  const std::vector<ArchiveDirectoryRecord>& records() const { return records_; }
  void add_record(ArchiveDirectoryRecord record) { records_.push_back(std::move(record)); }

  // True when any record has exactly this name, whatever its extent.
  bool exists(const std::string& name) const;

  // The extent of the first record with exactly this name; null when there
  // is none or its extent number names an empty slot or lies outside the
  // archive's table.
  ArchiveExtent* find(const std::string& name) const;

 private:
  std::vector<ArchiveDirectoryRecord> records_;
};

}  // namespace base
