// Volume registration, mounting, locking and the free-cluster count.
#include "kits/fatfs/fat_internal.h"

namespace fatfs {

namespace detail {

namespace {

// The one drive's registered volume, and the number of the last mount
// (objects of an earlier mount are refused).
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
FRESULT load_geometry(FATFS* fs) {
  uint32_t disk_sectors = 0;
  if (disk_ioctl(0, GET_SECTOR_COUNT, &disk_sectors) != RES_OK) return FR_DISK_ERR;
  fs->winsect = kUnknown;
  fs->wflag = 0;
  if (move_window(fs, 0) != FR_OK) return FR_DISK_ERR;
  const uint8_t* b = fs->win;
  if (ld16(b + 510) != 0xAA55) return FR_NO_FILESYSTEM;
  if (b[0] != 0xEB && b[0] != 0xE9 && b[0] != 0xE8) return FR_NO_FILESYSTEM;
  if (ld16(b + 11) != SS) return FR_NO_FILESYSTEM;
  uint32_t csize = b[13];
  if (csize == 0 || (csize & (csize - 1)) != 0) return FR_NO_FILESYSTEM;
  uint32_t nrsv = ld16(b + 14);
  uint32_t n_fats = b[16];
  uint32_t n_root = ld16(b + 17);
  if (nrsv == 0 || (n_fats != 1 && n_fats != 2) || n_root % kEntriesPerSector != 0) return FR_NO_FILESYSTEM;
  uint32_t total = ld16(b + 19);
  if (total == 0) total = ld32(b + 32);
  uint32_t fatsz = ld16(b + 22);
  if (fatsz == 0) fatsz = ld32(b + 36);
  if (fatsz == 0) return FR_NO_FILESYSTEM;
  uint64_t sysect = nrsv + static_cast<uint64_t>(fatsz) * n_fats + n_root / kEntriesPerSector;
  if (total < sysect || total > disk_sectors) return FR_NO_FILESYSTEM;
  uint64_t nclst = (total - sysect) / csize;
  if (nclst == 0 || nclst > kMaxFat32Clusters) return FR_NO_FILESYSTEM;
  uint8_t type = nclst <= kMaxFat12Clusters ? FS_FAT12 : nclst <= kMaxFat16Clusters ? FS_FAT16 : FS_FAT32;
  uint64_t n_fatent = nclst + 2;
  uint64_t need;
  uint32_t rootbase;
  if (type == FS_FAT32) {
    if (n_root != 0 || ld16(b + 22) != 0 || ld16(b + 42) != 0) return FR_NO_FILESYSTEM;
    rootbase = ld32(b + 44);
    if (rootbase < 2 || rootbase >= n_fatent) return FR_NO_FILESYSTEM;
    need = n_fatent * 4;
  } else {
    if (n_root == 0) return FR_NO_FILESYSTEM;
    rootbase = nrsv + fatsz * n_fats;
    need = type == FS_FAT16 ? n_fatent * 2 : (n_fatent * 3 + 1) / 2;
  }
  if (static_cast<uint64_t>(fatsz) * SS < need) return FR_NO_FILESYSTEM;

  fs->n_fats = static_cast<uint8_t>(n_fats);
  fs->csize = static_cast<uint16_t>(csize);
  fs->n_rootdir = n_root;
  fs->n_fatent = static_cast<uint32_t>(n_fatent);
  fs->fsize = fatsz;
  fs->fatbase = nrsv;
  fs->rootbase = rootbase;
  fs->database = static_cast<uint32_t>(sysect);
  fs->volsize = total;
  fs->last_clst = kUnknown;
  fs->free_clst = kUnknown;
  fs->fsi_flag = 0;
  fs->fsinfo = 0;
  fs->fs_type = type;  // get_fat below needs the type
  if (type == FS_FAT32) {
    uint32_t fsi = ld16(b + 48);
    if (fsi >= 1 && fsi < nrsv) {
      fs->fsinfo = fsi;
      if (move_window(fs, fsi) != FR_OK) {
        fs->fs_type = 0;
        return FR_DISK_ERR;
      }
      const uint8_t* f = fs->win;
      if (ld32(f) == 0x41615252 && ld32(f + 484) == 0x61417272 && ld32(f + 508) == 0xAA550000) {
        uint32_t free = ld32(f + 488);
        if (free <= nclst) fs->free_clst = free;
        fs->last_clst = ld32(f + 492);
      }
    }
  }
  return FR_OK;
}

}  // namespace

FATFS* registered_volume() { return g_volume; }

FRESULT select_volume(const char** path, FATFS** fs) {
  FRESULT res = strip_drive(path);
  if (res != FR_OK) return res;
  *fs = g_volume;
  return *fs ? FR_OK : FR_NOT_ENABLED;
}

FRESULT mount_volume(FATFS* fs) {
  if (fs->fs_type != 0 && !(disk_status(0) & STA_NOINIT)) return FR_OK;
  fs->fs_type = 0;
  DSTATUS st = disk_initialize(0);
  if (st & (STA_NOINIT | STA_NODISK)) return FR_NOT_READY;
  FRESULT res = load_geometry(fs);
  if (res != FR_OK) {
    fs->fs_type = 0;
    return res;
  }
  if (++g_mount_id == 0) ++g_mount_id;
  fs->id = g_mount_id;
  return FR_OK;
}

FRESULT open_volume(const char** path, FATFS** fs, VolumeLock& lock) {
  FRESULT res = select_volume(path, fs);
  if (res != FR_OK) return res;
  if (!lock.acquire(*fs)) return FR_TIMEOUT;
  return mount_volume(*fs);
}

FRESULT validate(FATFS* fs, uint16_t id, VolumeLock& lock) {
  if (fs == nullptr || fs->fs_type == 0 || fs->id != id) return FR_INVALID_OBJECT;
  if (!lock.acquire(fs)) return FR_TIMEOUT;
  if (fs->fs_type == 0 || fs->id != id) return FR_INVALID_OBJECT;
  if (disk_status(0) & STA_NOINIT) return FR_NOT_READY;
  return FR_OK;
}

}  // namespace detail

using namespace detail;

FRESULT f_mount(FATFS* fs, const char* path, uint8_t opt) {
  FRESULT res = strip_drive(&path);
  if (res != FR_OK) return res;
  if (FATFS* old = g_volume) {
    if (old->sobj) ff_del_syncobj(old->sobj);
    old->sobj = nullptr;
    old->fs_type = 0;
    g_volume = nullptr;
  }
  if (fs == nullptr) return FR_OK;
  fs->fs_type = 0;
  fs->sobj = nullptr;
  if (!ff_cre_syncobj(0, &fs->sobj)) return FR_INT_ERR;
  g_volume = fs;
  if (opt != 1) return FR_OK;
  VolumeLock lock;
  if (!lock.acquire(fs)) return FR_TIMEOUT;
  return mount_volume(fs);
}

FRESULT f_getfree(const char* path, uint32_t* nclst, FATFS** fatfs) {
  VolumeLock lock;
  FATFS* fs = nullptr;
  FRESULT res = open_volume(&path, &fs, lock);
  if (res != FR_OK) return res;
  if (fatfs) *fatfs = fs;
  uint32_t n = 0;
  res = count_free(fs, &n);
  if (res == FR_OK && nclst) *nclst = n;
  return res;
}

}  // namespace fatfs
