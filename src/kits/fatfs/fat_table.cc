// The sector window, FAT entries and cluster chains.
#include "kits/fatfs/fat_internal.h"

namespace fatfs::detail {

FRESULT sync_window(FATFS* fs) {
  if (!fs->wflag) return FR_OK;
  if (disk_write(0, fs->win, fs->winsect, 1) != RES_OK) return FR_DISK_ERR;
  fs->wflag = 0;
  // A FAT sector also goes to the second copy.
  if (fs->n_fats == 2 && fs->winsect - fs->fatbase < fs->fsize) {
    if (disk_write(0, fs->win, fs->winsect + fs->fsize, 1) != RES_OK) return FR_DISK_ERR;
  }
  return FR_OK;
}

FRESULT move_window(FATFS* fs, uint32_t sector) {
  if (sector == fs->winsect) return FR_OK;
  FRESULT res = sync_window(fs);
  if (res != FR_OK) return res;
  if (disk_read(0, fs->win, sector, 1) != RES_OK) {
    fs->winsect = kUnknown;
    return FR_DISK_ERR;
  }
  fs->winsect = sector;
  return FR_OK;
}

FRESULT sync_fs(FATFS* fs) {
  FRESULT res = sync_window(fs);
  if (res != FR_OK) return res;
  if (fs->fs_type == FS_FAT32 && fs->fsi_flag && fs->fsinfo != 0) {
    std::memset(fs->win, 0, SS);
    st32(fs->win + 0, 0x41615252);
    st32(fs->win + 484, 0x61417272);
    st32(fs->win + 488, fs->free_clst);
    st32(fs->win + 492, fs->last_clst);
    st32(fs->win + 508, 0xAA550000);
    fs->winsect = fs->fsinfo;
    if (disk_write(0, fs->win, fs->fsinfo, 1) != RES_OK) {
      fs->winsect = kUnknown;
      return FR_DISK_ERR;
    }
    fs->fsi_flag = 0;
  }
  if (disk_ioctl(0, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
  return FR_OK;
}

uint32_t clust2sect(const FATFS* fs, uint32_t clst) {
  if (clst < 2 || clst >= fs->n_fatent) return 0;
  return fs->database + (clst - 2) * fs->csize;
}

namespace {

// Reads byte `offset` of the FAT through the window.
bool fat_byte(FATFS* fs, uint32_t offset, uint8_t* out) {
  if (move_window(fs, fs->fatbase + offset / SS) != FR_OK) return false;
  *out = fs->win[offset % SS];
  return true;
}

FRESULT set_fat_byte(FATFS* fs, uint32_t offset, uint8_t value) {
  FRESULT res = move_window(fs, fs->fatbase + offset / SS);
  if (res != FR_OK) return res;
  fs->win[offset % SS] = value;
  fs->wflag = 1;
  return FR_OK;
}

}  // namespace

uint32_t get_fat(FATFS* fs, uint32_t clst) {
  if (clst < 2 || clst >= fs->n_fatent) return kChainError;
  switch (fs->fs_type) {
    case FS_FAT12: {
      // 12-bit entries are packed in pairs and may straddle a sector.
      uint32_t bo = clst + clst / 2;
      uint8_t lo, hi;
      if (!fat_byte(fs, bo, &lo) || !fat_byte(fs, bo + 1, &hi)) return kDiskError;
      uint32_t w = lo | (hi << 8);
      return (clst & 1) ? (w >> 4) : (w & 0xFFF);
    }
    case FS_FAT16:
      if (move_window(fs, fs->fatbase + clst / (SS / 2)) != FR_OK) return kDiskError;
      return ld16(fs->win + clst * 2 % SS);
    case FS_FAT32:
      if (move_window(fs, fs->fatbase + clst / (SS / 4)) != FR_OK) return kDiskError;
      return ld32(fs->win + clst * 4 % SS) & 0x0FFFFFFF;
    default:
      return kChainError;
  }
}

FRESULT put_fat(FATFS* fs, uint32_t clst, uint32_t value) {
  if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
  switch (fs->fs_type) {
    case FS_FAT12: {
      value &= 0xFFF;
      uint32_t bo = clst + clst / 2;
      uint8_t lo, hi;
      if (!fat_byte(fs, bo, &lo)) return FR_DISK_ERR;
      lo = (clst & 1) ? static_cast<uint8_t>((lo & 0x0F) | ((value & 0x0F) << 4))
                      : static_cast<uint8_t>(value & 0xFF);
      FRESULT res = set_fat_byte(fs, bo, lo);
      if (res != FR_OK) return res;
      if (!fat_byte(fs, bo + 1, &hi)) return FR_DISK_ERR;
      hi = (clst & 1) ? static_cast<uint8_t>(value >> 4)
                      : static_cast<uint8_t>((hi & 0xF0) | ((value >> 8) & 0x0F));
      return set_fat_byte(fs, bo + 1, hi);
    }
    case FS_FAT16: {
      FRESULT res = move_window(fs, fs->fatbase + clst / (SS / 2));
      if (res != FR_OK) return res;
      st16(fs->win + clst * 2 % SS, static_cast<uint16_t>(value));
      fs->wflag = 1;
      return FR_OK;
    }
    case FS_FAT32: {
      FRESULT res = move_window(fs, fs->fatbase + clst / (SS / 4));
      if (res != FR_OK) return res;
      uint8_t* p = fs->win + clst * 4 % SS;
      // The top four bits are reserved and kept.
      st32(p, (value & 0x0FFFFFFF) | (ld32(p) & 0xF0000000));
      fs->wflag = 1;
      return FR_OK;
    }
    default:
      return FR_INT_ERR;
  }
}

namespace {

bool free_count_known(const FATFS* fs) { return fs->free_clst <= fs->n_fatent - 2; }

void note_freed(FATFS* fs) {
  if (free_count_known(fs)) {
    ++fs->free_clst;
    if (!free_count_known(fs)) fs->free_clst = kUnknown;
  }
  fs->fsi_flag = 1;
}

}  // namespace

FRESULT remove_chain(FATFS* fs, uint32_t clst, uint32_t pclst) {
  if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
  FRESULT res = FR_OK;
  if (pclst != 0) {
    res = put_fat(fs, pclst, 0xFFFFFFFF);
    if (res != FR_OK) return res;
  }
  // Each freed entry becomes 0, so a cyclic chain ends when it comes back.
  while (clst >= 2 && clst < fs->n_fatent) {
    uint32_t next = get_fat(fs, clst);
    if (next == 0) break;
    if (next == kChainError) return FR_INT_ERR;
    if (next == kDiskError) return FR_DISK_ERR;
    res = put_fat(fs, clst, 0);
    if (res != FR_OK) return res;
    note_freed(fs);
    clst = next;
  }
  return FR_OK;
}

uint32_t create_chain(FATFS* fs, uint32_t clst) {
  uint32_t start;
  if (clst == 0) {
    start = fs->last_clst;
    if (start < 2 || start >= fs->n_fatent) start = 1;
  } else {
    uint32_t cs = get_fat(fs, clst);
    if (cs < 2) return kChainError;       // a free or reserved value inside a chain
    if (cs == kDiskError) return cs;
    if (cs < fs->n_fatent) return cs;     // the chain goes on already
    start = clst;
  }
  if (fs->free_clst == 0) return 0;

  uint32_t ncl = start;
  uint32_t span = fs->n_fatent - 2;
  bool found = false;
  for (uint32_t i = 0; i < span; ++i) {
    ++ncl;
    if (ncl >= fs->n_fatent) ncl = 2;
    uint32_t v = get_fat(fs, ncl);
    if (v == 0) {
      found = true;
      break;
    }
    if (v == kDiskError || v == kChainError) return v;
  }
  if (!found) {
    fs->free_clst = 0;
    return 0;
  }
  if (put_fat(fs, ncl, 0xFFFFFFFF) != FR_OK) return kDiskError;
  if (clst != 0 && put_fat(fs, clst, ncl) != FR_OK) return kDiskError;
  fs->last_clst = ncl;
  if (free_count_known(fs) && fs->free_clst > 0) --fs->free_clst;
  fs->fsi_flag = 1;
  return ncl;
}

FRESULT clear_cluster(FATFS* fs, uint32_t clst) {
  uint32_t sect = clust2sect(fs, clst);
  if (sect == 0) return FR_INT_ERR;
  FRESULT res = sync_window(fs);
  if (res != FR_OK) return res;
  std::memset(fs->win, 0, SS);
  for (uint32_t i = 0; i < fs->csize; ++i) {
    if (disk_write(0, fs->win, sect + i, 1) != RES_OK) {
      fs->winsect = kUnknown;
      return FR_DISK_ERR;
    }
  }
  fs->winsect = sect;
  return FR_OK;
}

FRESULT count_free(FATFS* fs, uint32_t* nclst) {
  if (free_count_known(fs)) {
    *nclst = fs->free_clst;
    return FR_OK;
  }
  uint32_t n = 0;
  if (fs->fs_type == FS_FAT12) {
    for (uint32_t c = 2; c < fs->n_fatent; ++c) {
      uint32_t v = get_fat(fs, c);
      if (v == kDiskError) return FR_DISK_ERR;
      if (v == 0) ++n;
    }
  } else {
    uint32_t width = fs->fs_type == FS_FAT16 ? 2 : 4;
    for (uint32_t c = 2; c < fs->n_fatent; ++c) {
      uint32_t byte = c * width;
      FRESULT res = move_window(fs, fs->fatbase + byte / SS);
      if (res != FR_OK) return res;
      uint32_t v = width == 2 ? ld16(fs->win + byte % SS) : (ld32(fs->win + byte % SS) & 0x0FFFFFFF);
      if (v == 0) ++n;
    }
  }
  fs->free_clst = n;
  fs->fsi_flag = 1;
  *nclst = n;
  return FR_OK;
}

}  // namespace fatfs::detail
