/*
 * Maps paths and modes onto engine calls for the volume whose sectors come from the process-wide
 * storage slot. That slot has to be filled before the engine touches the disk, so the constructor
 * and mkfs both set it first. Most calls reduce the engine's result to null, false or 0; the
 * constructor and free_space throw instead.
 */
#include "base/fs/fat/fat_file_system.h"

#include <cstring>
#include <memory>

#include "base/fs/fat/fat_directory.h"
#include "base/fs/fat/fat_file.h"
#include "base/fs/fat/fat_glue.h"
#include "base/fs/fat/fatfs_exception.h"
#include "base/logging.h"

namespace base::fs {

using namespace fatfs;

namespace {

// The engine's work area for formatting: one sector.
constexpr unsigned kMkfsWorkBytes = 4096;
constexpr uint32_t kClusterBytes = 4096;

}  // namespace

FATFileSystem::FATFileSystem(Storage* storage) : storage_(storage) {
  std::memset(&fs_, 0, sizeof fs_);
  set_fat_storage(storage_);
  // Option 0 just registers fs_, so an unformatted storage shows up at the first real operation,
  // not here.
  FATFS_CHECK(f_mount(&fs_, "", 0));
}

FATFileSystem::~FATFileSystem() {
  if (FRESULT res = f_mount(nullptr, "", 0); res != FR_OK) {
    // Built for its log line only: a destructor must not throw.
    [[maybe_unused]] FATFSException logged("f_mount(nullptr, \"\", 0)", res, __FILE__, __LINE__);
  }
  // Emptied after the unregistration, so the slot stays filled for as long as the engine knows the
  // volume.
  set_fat_storage(nullptr);
}

File* FATFileSystem::open(const std::string& path, unsigned mode) {
  uint8_t engine_mode = 0;
  if (mode & kRead) engine_mode |= FA_READ;
  if (mode & kWrite) engine_mode |= FA_WRITE | FA_CREATE_ALWAYS;
  auto file = std::make_unique<FATFile>();
  // On refusal the unique_ptr deletes the unopened file.
  if (!file->open(path.c_str(), engine_mode)) return nullptr;
  return file.release();
}

bool FATFileSystem::remove(const std::string& path) { return f_unlink(path.c_str()) == FR_OK; }

Directory* FATFileSystem::open_directory(const std::string& path) {
  DIR dir;
  std::memset(&dir, 0, sizeof dir);
  if (f_opendir(&dir, path.c_str()) != FR_OK) return nullptr;
  // The DIR is copied into the new object, which closes it; closing the local one here would end
  // the listing early.
  return new FATDirectory(dir);
}

bool FATFileSystem::create_directory(const std::string& path) { return f_mkdir(path.c_str()) == FR_OK; }

bool FATFileSystem::remove_directory(const std::string& path) { return f_unlink(path.c_str()) == FR_OK; }

bool FATFileSystem::exists(const std::string& path) {
  FILINFO info;
  return f_stat(path.c_str(), &info) == FR_OK;
}

bool FATFileSystem::is_file(const std::string& path) {
  FILINFO info;
  return f_stat(path.c_str(), &info) == FR_OK && (info.fattrib & AM_DIR) == 0;
}

bool FATFileSystem::is_directory(const std::string& path) {
  FILINFO info;
  return f_stat(path.c_str(), &info) == FR_OK && (info.fattrib & AM_DIR) != 0;
}

uint32_t FATFileSystem::mode(const std::string& path) {
  FILINFO info;
  if (f_stat(path.c_str(), &info) != FR_OK) return 0;
  return (info.fattrib & AM_DIR) ? 0777 : 0666;
}

std::vector<std::string> FATFileSystem::list(const std::string& path) { return {}; }

uint32_t FATFileSystem::free_space() {
  uint32_t nclst = 0;
  FATFS* fs = nullptr;
  FATFS_CHECK(f_getfree("", &nclst, &fs));
  // The table has two reserved entries ahead of the clusters: 1002 entries at 1 sector per cluster
  // make 1000 data sectors.
  LOG(INFO) << (fs->n_fatent - 2) * fs->csize;
  LOG(INFO) << nclst * fs->csize;
  return nclst * fs->csize * 4096u;
}

bool FATFileSystem::mkfs(Storage* storage) {
  set_fat_storage(storage);
  // The zeros leave the number of FATs, the alignment and the root size to the engine, which asks
  // disk_ioctl for the block size to align by.
  MKFS_PARM options = {FM_FAT | FM_FAT32, 0, 0, 0, kClusterBytes};
  FRESULT res = f_mkfs("", &options, nullptr, kMkfsWorkBytes);
  // Cleared on success and failure alike, so mkfs must not run while a FATFileSystem is using the
  // slot.
  set_fat_storage(nullptr);
  return res == FR_OK;
}

}  // namespace base::fs
