// Formatting: f_mkfs lays out one FAT12/16/32 volume over the whole disk.
#include "kits/fatfs/fat_internal.h"

namespace fatfs {

using namespace detail;

namespace {

// Fixed, so that formatting the same disk twice gives the same bytes.
constexpr uint32_t kVolumeSerial = 0x20200101;
constexpr uint8_t kMediaDescriptor = 0xF8;  // a fixed disk
constexpr uint32_t kFat32Reserved = 32;
constexpr uint32_t kFat32FreeInfo = 1;
constexpr uint32_t kFat32BackupBoot = 6;
constexpr uint32_t kMinClusters = 16;

// Where everything goes on a volume about to be formatted.
struct Layout {
  uint8_t type;           // kFat12, kFat16 or kFat32
  uint32_t reserved;      // sectors before the first FAT
  uint32_t fat_sectors;   // sectors per FAT
  uint32_t root_sectors;  // FAT12/16 root sectors
  uint32_t data;          // first data sector
  uint32_t clusters;
  uint32_t total;         // sectors of the volume
};

// Sizes a volume of `type` on `total` sectors; false when it does not fit.
// The FAT is sized for every cluster the disk could hold, and the reserved
// area is padded so that the data area starts on an `align` boundary.
bool plan_layout(uint8_t type, uint32_t total, uint32_t cluster_sectors, uint32_t n_fat,
                 uint32_t n_root, uint32_t align, Layout* out) {
  uint64_t entries = total / cluster_sectors + 2;
  uint64_t fat_bytes = type == kFat12 ? (entries * 3 + 1) / 2 : entries * (type == kFat16 ? 2 : 4);
  uint64_t fat_sectors = (fat_bytes + kSectorSize - 1) / kSectorSize;
  uint64_t reserved = type == kFat32 ? kFat32Reserved : 1;
  uint64_t root_sectors = type == kFat32 ? 0 : n_root / kEntriesPerSector;
  uint64_t data = reserved + fat_sectors * n_fat + root_sectors;
  if (align > 1) {
    uint64_t aligned = (data + align - 1) / align * align;
    reserved += aligned - data;
    data = aligned;
  }
  if (reserved > 0xFFFF || data >= total) return false;
  uint64_t clusters = (total - data) / cluster_sectors;
  if (clusters < kMinClusters) return false;
  *out = Layout{type, static_cast<uint32_t>(reserved), static_cast<uint32_t>(fat_sectors),
                static_cast<uint32_t>(root_sectors), static_cast<uint32_t>(data),
                static_cast<uint32_t>(clusters), total};
  return true;
}

// Caps the cluster count at the type's limit; the volume then ends early.
void cap_clusters(Layout* l, uint32_t max_clusters, uint32_t cluster_sectors) {
  if (l->clusters > max_clusters) {
    l->clusters = max_clusters;
    l->total = l->data + max_clusters * cluster_sectors;
  }
}

// Chooses the FAT type from the cluster count; FM_FAT alone never gives
// FAT32 and FM_FAT32 alone needs more clusters than FAT16 can address.
bool choose_layout(uint8_t fmt, uint32_t total, uint32_t cluster_sectors, uint32_t n_fat,
                   uint32_t n_root, uint32_t align, Layout* out) {
  Layout as16{}, as32{}, as12{};
  if (fmt == FM_FAT32) {
    if (!plan_layout(kFat32, total, cluster_sectors, n_fat, n_root, align, &as32) ||
        as32.clusters <= kMaxFat16Clusters) {
      return false;
    }
    cap_clusters(&as32, kMaxFat32Clusters, cluster_sectors);
    *out = as32;
    return true;
  }
  bool fits16 = plan_layout(kFat16, total, cluster_sectors, n_fat, n_root, align, &as16);
  if (fits16 && as16.clusters > kMaxFat16Clusters) {
    if ((fmt & FM_FAT32) && plan_layout(kFat32, total, cluster_sectors, n_fat, n_root, align, &as32) &&
        as32.clusters > kMaxFat16Clusters) {
      cap_clusters(&as32, kMaxFat32Clusters, cluster_sectors);
      *out = as32;
    } else {
      cap_clusters(&as16, kMaxFat16Clusters, cluster_sectors);
      *out = as16;
    }
    return true;
  }
  if (fits16 && as16.clusters > kMaxFat12Clusters) {
    *out = as16;
    return true;
  }
  if (!plan_layout(kFat12, total, cluster_sectors, n_fat, n_root, align, &as12)) return false;
  cap_clusters(&as12, kMaxFat12Clusters, cluster_sectors);
  *out = as12;
  return true;
}

void fill_boot_sector(const Layout& l, uint32_t cluster_sectors, uint32_t n_fat, uint32_t n_root,
                      uint8_t* b) {
  std::memset(b, 0, kSectorSize);
  bool fat32 = l.type == kFat32;
  b[0] = 0xEB;
  b[1] = fat32 ? 0x58 : 0x3C;
  b[2] = 0x90;
  std::memcpy(b + 3, "VELTRIX ", 8);
  write_le16(b + 11, static_cast<uint16_t>(kSectorSize));
  b[13] = static_cast<uint8_t>(cluster_sectors);
  write_le16(b + 14, static_cast<uint16_t>(l.reserved));
  b[16] = static_cast<uint8_t>(n_fat);
  write_le16(b + 17, static_cast<uint16_t>(fat32 ? 0 : n_root));
  if (!fat32 && l.total < 0x10000) write_le16(b + 19, static_cast<uint16_t>(l.total));
  else write_le32(b + 32, l.total);
  b[21] = kMediaDescriptor;
  if (!fat32) write_le16(b + 22, static_cast<uint16_t>(l.fat_sectors));
  write_le16(b + 24, 63);   // sectors per track and heads: conventional values
  write_le16(b + 26, 255);
  size_t ext = 36;
  if (fat32) {
    write_le32(b + 36, l.fat_sectors);
    write_le16(b + 40, 0);
    write_le16(b + 42, 0);
    write_le32(b + 44, 2);  // root directory cluster
    write_le16(b + 48, static_cast<uint16_t>(kFat32FreeInfo));
    write_le16(b + 50, static_cast<uint16_t>(kFat32BackupBoot));
    ext = 64;
  }
  b[ext + 0] = 0x80;  // drive number
  b[ext + 2] = 0x29;  // extended boot signature
  write_le32(b + ext + 3, kVolumeSerial);
  std::memcpy(b + ext + 7, "NO NAME    ", 11);
  std::memcpy(b + ext + 18, l.type == kFat12 ? "FAT12   " : l.type == kFat16 ? "FAT16   " : "FAT32   ", 8);
  // Boot code: an endless loop; the volume is not bootable.
  b[ext + 26] = 0xEB;
  b[ext + 27] = 0xFE;
  b[510] = 0x55;
  b[511] = 0xAA;
}

// The FAT32 free-space record: signatures, free count and the hint that
// allocation starts after cluster 2 (the root).
void fill_free_info(uint32_t free_clusters, uint8_t* b) {
  std::memset(b, 0, kSectorSize);
  write_le32(b + 0, 0x41615252);
  write_le32(b + 484, 0x61417272);
  write_le32(b + 488, free_clusters);
  write_le32(b + 492, 2);
  write_le32(b + 508, 0xAA550000);
}

// Writes `count` sectors from `start`: the first from `first` (when not
// null), the rest zero, through a buffer of `buffer_sectors` sectors.
FRESULT write_area(uint8_t* buf, uint32_t buffer_sectors, uint32_t start, uint32_t count,
                   const uint8_t* first) {
  if (count == 0) return FR_OK;
  if (first != nullptr) {
    if (disk_write(0, first, start, 1) != RES_OK) return FR_DISK_ERR;
    ++start;
    --count;
  }
  std::memset(buf, 0, static_cast<size_t>(buffer_sectors) * kSectorSize);
  while (count > 0) {
    uint32_t n = count < buffer_sectors ? count : buffer_sectors;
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
  if (FATFS* volume = registered_volume()) volume->fat_type = 0;

  static const MKFS_PARM kDefaults = {FM_FAT | FM_FAT32, 0, 0, 0, 0};
  if (opt == nullptr) opt = &kDefaults;
  uint8_t fmt = opt->fmt & (FM_FAT | FM_FAT32);
  if (fmt == 0) return FR_INVALID_PARAMETER;
  uint32_t n_fat = (opt->n_fat == 1 || opt->n_fat == 2) ? opt->n_fat : 1;
  uint32_t n_root = opt->n_root;
  if (n_root == 0 || n_root > 0x8000 || n_root % kEntriesPerSector != 0) n_root = 512;
  uint32_t cluster_sectors = 1;
  if (opt->au_size != 0) {
    if (opt->au_size % kSectorSize != 0) return FR_INVALID_PARAMETER;
    cluster_sectors = opt->au_size / kSectorSize;
    if (cluster_sectors > 128 || (cluster_sectors & (cluster_sectors - 1)) != 0) {
      return FR_INVALID_PARAMETER;
    }
  }

  DSTATUS status = disk_initialize(0);
  if (status & (STA_NOINIT | STA_NODISK)) return FR_NOT_READY;
  if (status & STA_PROTECT) return FR_WRITE_PROTECTED;
  uint32_t total = 0;
  if (disk_ioctl(0, GET_SECTOR_COUNT, &total) != RES_OK) return FR_DISK_ERR;
  uint32_t align = opt->align;
  if (align == 0 && disk_ioctl(0, GET_BLOCK_SIZE, &align) != RES_OK) align = 1;
  if (align == 0 || align > 0x8000 || (align & (align - 1)) != 0) align = 1;

  Layout l{};
  if (!choose_layout(fmt, total, cluster_sectors, n_fat, n_root, align, &l)) return FR_MKFS_ABORTED;

  WorkBuffer<uint8_t> owned(work == nullptr ? len : 0);
  uint8_t* buf = static_cast<uint8_t*>(work);
  if (buf == nullptr) {
    if (len < kSectorSize) return FR_NOT_ENOUGH_CORE;
    buf = owned.get();
    if (buf == nullptr) return FR_NOT_ENOUGH_CORE;
  }
  uint32_t buffer_sectors = len / kSectorSize;
  if (buffer_sectors == 0) return FR_NOT_ENOUGH_CORE;

  // Boot sector (and its FAT32 backup with the free-space record).
  fill_boot_sector(l, cluster_sectors, n_fat, n_root, buf);
  if (disk_write(0, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
  if (l.type == kFat32) {
    if (disk_write(0, buf, kFat32BackupBoot, 1) != RES_OK) return FR_DISK_ERR;
    fill_free_info(l.clusters - 1, buf);
    if (disk_write(0, buf, kFat32FreeInfo, 1) != RES_OK) return FR_DISK_ERR;
    if (disk_write(0, buf, kFat32BackupBoot + 1, 1) != RES_OK) return FR_DISK_ERR;
  }

  // FATs: media byte and end marks in entries 0 and 1 (and 2, the FAT32 root).
  std::memset(buf, 0, kSectorSize);
  if (l.type == kFat12) {
    buf[0] = kMediaDescriptor, buf[1] = 0xFF, buf[2] = 0xFF;
  } else if (l.type == kFat16) {
    write_le16(buf, 0xFF00 | kMediaDescriptor);
    write_le16(buf + 2, 0xFFFF);
  } else {
    write_le32(buf, 0x0FFFFF00 | kMediaDescriptor);
    write_le32(buf + 4, 0x0FFFFFFF);
    write_le32(buf + 8, 0x0FFFFFFF);
  }
  uint8_t first[kSectorSize];
  std::memcpy(first, buf, kSectorSize);
  for (uint32_t i = 0; i < n_fat; ++i) {
    FRESULT res = write_area(buf, buffer_sectors, l.reserved + i * l.fat_sectors, l.fat_sectors, first);
    if (res != FR_OK) return res;
  }

  // The empty root directory.
  uint32_t root_start = l.type == kFat32 ? l.data : l.reserved + n_fat * l.fat_sectors;
  uint32_t root_count = l.type == kFat32 ? cluster_sectors : l.root_sectors;
  FRESULT res = write_area(buf, buffer_sectors, root_start, root_count, nullptr);
  if (res != FR_OK) return res;
  if (disk_ioctl(0, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
  return FR_OK;
}

}  // namespace fatfs
