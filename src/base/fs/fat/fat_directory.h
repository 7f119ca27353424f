// Listing a directory of the FAT volume.
#pragma once

#include <string>

#include "base/fs/file_system.h"
#include "kits/fatfs/fatfs.h"

namespace base::fs {

// One entry: the engine's record of it.
class FATDirectoryEntry : public DirectoryEntry {
 public:
  FATDirectoryEntry();
  bool is_file() override;
  bool is_directory() override;
  // The long name (the short name when there is none).
  std::string name() override;

  fatfs::FILINFO* info() { return &info_; }

 private:
  fatfs::FILINFO info_;
};

// An open directory; never lists "." or "..".
class FATDirectory : public Directory {
 public:
  // Takes over a directory the engine has opened.
  explicit FATDirectory(const fatfs::DIR& dir);
  // Closes the directory.
  ~FATDirectory() override;
  // The embedded entry refilled, or null at the end or on error.
  DirectoryEntry* next() override;

 private:
  fatfs::DIR dir_;
  FATDirectoryEntry entry_;
};

}  // namespace base::fs
