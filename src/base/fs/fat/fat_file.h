// A file on the FAT volume.
#pragma once

#include "base/fs/file_system.h"
#include "kits/fatfs/fatfs.h"

namespace base::fs {

class FATFile : public File {
 public:
  // An unopened file object (made by FATFileSystem::open).
  FATFile();
  // Closes the file if it is still open.
  ~FATFile() override;

  // Opens `path` with engine mode bits; false when the engine refuses.
  bool open(const char* path, uint8_t engine_mode);

  // Bytes the engine reports as read or written (short at the end of the
  // file, when the volume is full or on error); 0 for a negative size.
  int read(void* buffer, int size) override;
  int write(const void* buffer, int size) override;
  // Read-only files stop at their end; files open for writing grow, the gap
  // reading as zeros. False for a negative position or an engine failure.
  bool seek(int position) override;
  int tell() override;
  // A second close is harmless.
  void close() override;
  int size() override;

 private:
  fatfs::FIL fil_;
};

}  // namespace base::fs
