// Volume registration, mounting, locking and the free-cluster count.
#include "kits/fatfs/fat_internal.h"

namespace fatfs {

namespace detail {

namespace {

// The one drive's registered volume, and the number of the last mount:
// files and directories opened under an earlier mount are refused.
FATFS* g_volume = nullptr;
uint16_t g_mount_id = 0;

// Strips an optional "0:" prefix; other drive prefixes are refused.
FRESULT strip_drive(const char** path) {
  const char* p = *path;
  if (p == nullptr) return FR_INVALID_DRIVE;
  const char* q = p;
  while (*q && *q != ':' && *q != '/' && *q != '\\') ++q;
  if (*q == ':') {
    if (!(q - p == 1 && p[0] == '0')) return FR_INVALID_DRIVE;
    *path = q + 1;
  }
  return FR_OK;
}

// Reads and checks the boot sector and fills in the volume's geometry.
// Every size is checked against the disk before it is trusted, so a damaged
// boot sector is refused instead of steering reads off the volume.
FRESULT load_geometry(FATFS* volume) {
  uint32_t disk_sectors = 0;
  if (disk_ioctl(0, GET_SECTOR_COUNT, &disk_sectors) != RES_OK) return FR_DISK_ERR;
  volume->buffered_sector = kUnknown;
  volume->buffer_dirty = 0;
  if (load_sector(volume, 0) != FR_OK) return FR_DISK_ERR;
  const uint8_t* b = volume->sector_buffer;
  if (read_le16(b + 510) != 0xAA55) return FR_NO_FILESYSTEM;
  if (b[0] != 0xEB && b[0] != 0xE9 && b[0] != 0xE8) return FR_NO_FILESYSTEM;
  if (read_le16(b + 11) != kSectorSize) return FR_NO_FILESYSTEM;
  uint32_t cluster_sectors = b[13];
  if (cluster_sectors == 0 || (cluster_sectors & (cluster_sectors - 1)) != 0) return FR_NO_FILESYSTEM;
  uint32_t reserved = read_le16(b + 14);
  uint32_t fat_copies = b[16];
  uint32_t root_entries = read_le16(b + 17);
  if (reserved == 0 || (fat_copies != 1 && fat_copies != 2) || root_entries % kEntriesPerSector != 0) {
    return FR_NO_FILESYSTEM;
  }
  uint32_t total = read_le16(b + 19);
  if (total == 0) total = read_le32(b + 32);
  uint32_t fat_sectors = read_le16(b + 22);
  if (fat_sectors == 0) fat_sectors = read_le32(b + 36);
  if (fat_sectors == 0) return FR_NO_FILESYSTEM;
  uint64_t system_sectors =
      reserved + static_cast<uint64_t>(fat_sectors) * fat_copies + root_entries / kEntriesPerSector;
  if (total < system_sectors || total > disk_sectors) return FR_NO_FILESYSTEM;
  uint64_t clusters = (total - system_sectors) / cluster_sectors;
  if (clusters == 0 || clusters > kMaxFat32Clusters) return FR_NO_FILESYSTEM;
  // The cluster count alone decides the type, whatever the label says.
  uint8_t type = clusters <= kMaxFat12Clusters ? kFat12 : clusters <= kMaxFat16Clusters ? kFat16 : kFat32;
  uint64_t entries = clusters + 2;
  uint64_t fat_bytes_needed;
  uint32_t root_start;
  if (type == kFat32) {
    if (root_entries != 0 || read_le16(b + 22) != 0 || read_le16(b + 42) != 0) return FR_NO_FILESYSTEM;
    root_start = read_le32(b + 44);
    if (root_start < 2 || root_start >= entries) return FR_NO_FILESYSTEM;
    fat_bytes_needed = entries * 4;
  } else {
    if (root_entries == 0) return FR_NO_FILESYSTEM;
    root_start = reserved + fat_sectors * fat_copies;
    fat_bytes_needed = type == kFat16 ? entries * 2 : (entries * 3 + 1) / 2;
  }
  if (static_cast<uint64_t>(fat_sectors) * kSectorSize < fat_bytes_needed) return FR_NO_FILESYSTEM;

  volume->fat_copies = static_cast<uint8_t>(fat_copies);
  volume->csize = static_cast<uint16_t>(cluster_sectors);
  volume->root_entries = root_entries;
  volume->n_fatent = static_cast<uint32_t>(entries);
  volume->fat_sectors = fat_sectors;
  volume->fat_start = reserved;
  volume->root_start = root_start;
  volume->data_start = static_cast<uint32_t>(system_sectors);
  volume->volume_sectors = total;
  volume->last_allocated = kUnknown;
  volume->free_clusters = kUnknown;
  volume->free_info_dirty = 0;
  volume->free_info_sector = 0;
  volume->fat_type = type;  // reading the free-space record goes through the FAT code
  if (type == kFat32) {
    uint32_t info_sector = read_le16(b + 48);
    if (info_sector >= 1 && info_sector < reserved) {
      volume->free_info_sector = info_sector;
      if (load_sector(volume, info_sector) != FR_OK) {
        volume->fat_type = 0;
        return FR_DISK_ERR;
      }
      const uint8_t* f = volume->sector_buffer;
      if (read_le32(f) == 0x41615252 && read_le32(f + 484) == 0x61417272 &&
          read_le32(f + 508) == 0xAA550000) {
        // The record is only a hint: a free count beyond the volume is ignored.
        uint32_t free = read_le32(f + 488);
        if (free <= clusters) volume->free_clusters = free;
        volume->last_allocated = read_le32(f + 492);
      }
    }
  }
  return FR_OK;
}

}  // namespace

FATFS* registered_volume() { return g_volume; }

FRESULT find_registered_volume(const char** path, FATFS** volume) {
  FRESULT res = strip_drive(path);
  if (res != FR_OK) return res;
  *volume = g_volume;
  return *volume ? FR_OK : FR_NOT_ENABLED;
}

FRESULT ensure_mounted(FATFS* volume) {
  if (volume->fat_type != 0 && !(disk_status(0) & STA_NOINIT)) return FR_OK;
  volume->fat_type = 0;
  DSTATUS status = disk_initialize(0);
  if (status & (STA_NOINIT | STA_NODISK)) return FR_NOT_READY;
  FRESULT res = load_geometry(volume);
  if (res != FR_OK) {
    volume->fat_type = 0;
    return res;
  }
  // 0 never names a mount, so a zeroed FIL or DIR is never taken for open.
  if (++g_mount_id == 0) ++g_mount_id;
  volume->mount_id = g_mount_id;
  return FR_OK;
}

FRESULT acquire_volume(const char** path, FATFS** volume, VolumeLock& lock) {
  FRESULT res = find_registered_volume(path, volume);
  if (res != FR_OK) return res;
  if (!lock.acquire(*volume)) return FR_TIMEOUT;
  return ensure_mounted(*volume);
}

FRESULT PathLookup::resolve(const char* path) {
  FRESULT res = acquire_volume(&path, &volume, lock);
  if (res != FR_OK) return res;
  // Taken once the volume is held: a call that cannot have it allocates nothing.
  work = buffer_.emplace().get();
  if (!work) return FR_NOT_ENOUGH_CORE;
  cursor.volume = volume;
  return resolve_path(&cursor, path, work);
}

FRESULT check_object(FATFS* volume, uint16_t mount_id, VolumeLock& lock) {
  if (volume == nullptr || volume->fat_type == 0 || volume->mount_id != mount_id) {
    return FR_INVALID_OBJECT;
  }
  if (!lock.acquire(volume)) return FR_TIMEOUT;
  // Checked again under the lock: another thread may have remounted meanwhile.
  if (volume->fat_type == 0 || volume->mount_id != mount_id) return FR_INVALID_OBJECT;
  if (disk_status(0) & STA_NOINIT) return FR_NOT_READY;
  return FR_OK;
}

}  // namespace detail

using namespace detail;

FRESULT f_mount(FATFS* volume, const char* path, uint8_t opt) {
  FRESULT res = strip_drive(&path);
  if (res != FR_OK) return res;
  if (FATFS* previous = g_volume) {
    if (previous->lock) ff_del_syncobj(previous->lock);
    previous->lock = nullptr;
    previous->fat_type = 0;
    g_volume = nullptr;
  }
  if (volume == nullptr) return FR_OK;
  volume->fat_type = 0;
  volume->lock = nullptr;
  if (!ff_cre_syncobj(0, &volume->lock)) return FR_INT_ERR;
  g_volume = volume;
  if (opt != 1) return FR_OK;
  VolumeLock lock;
  if (!lock.acquire(volume)) return FR_TIMEOUT;
  return ensure_mounted(volume);
}

FRESULT f_getfree(const char* path, uint32_t* free_clusters, FATFS** volume) {
  VolumeLock lock;
  FATFS* vol = nullptr;
  FRESULT res = acquire_volume(&path, &vol, lock);
  if (res != FR_OK) return res;
  if (volume) *volume = vol;
  uint32_t n = 0;
  res = count_free_clusters(vol, &n);
  if (res == FR_OK && free_clusters) *free_clusters = n;
  return res;
}

}  // namespace fatfs
