/*
 * Presents a loaded archive through the file-system calls. Path queries go through find, which
 * turns the string into an ArchivePath and gets back one of the archive's own extents, or null.
 * The file and directory objects handed out are thin views that point at those extents and hold
 * just a position or an index of their own, so deleting one leaves the archive as it was. Calls
 * that would change something report failure without a lookup.
 */
#include "base/fs/archive_file_system.h"

#include <algorithm>
#include <climits>

#include "base/archive/archive.h"
#include "base/archive_path.h"

namespace base::fs {

bool AFSDirectoryEntry::is_file() { return extent_->is_file(); }

bool AFSDirectoryEntry::is_directory() { return extent_->is_directory(); }

std::string AFSDirectoryEntry::name() { return record_->name; }

AFSDirectory::AFSDirectory(Archive* archive, ArchiveDirectory* directory)
    : archive_(archive), directory_(directory) {}

DirectoryEntry* AFSDirectory::next() {
  const auto& records = directory_->records();
  if (index_ >= static_cast<int>(records.size())) return nullptr;
  const ArchiveDirectoryRecord& record = records[static_cast<size_t>(index_)];
  ArchiveExtent* extent = archive_->extent(record.extent);
  if (extent == nullptr) {
    // An entry without an extent could answer neither is_file nor
    // is_directory; stop here rather than hand it out.
    index_ = static_cast<int>(records.size());
    return nullptr;
  }
  ++index_;
  // The entry borrows the record in the directory's own list and is refilled in place, so two
  // results of next are the same object.
  entry_.record_ = &record;
  entry_.extent_ = extent;
  return &entry_;
}

AFSFile::AFSFile(ArchiveFile* file) : file_(file) {}

int AFSFile::read(void* buffer, int size) {
  if (size <= 0) return 0;
  // Worked in 64 bits and cut to what is left: with length 10 and position 8, a size of 5 gives 2,
  // and at position 10 it gives 0.
  const int64_t count = std::min<int64_t>(size, file_->length() - position_);
  if (count < 1) return 0;
  file_->read(static_cast<uint8_t*>(buffer), static_cast<long>(count), static_cast<long>(position_));
  // Moved after the read, so a read that throws leaves the position where it was.
  position_ += count;
  return static_cast<int>(count);
}

int AFSFile::write(const void*, int) { return 0; }

bool AFSFile::seek(int position) {
  // Like a FAT file opened for reading: out of range means the end.
  if (position < 0 || position > file_->length())
    position_ = file_->length();
  else
    position_ = position;
  return true;
}

// The position is 64-bit and can pass INT_MAX in a large file; the answer then stays at INT_MAX
// instead of wrapping negative.
int AFSFile::tell() { return static_cast<int>(std::min<int64_t>(position_, INT_MAX)); }

void AFSFile::close() {}

int AFSFile::size() { return static_cast<int>(std::min<int64_t>(file_->length(), INT_MAX)); }

ArchiveFileSystem::ArchiveFileSystem(Archive* archive) : archive_(archive) {}

ArchiveExtent* ArchiveFileSystem::find(const std::string& path) const {
  return archive_->find(ArchivePath(path));
}

File* ArchiveFileSystem::open(const std::string& path, unsigned mode) {
  if (mode != kRead) return nullptr;
  ArchiveExtent* extent = find(path);
  if (extent == nullptr || !extent->is_file()) return nullptr;
  // The cast relies on the is_file test above, as the one in open_directory relies on
  // is_directory.
  return new AFSFile(static_cast<ArchiveFile*>(extent));
}

bool ArchiveFileSystem::remove(const std::string&) { return false; }

Directory* ArchiveFileSystem::open_directory(const std::string& path) {
  ArchiveExtent* extent = find(path);
  if (extent == nullptr || !extent->is_directory()) return nullptr;
  return new AFSDirectory(archive_, static_cast<ArchiveDirectory*>(extent));
}

bool ArchiveFileSystem::create_directory(const std::string&) { return false; }

bool ArchiveFileSystem::remove_directory(const std::string&) { return false; }

bool ArchiveFileSystem::exists(const std::string& path) { return find(path) != nullptr; }

bool ArchiveFileSystem::is_file(const std::string& path) {
  ArchiveExtent* extent = find(path);
  return extent != nullptr && extent->is_file();
}

bool ArchiveFileSystem::is_directory(const std::string& path) {
  ArchiveExtent* extent = find(path);
  return extent != nullptr && !extent->is_file();
}

uint32_t ArchiveFileSystem::mode(const std::string& path) {
  ArchiveExtent* extent = find(path);
  if (extent == nullptr) return 0;
  return extent->is_file() ? 0444 : 0555;
}

std::vector<std::string> ArchiveFileSystem::list(const std::string& path) {
  std::vector<std::string> names;
  ArchiveExtent* extent = find(path);
  if (extent == nullptr || !extent->is_directory()) return names;
  // Works from the records alone and resolves no extents, so a record that would end an
  // AFSDirectory listing is still named here, as are those after it.
  for (const ArchiveDirectoryRecord& record : static_cast<ArchiveDirectory*>(extent)->records())
    if (record.name != "." && record.name != "..") names.push_back(record.name);
  return names;
}

}  // namespace base::fs
