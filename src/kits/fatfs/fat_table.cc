// The volume's sector buffer, FAT entries and cluster chains.
#include "kits/fatfs/fat_internal.h"

namespace fatfs::detail {

// Writes the shared sector buffer back if it holds changes, and does nothing otherwise. Code that
// reuses the buffer for another sector must call this first, or pending FAT and directory changes
// are lost.
FRESULT flush_sector_buffer(FATFS* volume) {
  if (!volume->buffer_dirty) return FR_OK;
  if (disk_write(0, volume->sector_buffer, volume->buffered_sector, 1) != RES_OK) return FR_DISK_ERR;
  volume->buffer_dirty = 0;
  // FAT sectors are mirrored into the second copy as they are written.
  if (volume->fat_copies == 2 && volume->buffered_sector - volume->fat_start < volume->fat_sectors) {
    // The unsigned subtraction in the test wraps to a huge number for sectors before fat_start, so
    // one comparison covers both ends of the first FAT. With fat_start 1 and fat_sectors 3, sector
    // 2 is mirrored to sector 5, while sector 0 gives 0xFFFFFFFF and is skipped.
    uint32_t mirror = volume->buffered_sector + volume->fat_sectors;
    if (disk_write(0, volume->sector_buffer, mirror, 1) != RES_OK) return FR_DISK_ERR;
  }
  return FR_OK;
}

// Makes `sector` the buffered one, writing back the previous sector first. A hit costs no disk
// access, which keeps byte-wise FAT access cheap. A miss replaces the contents, so pointers into
// sector_buffer then refer to different data.
FRESULT load_sector(FATFS* volume, uint32_t sector) {
  if (sector == volume->buffered_sector) return FR_OK;
  FRESULT res = flush_sector_buffer(volume);
  if (res != FR_OK) return res;
  if (disk_read(0, volume->sector_buffer, sector, 1) != RES_OK) {
    // A failed read may have overwritten part of the buffer, so it must no longer match any
    // sector.
    volume->buffered_sector = kUnknown;
    return FR_DISK_ERR;
  }
  volume->buffered_sector = sector;
  return FR_OK;
}

// Brings the disk up to date in order: the buffered sector, then the FAT32 free-space record, then
// the disk layer's own sync. The first step must succeed before the record may take over the
// buffer.
FRESULT flush_volume(FATFS* volume) {
  FRESULT res = flush_sector_buffer(volume);
  if (res != FR_OK) return res;
  if (volume->fat_type == kFat32 && volume->free_info_dirty && volume->free_info_sector != 0) {
    // The record is rebuilt whole in the sector buffer rather than read first.
    uint8_t* b = volume->sector_buffer;
    std::memset(b, 0, kSectorSize);
    write_le32(b + 0, 0x41615252);
    write_le32(b + 484, 0x61417272);
    write_le32(b + 488, volume->free_clusters);
    write_le32(b + 492, volume->last_allocated);
    write_le32(b + 508, 0xAA550000);
    // The buffer now holds the record's contents, so it has to be labelled with that sector before
    // anyone looks up the old one.
    volume->buffered_sector = volume->free_info_sector;
    if (disk_write(0, b, volume->free_info_sector, 1) != RES_OK) {
      volume->buffered_sector = kUnknown;
      return FR_DISK_ERR;
    }
    // Cleared only after a successful write, so a failed flush leaves the record due for the next
    // one.
    volume->free_info_dirty = 0;
  }
  if (disk_ioctl(0, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
  return FR_OK;
}

// Cluster numbering starts at 2, so cluster 2 lies at data_start. With data_start 10 and csize 4,
// cluster 5 starts at sector 10 + 3 * 4 = 22. The result 0 means the cluster is out of range.
uint32_t cluster_to_sector(const FATFS* volume, uint32_t cluster) {
  if (cluster < 2 || cluster >= volume->n_fatent) return 0;
  return volume->data_start + (cluster - 2) * volume->csize;
}

namespace {

// Reads byte `offset` of the FAT through the sector buffer.
bool read_fat_byte(FATFS* volume, uint32_t offset, uint8_t* out) {
  if (load_sector(volume, volume->fat_start + offset / kSectorSize) != FR_OK) return false;
  *out = volume->sector_buffer[offset % kSectorSize];
  return true;
}

// Changes the buffered copy only; the byte reaches the disk when the buffer is next flushed.
FRESULT write_fat_byte(FATFS* volume, uint32_t offset, uint8_t value) {
  FRESULT res = load_sector(volume, volume->fat_start + offset / kSectorSize);
  if (res != FR_OK) return res;
  volume->sector_buffer[offset % kSectorSize] = value;
  volume->buffer_dirty = 1;
  return FR_OK;
}

}  // namespace

// Returns the raw link value: 0 marks a free cluster, and callers take a value of n_fatent or more
// as the end of the chain. Failures come back in the same number as kChainError or kDiskError, so
// callers must test for those too.
uint32_t read_fat_entry(FATFS* volume, uint32_t cluster) {
  if (cluster < 2 || cluster >= volume->n_fatent) return kChainError;
  switch (volume->fat_type) {
    case kFat12: {
      // 12-bit entries are packed in pairs and may straddle a sector.
      uint32_t offset = cluster + cluster / 2;
      uint8_t lo, hi;
      if (!read_fat_byte(volume, offset, &lo) || !read_fat_byte(volume, offset + 1, &hi)) {
        return kDiskError;
      }
      // Bytes 34 12 AB at offset 3 hold clusters 2 and 3. Cluster 2 reads the pair 0x1234 and
      // keeps 0x234; cluster 3 starts at offset 4, reads 0xAB12 and shifts it to 0xAB1. Cluster
      // 2730 starts at offset 4095, so its second byte is in the next sector.
      uint32_t pair = lo | (hi << 8);
      return (cluster & 1) ? (pair >> 4) : (pair & 0xFFF);
    }
    case kFat16:
      if (load_sector(volume, volume->fat_start + cluster / (kSectorSize / 2)) != FR_OK) return kDiskError;
      // Cluster 3000 is in the second FAT sector (3000 / 2048 = 1), at byte 6000 % 4096 = 1904.
      return read_le16(volume->sector_buffer + cluster * 2 % kSectorSize);
    case kFat32:
      if (load_sector(volume, volume->fat_start + cluster / (kSectorSize / 4)) != FR_OK) return kDiskError;
      return read_le32(volume->sector_buffer + cluster * 4 % kSectorSize) & 0x0FFFFFFF;
    default:
      return kChainError;
  }
}

FRESULT write_fat_entry(FATFS* volume, uint32_t cluster, uint32_t value) {
  if (cluster < 2 || cluster >= volume->n_fatent) return FR_INT_ERR;
  switch (volume->fat_type) {
    case kFat12: {
      // Callers pass 0xFFFFFFFF as the end mark for every FAT type; here it becomes 0xFFF.
      value &= 0xFFF;
      uint32_t offset = cluster + cluster / 2;
      uint8_t lo, hi;
      if (!read_fat_byte(volume, offset, &lo)) return FR_DISK_ERR;
      // Each shared byte keeps the neighbour's four bits. Writing 0xABC to an odd cluster puts 0xC
      // in the high half of the first byte and 0xAB in the second; an even cluster gets 0xBC, then
      // 0xA in the low half.
      lo = (cluster & 1) ? static_cast<uint8_t>((lo & 0x0F) | ((value & 0x0F) << 4))
                         : static_cast<uint8_t>(value & 0xFF);
      FRESULT res = write_fat_byte(volume, offset, lo);
      if (res != FR_OK) return res;
      if (!read_fat_byte(volume, offset + 1, &hi)) return FR_DISK_ERR;
      hi = (cluster & 1) ? static_cast<uint8_t>(value >> 4)
                         : static_cast<uint8_t>((hi & 0xF0) | ((value >> 8) & 0x0F));
      return write_fat_byte(volume, offset + 1, hi);
    }
    case kFat16: {
      FRESULT res = load_sector(volume, volume->fat_start + cluster / (kSectorSize / 2));
      if (res != FR_OK) return res;
      write_le16(volume->sector_buffer + cluster * 2 % kSectorSize, static_cast<uint16_t>(value));
      volume->buffer_dirty = 1;
      return FR_OK;
    }
    case kFat32: {
      FRESULT res = load_sector(volume, volume->fat_start + cluster / (kSectorSize / 4));
      if (res != FR_OK) return res;
      uint8_t* p = volume->sector_buffer + cluster * 4 % kSectorSize;
      // The top four bits are reserved and kept.
      write_le32(p, (value & 0x0FFFFFFF) | (read_le32(p) & 0xF0000000));
      volume->buffer_dirty = 1;
      return FR_OK;
    }
    default:
      return FR_INT_ERR;
  }
}

namespace {

// The unknown marker 0xFFFFFFFF exceeds any possible cluster count, so this one comparison rejects
// it along with impossible counts.
bool free_count_known(const FATFS* volume) { return volume->free_clusters <= volume->n_fatent - 2; }

void count_freed_cluster(FATFS* volume) {
  if (free_count_known(volume)) {
    ++volume->free_clusters;
    // A count that no longer fits the volume was wrong; count afresh later.
    if (!free_count_known(volume)) volume->free_clusters = kUnknown;
  }
  volume->free_info_dirty = 1;
}

}  // namespace

// Follows the links without changing them and fails with FR_INT_ERR on a loop. In a volume of 100
// clusters, a 101st visit proves that one was repeated. A `first` of 0, as in an empty file,
// passes at once.
FRESULT check_chain_ends(FATFS* volume, uint32_t first) {
  const uint32_t clusters = volume->n_fatent - 2;
  uint32_t cluster = first;
  for (uint32_t visited = 0; cluster >= 2 && cluster < volume->n_fatent; ++visited) {
    // A chain without a loop visits each cluster at most once.
    if (visited >= clusters) return FR_INT_ERR;
    cluster = read_fat_entry(volume, cluster);
    if (cluster == kDiskError) return FR_DISK_ERR;
  }
  return FR_OK;
}

// Frees the chain from `first` on. A nonzero `new_end` is the cluster that stays as the last one;
// it is terminated first, so the kept part never links to a freed cluster.
FRESULT free_chain(FATFS* volume, uint32_t first, uint32_t new_end) {
  if (first < 2 || first >= volume->n_fatent) return FR_INT_ERR;
  FRESULT res = FR_OK;
  if (new_end != 0) {
    res = write_fat_entry(volume, new_end, 0xFFFFFFFF);
    if (res != FR_OK) return res;
  }
  // Each freed entry becomes 0, so a cyclic chain ends when it comes back.
  uint32_t cluster = first;
  while (cluster >= 2 && cluster < volume->n_fatent) {
    // The link must be read before the entry is cleared, as it is the only way to the rest of the
    // chain.
    uint32_t next = read_fat_entry(volume, cluster);
    if (next == 0) break;
    if (next == kChainError) return FR_INT_ERR;
    if (next == kDiskError) return FR_DISK_ERR;
    res = write_fat_entry(volume, cluster, 0);
    if (res != FR_OK) return res;
    count_freed_cluster(volume);
    cluster = next;
  }
  return FR_OK;
}

// Returns the cluster after `last`, allocating one if the chain ends there; a `last` of 0 starts a
// new chain. The result 0 means the volume is full, and errors are returned as kChainError or
// kDiskError.
uint32_t append_cluster(FATFS* volume, uint32_t last) {
  uint32_t search_from;
  if (last == 0) {
    search_from = volume->last_allocated;
    // The loop increments before it looks, so starting from 1 makes cluster 2 the first candidate.
    if (search_from < 2 || search_from >= volume->n_fatent) search_from = 1;
  } else {
    uint32_t next = read_fat_entry(volume, last);
    if (next < 2) return kChainError;             // a free or reserved value inside a chain
    if (next == kDiskError || next == kChainError) return next;
    if (next < volume->n_fatent) return next;     // the chain goes on already
    search_from = last;
  }
  if (volume->free_clusters == 0) return 0;

  // One lap over the FAT, starting after the last allocation so that files
  // written one after another stay contiguous.
  uint32_t candidate = search_from;
  uint32_t span = volume->n_fatent - 2;
  bool found = false;
  for (uint32_t i = 0; i < span; ++i) {
    ++candidate;
    if (candidate >= volume->n_fatent) candidate = 2;
    // The FAT32 root is in use whatever a damaged FAT says of it; handing it
    // out would let file data overwrite the directory.
    if (volume->fat_type == kFat32 && candidate == volume->root_start) continue;
    uint32_t value = read_fat_entry(volume, candidate);
    if (value == 0) {
      found = true;
      break;
    }
    if (value == kDiskError || value == kChainError) return value;
  }
  if (!found) {
    // Remembering that the volume is full lets later calls return without another lap, until a
    // freed cluster raises the count.
    volume->free_clusters = 0;
    return 0;
  }
  // The new cluster is marked as an end before `last` links to it. If the second write fails, the
  // old chain is still intact and only the new cluster stays marked as used.
  if (write_fat_entry(volume, candidate, 0xFFFFFFFF) != FR_OK) return kDiskError;
  if (last != 0 && write_fat_entry(volume, last, candidate) != FR_OK) return kDiskError;
  volume->last_allocated = candidate;
  if (free_count_known(volume) && volume->free_clusters > 0) --volume->free_clusters;
  volume->free_info_dirty = 1;
  return candidate;
}

// Uses the shared buffer as the source of zeros, so pending changes are flushed before it is
// cleared.
FRESULT zero_cluster(FATFS* volume, uint32_t cluster) {
  uint32_t sector = cluster_to_sector(volume, cluster);
  if (sector == 0) return FR_INT_ERR;
  FRESULT res = flush_sector_buffer(volume);
  if (res != FR_OK) return res;
  std::memset(volume->sector_buffer, 0, kSectorSize);
  for (uint32_t i = 0; i < volume->csize; ++i) {
    if (disk_write(0, volume->sector_buffer, sector + i, 1) != RES_OK) {
      volume->buffered_sector = kUnknown;
      return FR_DISK_ERR;
    }
  }
  // The buffer matches the cluster's first sector, so a following load_sector for it needs no disk
  // read.
  volume->buffered_sector = sector;
  return FR_OK;
}

// Answers from the cached count when it is plausible; otherwise scans the whole FAT and caches the
// result. A failed scan leaves both the cache and *count unchanged.
FRESULT count_free_clusters(FATFS* volume, uint32_t* count) {
  if (free_count_known(volume)) {
    *count = volume->free_clusters;
    return FR_OK;
  }
  uint32_t n = 0;
  if (volume->fat_type == kFat12) {
    for (uint32_t c = 2; c < volume->n_fatent; ++c) {
      uint32_t value = read_fat_entry(volume, c);
      if (value == kDiskError) return FR_DISK_ERR;
      if (value == 0) ++n;
    }
  } else {
    // Byte-aligned entries are read straight from the buffer.
    uint32_t width = volume->fat_type == kFat16 ? 2 : 4;
    for (uint32_t c = 2; c < volume->n_fatent; ++c) {
      uint32_t byte = c * width;
      FRESULT res = load_sector(volume, volume->fat_start + byte / kSectorSize);
      if (res != FR_OK) return res;
      const uint8_t* p = volume->sector_buffer + byte % kSectorSize;
      // The top four bits of a FAT32 entry are not part of the link, so an entry with only those
      // set still counts as free.
      uint32_t value = width == 2 ? read_le16(p) : (read_le32(p) & 0x0FFFFFFF);
      if (value == 0) ++n;
    }
  }
  volume->free_clusters = n;
  volume->free_info_dirty = 1;
  *count = n;
  return FR_OK;
}

}  // namespace fatfs::detail
