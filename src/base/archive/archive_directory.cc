/*
 * Both lookups scan the records linearly in stored order; find stops at the first matching name,
 * even if its extent resolves to null.
 */
#include "base/archive/archive_directory.h"

#include "base/archive/archive.h"

namespace base {

bool ArchiveDirectory::exists(const std::string& name) const {
  for (const ArchiveDirectoryRecord& record : records_)
    if (record.name == name) return true;
  return false;
}

ArchiveExtent* ArchiveDirectory::find(const std::string& name) const {
  for (const ArchiveDirectoryRecord& record : records_)
    if (record.name == name) return archive_->extent(record.extent);
  return nullptr;
}

}  // namespace base
