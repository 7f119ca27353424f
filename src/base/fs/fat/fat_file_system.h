// The FAT volume held in a sector storage, served through the FileSystem
// interface. One volume exists per process at a time: the engine serves
// drive 0 only, and the disk layer one storage slot. Every operation takes
// the volume's lock, so threads may share a volume; an operation that
// cannot get the lock within the lock timeout fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/fs/file_system.h"
#include "kits/fatfs/fatfs.h"

namespace base::fs {

class Storage;

class FATFileSystem : public FileSystem {
 public:
  // Puts `storage` (not owned, formatted with mkfs) in the storage slot and
  // registers the volume; it is mounted on first use. Throws FATFSException
  // when the engine refuses the registration.
  explicit FATFileSystem(Storage* storage);
  // Unregisters the volume (a failure is logged, not thrown) and empties the
  // storage slot. Files and directories must be deleted before.
  ~FATFileSystem() override;

  FATFileSystem(const FATFileSystem&) = delete;
  FATFileSystem& operator=(const FATFileSystem&) = delete;

  // Mode 1 reads an existing file; 2 and 3 create the file or empty it.
  // Null when the engine refuses (missing file for mode 1, a directory,
  // a missing parent, a full volume).
  File* open(const std::string& path, unsigned mode) override;
  // Deletes a file or an empty directory.
  bool remove(const std::string& path) override;
  // Null when the path is missing or not a directory.
  Directory* open_directory(const std::string& path) override;
  bool create_directory(const std::string& path) override;
  // False for a non-empty directory, which stays.
  bool remove_directory(const std::string& path) override;
  bool exists(const std::string& path) override;
  bool is_file(const std::string& path) override;
  bool is_directory(const std::string& path) override;
  // 0777 for a directory, 0666 for a file, 0 when missing.
  uint32_t mode(const std::string& path) override;
  // Always empty; list through open_directory.
  std::vector<std::string> list(const std::string& path) override;

  // Free bytes (free clusters x cluster size). Logs the volume's data
  // sectors and free sectors at INFO, one bare number per line. Throws
  // FATFSException when the engine cannot count.
  virtual uint32_t free_space();

  // Formats `storage` as one volume (FAT12/16 or FAT32 by size, clusters of
  // 4096 bytes, areas aligned to the storage's block size); false when the
  // engine refuses. The storage slot is empty afterwards.
  static bool mkfs(Storage* storage);

 private:
  Storage* storage_;
  fatfs::FATFS fs_;
};

}  // namespace base::fs
