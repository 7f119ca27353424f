/*
 * Walks an engine directory through one embedded entry; next advances the copied DIR, and the
 * destructor closes that same copy.
 */
#include "base/fs/fat/fat_directory.h"

#include <cstring>

namespace base::fs {

using namespace fatfs;

FATDirectoryEntry::FATDirectoryEntry() { std::memset(&info_, 0, sizeof info_); }

bool FATDirectoryEntry::is_file() { return (info_.fattrib & AM_DIR) == 0; }

bool FATDirectoryEntry::is_directory() { return (info_.fattrib & AM_DIR) != 0; }

std::string FATDirectoryEntry::name() { return info_.fname; }

FATDirectory::FATDirectory(const DIR& dir) : dir_(dir) {}

FATDirectory::~FATDirectory() { f_closedir(&dir_); }

DirectoryEntry* FATDirectory::next() {
  // The engine marks the end with FR_OK and an empty name, so both tests are needed.
  if (f_readdir(&dir_, entry_.info()) != FR_OK || entry_.info()->fname[0] == 0) return nullptr;
  return &entry_;
}

}  // namespace base::fs
