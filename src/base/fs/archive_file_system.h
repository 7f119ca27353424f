// A read-only FileSystem over one loaded resource archive, so that archive
// inputs are read, listed and copied with the same calls as writable files.
//
// Lookups, listings, exists, is_file, is_directory and mode may run on any
// number of threads (the extents never change after loading). File reads
// seek and read the archive's one byte source without a lock, so archive
// files are read from one thread at a time, and not while the asset manager
// reads the same archive. Each file or directory object serves one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/fs/file_system.h"

namespace base {
class Archive;
class ArchiveDirectory;
class ArchiveExtent;
class ArchiveFile;
struct ArchiveDirectoryRecord;
}  // namespace base

namespace base::fs {

// The entry that AFSDirectory::next refills: one directory record and the
// extent its number selects.
class AFSDirectoryEntry : public DirectoryEntry {
 public:
  // The extent's own answers.
  bool is_file() override;
  bool is_directory() override;
  // The record's name up to its first NUL.
  std::string name() override;

 private:
  friend class AFSDirectory;
  const ArchiveDirectoryRecord* record_ = nullptr;
  ArchiveExtent* extent_ = nullptr;
};

// Lists every record of an archive directory in stored order, "." and ".."
// included.
class AFSDirectory : public Directory {
 public:
  // `archive` and `directory` are not owned and must outlive the listing.
  AFSDirectory(Archive* archive, ArchiveDirectory* directory);

  // The embedded entry filled from the next record, or null after the last
  // one. A record whose extent number names no extent (outside the table,
  // or an empty slot) ends the listing for good.
  DirectoryEntry* next() override;

 private:
  Archive* archive_;
  ArchiveDirectory* directory_;
  AFSDirectoryEntry entry_;
  int index_ = 0;
};

// An archive file opened for reading. The position starts at 0 and always
// lies within 0..size().
class AFSFile : public File {
 public:
  // `file` is not owned and must outlive this object.
  explicit AFSFile(ArchiveFile* file);

  // Reads min(size, bytes left) bytes and moves the position by that count;
  // 0 at the end and for a size of 0 or less. An archive read error logs
  // ERROR and throws std::runtime_error.
  int read(void* buffer, int size) override;
  // Always 0: the archive is read-only.
  int write(const void* buffer, int size) override;
  // Sets the position and answers true; a position below 0 or beyond the
  // end moves it to the end, where a read returns 0.
  bool seek(int position) override;
  int tell() override;
  // Nothing to release.
  void close() override;
  // The file's length in bytes.
  int size() override;

 private:
  ArchiveFile* file_;
  int64_t position_ = 0;
};

// The archive's files (mode 0444) and directories (0555) under absolute
// archive paths ("/" is the root; a trailing "/" changes nothing). Paths the
// archive does not know give null, false, 0 or an empty list.
class ArchiveFileSystem : public FileSystem {
 public:
  // `archive` is not owned (the asset manager owns loaded archives) and must
  // outlive this file system and everything it opened.
  explicit ArchiveFileSystem(Archive* archive);

  // A new AFSFile at position 0 for a file and mode exactly kRead; null for
  // any other mode (kWrite and kRead | kWrite included) or path.
  File* open(const std::string& path, unsigned mode) override;
  // False; nothing changes.
  bool remove(const std::string& path) override;
  // A new AFSDirectory for a directory; null otherwise.
  Directory* open_directory(const std::string& path) override;
  // False; nothing changes.
  bool create_directory(const std::string& path) override;
  // False; nothing changes.
  bool remove_directory(const std::string& path) override;
  bool exists(const std::string& path) override;
  bool is_file(const std::string& path) override;
  bool is_directory(const std::string& path) override;
  // 0444 for a file, 0555 for a directory, 0 when missing.
  uint32_t mode(const std::string& path) override;
  // A directory's record names in stored order without "." and ".."; empty
  // for a file or a missing path.
  std::vector<std::string> list(const std::string& path) override;

 private:
  ArchiveExtent* find(const std::string& path) const;

  Archive* archive_;
};

}  // namespace base::fs
