// Formatting: f_mkfs lays out one FAT12/16/32 volume over the whole disk.
#include "kits/fatfs/fat_internal.h"

namespace fatfs {

using namespace detail;

namespace {

// Fixed, so that formatting the same disk twice gives the same bytes.
constexpr uint32_t kVolumeSerial = 0x20200101;
constexpr uint8_t kMedia = 0xF8;
constexpr uint32_t kFat32Reserved = 32;
constexpr uint32_t kFat32FsInfo = 1;
constexpr uint32_t kFat32BackupBoot = 6;
constexpr uint32_t kMinClusters = 16;

struct Layout {
  uint8_t type;
  uint32_t reserved;   // sectors before the first FAT
  uint32_t fatsz;      // sectors per FAT
  uint32_t rootsec;    // FAT12/16 root sectors
  uint32_t data;       // first data sector
  uint32_t clusters;
  uint32_t total;      // sectors of the volume
};

// Sizes a volume of `type` on `total` sectors; false when it does not fit.
// The FAT is sized for every cluster the disk could hold, and the reserved
// area is padded so that the data area starts on an `align` boundary.
bool plan(uint8_t type, uint32_t total, uint32_t csize, uint32_t n_fat, uint32_t n_root,
          uint32_t align, Layout* out) {
  uint64_t entries = total / csize + 2;
  uint64_t fat_bytes = type == FS_FAT12 ? (entries * 3 + 1) / 2 : entries * (type == FS_FAT16 ? 2 : 4);
  uint64_t fatsz = (fat_bytes + SS - 1) / SS;
  uint64_t reserved = type == FS_FAT32 ? kFat32Reserved : 1;
  uint64_t rootsec = type == FS_FAT32 ? 0 : n_root / kEntriesPerSector;
  uint64_t data = reserved + fatsz * n_fat + rootsec;
  if (align > 1) {
    uint64_t aligned = (data + align - 1) / align * align;
    reserved += aligned - data;
    data = aligned;
  }
  if (reserved > 0xFFFF || data >= total) return false;
  uint64_t clusters = (total - data) / csize;
  if (clusters < kMinClusters) return false;
  *out = Layout{type, static_cast<uint32_t>(reserved), static_cast<uint32_t>(fatsz),
                static_cast<uint32_t>(rootsec), static_cast<uint32_t>(data),
                static_cast<uint32_t>(clusters), total};
  return true;
}

// Caps the cluster count at the type's limit; the volume then ends early.
void clamp(Layout* l, uint32_t max_clusters, uint32_t csize) {
  if (l->clusters > max_clusters) {
    l->clusters = max_clusters;
    l->total = l->data + max_clusters * csize;
  }
}

// Chooses the FAT type from the cluster count; FM_FAT alone never gives
// FAT32 and FM_FAT32 alone needs more clusters than FAT16 can address.
bool choose(uint8_t fmt, uint32_t total, uint32_t csize, uint32_t n_fat, uint32_t n_root,
            uint32_t align, Layout* out) {
  Layout l16{}, l32{}, l12{};
  if (fmt == FM_FAT32) {
    if (!plan(FS_FAT32, total, csize, n_fat, n_root, align, &l32) || l32.clusters <= kMaxFat16Clusters)
      return false;
    clamp(&l32, kMaxFat32Clusters, csize);
    *out = l32;
    return true;
  }
  bool ok16 = plan(FS_FAT16, total, csize, n_fat, n_root, align, &l16);
  if (ok16 && l16.clusters > kMaxFat16Clusters) {
    if ((fmt & FM_FAT32) && plan(FS_FAT32, total, csize, n_fat, n_root, align, &l32) &&
        l32.clusters > kMaxFat16Clusters) {
      clamp(&l32, kMaxFat32Clusters, csize);
      *out = l32;
    } else {
      clamp(&l16, kMaxFat16Clusters, csize);
      *out = l16;
    }
    return true;
  }
  if (ok16 && l16.clusters > kMaxFat12Clusters) {
    *out = l16;
    return true;
  }
  if (!plan(FS_FAT12, total, csize, n_fat, n_root, align, &l12)) return false;
  clamp(&l12, kMaxFat12Clusters, csize);
  *out = l12;
  return true;
}

void fill_boot_sector(const Layout& l, uint32_t csize, uint32_t n_fat, uint32_t n_root, uint8_t* b) {
  std::memset(b, 0, SS);
  bool fat32 = l.type == FS_FAT32;
  b[0] = 0xEB;
  b[1] = fat32 ? 0x58 : 0x3C;
  b[2] = 0x90;
  std::memcpy(b + 3, "VELTRIX ", 8);
  st16(b + 11, static_cast<uint16_t>(SS));
  b[13] = static_cast<uint8_t>(csize);
  st16(b + 14, static_cast<uint16_t>(l.reserved));
  b[16] = static_cast<uint8_t>(n_fat);
  st16(b + 17, static_cast<uint16_t>(fat32 ? 0 : n_root));
  if (!fat32 && l.total < 0x10000) st16(b + 19, static_cast<uint16_t>(l.total));
  else st32(b + 32, l.total);
  b[21] = kMedia;
  if (!fat32) st16(b + 22, static_cast<uint16_t>(l.fatsz));
  st16(b + 24, 63);   // sectors per track and heads: conventional values
  st16(b + 26, 255);
  size_t ext = 36;
  if (fat32) {
    st32(b + 36, l.fatsz);
    st16(b + 40, 0);
    st16(b + 42, 0);
    st32(b + 44, 2);  // root directory cluster
    st16(b + 48, static_cast<uint16_t>(kFat32FsInfo));
    st16(b + 50, static_cast<uint16_t>(kFat32BackupBoot));
    ext = 64;
  }
  b[ext + 0] = 0x80;  // drive number
  b[ext + 2] = 0x29;  // extended boot signature
  st32(b + ext + 3, kVolumeSerial);
  std::memcpy(b + ext + 7, "NO NAME    ", 11);
  std::memcpy(b + ext + 18, l.type == FS_FAT12 ? "FAT12   " : l.type == FS_FAT16 ? "FAT16   " : "FAT32   ", 8);
  // Boot code: an endless loop; the volume is not bootable.
  b[ext + 26] = 0xEB;
  b[ext + 27] = 0xFE;
  b[510] = 0x55;
  b[511] = 0xAA;
}

void fill_fsinfo(uint32_t free_clusters, uint8_t* b) {
  std::memset(b, 0, SS);
  st32(b + 0, 0x41615252);
  st32(b + 484, 0x61417272);
  st32(b + 488, free_clusters);
  st32(b + 492, 2);
  st32(b + 508, 0xAA550000);
}

// Writes `count` sectors from `start`: the first from `first` (when not
// null), the rest zero, through a buffer of `nsec` sectors.
FRESULT write_area(uint8_t* buf, uint32_t nsec, uint32_t start, uint32_t count, const uint8_t* first) {
  if (count == 0) return FR_OK;
  if (first != nullptr) {
    if (disk_write(0, first, start, 1) != RES_OK) return FR_DISK_ERR;
    ++start;
    --count;
  }
  std::memset(buf, 0, static_cast<size_t>(nsec) * SS);
  while (count > 0) {
    uint32_t n = count < nsec ? count : nsec;
    if (disk_write(0, buf, start, n) != RES_OK) return FR_DISK_ERR;
    start += n;
    count -= n;
  }
  return FR_OK;
}

}  // namespace

FRESULT f_mkfs(const char* path, const MKFS_PARM* opt, void* work, unsigned len) {
  if (path == nullptr) return FR_INVALID_DRIVE;
  const char* p = path;
  const char* q = p;
  while (*q && *q != ':' && *q != '/' && *q != '\\') ++q;
  if (*q == ':' && !(q - p == 1 && p[0] == '0')) return FR_INVALID_DRIVE;

  // A registered volume must mount the new layout afresh.
  if (FATFS* v = registered_volume()) v->fs_type = 0;

  static const MKFS_PARM kDefaults = {FM_FAT | FM_FAT32, 0, 0, 0, 0};
  if (opt == nullptr) opt = &kDefaults;
  uint8_t fmt = opt->fmt & (FM_FAT | FM_FAT32);
  if (fmt == 0) return FR_INVALID_PARAMETER;
  uint32_t n_fat = (opt->n_fat == 1 || opt->n_fat == 2) ? opt->n_fat : 1;
  uint32_t n_root = opt->n_root;
  if (n_root == 0 || n_root > 0x8000 || n_root % kEntriesPerSector != 0) n_root = 512;
  uint32_t csize = 1;
  if (opt->au_size != 0) {
    if (opt->au_size % SS != 0) return FR_INVALID_PARAMETER;
    csize = opt->au_size / SS;
    if (csize > 128 || (csize & (csize - 1)) != 0) return FR_INVALID_PARAMETER;
  }

  DSTATUS st = disk_initialize(0);
  if (st & (STA_NOINIT | STA_NODISK)) return FR_NOT_READY;
  if (st & STA_PROTECT) return FR_WRITE_PROTECTED;
  uint32_t total = 0;
  if (disk_ioctl(0, GET_SECTOR_COUNT, &total) != RES_OK) return FR_DISK_ERR;
  uint32_t align = opt->align;
  if (align == 0 && disk_ioctl(0, GET_BLOCK_SIZE, &align) != RES_OK) align = 1;
  if (align == 0 || align > 0x8000 || (align & (align - 1)) != 0) align = 1;

  Layout l{};
  if (!choose(fmt, total, csize, n_fat, n_root, align, &l)) return FR_MKFS_ABORTED;

  WorkBuffer<uint8_t> owned(work == nullptr ? len : 0);
  uint8_t* buf = static_cast<uint8_t*>(work);
  if (buf == nullptr) {
    if (len < SS) return FR_NOT_ENOUGH_CORE;
    buf = owned.get();
    if (buf == nullptr) return FR_NOT_ENOUGH_CORE;
  }
  uint32_t nsec = len / SS;
  if (nsec == 0) return FR_NOT_ENOUGH_CORE;

  // Boot sector (and its FAT32 backup with the free-space record).
  fill_boot_sector(l, csize, n_fat, n_root, buf);
  if (disk_write(0, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
  if (l.type == FS_FAT32) {
    if (disk_write(0, buf, kFat32BackupBoot, 1) != RES_OK) return FR_DISK_ERR;
    fill_fsinfo(l.clusters - 1, buf);
    if (disk_write(0, buf, kFat32FsInfo, 1) != RES_OK) return FR_DISK_ERR;
    if (disk_write(0, buf, kFat32BackupBoot + 1, 1) != RES_OK) return FR_DISK_ERR;
  }

  // FATs: media byte and end marks in entries 0 and 1 (and 2, the FAT32 root).
  std::memset(buf, 0, SS);
  if (l.type == FS_FAT12) {
    buf[0] = kMedia, buf[1] = 0xFF, buf[2] = 0xFF;
  } else if (l.type == FS_FAT16) {
    st16(buf, 0xFF00 | kMedia);
    st16(buf + 2, 0xFFFF);
  } else {
    st32(buf, 0x0FFFFF00 | kMedia);
    st32(buf + 4, 0x0FFFFFFF);
    st32(buf + 8, 0x0FFFFFFF);
  }
  uint8_t first[SS];
  std::memcpy(first, buf, SS);
  for (uint32_t i = 0; i < n_fat; ++i) {
    FRESULT res = write_area(buf, nsec, l.reserved + i * l.fatsz, l.fatsz, first);
    if (res != FR_OK) return res;
  }

  // The empty root directory.
  uint32_t root_start = l.type == FS_FAT32 ? l.data : l.reserved + n_fat * l.fatsz;
  uint32_t root_count = l.type == FS_FAT32 ? csize : l.rootsec;
  FRESULT res = write_area(buf, nsec, root_start, root_count, nullptr);
  if (res != FR_OK) return res;
  if (disk_ioctl(0, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
  return FR_OK;
}

}  // namespace fatfs
