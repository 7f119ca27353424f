/*
 * Forwards file calls to one engine file object, turning result codes into counts and booleans.
 */
#include "base/fs/fat/fat_file.h"

#include <cstring>

namespace base::fs {

using namespace fatfs;

// Zeroed so that the destructor's f_close finds no volume in a file that was never opened and is
// refused harmlessly.
FATFile::FATFile() { std::memset(&fil_, 0, sizeof fil_); }

FATFile::~FATFile() { f_close(&fil_); }

bool FATFile::open(const char* path, uint8_t engine_mode) {
  return f_open(&fil_, path, engine_mode) == FR_OK;
}

int FATFile::read(void* buffer, int size) {
  if (size <= 0) return 0;
  unsigned done = 0;
  // The result code is dropped; an error shows to the caller just as a short count.
  f_read(&fil_, buffer, static_cast<unsigned>(size), &done);
  return static_cast<int>(done);
}

int FATFile::write(const void* buffer, int size) {
  if (size <= 0) return 0;
  unsigned done = 0;
  f_write(&fil_, buffer, static_cast<unsigned>(size), &done);
  return static_cast<int>(done);
}

bool FATFile::seek(int position) {
  // A negative position would become a size near 4 GiB and fill the volume.
  if (position < 0) return false;
  return f_lseek(&fil_, static_cast<uint32_t>(position)) == FR_OK;
}

int FATFile::tell() { return static_cast<int>(f_tell(&fil_)); }

void FATFile::close() { f_close(&fil_); }

int FATFile::size() { return static_cast<int>(f_size(&fil_)); }

}  // namespace base::fs
