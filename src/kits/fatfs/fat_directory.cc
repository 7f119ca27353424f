// Directory cursors: walking, look-up, entry creation and removal, and path
// resolution.
#include "kits/fatfs/fat_internal.h"

namespace fatfs::detail {

namespace {

// Tails ~1 .. ~65537: a directory of at most 65536 entries leaves one free.
constexpr uint32_t kMaxTail = kMaxDirEntries + 2;

bool sfn_equal(const uint8_t* entry, const uint8_t* sfn) {
  uint8_t first = entry[0] == 0x05 ? kDeletedMark : entry[0];
  return first == sfn[0] && std::memcmp(entry + 1, sfn + 1, 10) == 0;
}

// n when `entry` holds the short name `basis` with tail ~n, else 0.
uint32_t tail_number(const uint8_t* entry, const uint8_t* basis) {
  int tilde = -1;
  for (int i = 7; i >= 1; --i) {
    if (entry[i] == '~') {
      tilde = i;
      break;
    }
  }
  if (tilde < 0) return 0;
  uint32_t n = 0;
  int i = tilde + 1;
  for (; i < 8 && entry[i] >= '0' && entry[i] <= '9'; ++i) {
    n = n * 10 + static_cast<uint32_t>(entry[i] - '0');
    if (n >= kMaxTail) return 0;
  }
  if (i == tilde + 1 || n == 0) return 0;
  uint8_t expect[11];
  make_numbered_sfn(basis, n, expect);
  return sfn_equal(entry, expect) ? n : 0;
}

// Finds `n` free entries in a row; dp is left on the last of them.
FRESULT dir_alloc(DIR* dp, uint32_t n) {
  FATFS* fs = dp->fs;
  FRESULT res = dir_seek(dp, 0);
  uint32_t n_free = 0;
  while (res == FR_OK) {
    res = move_window(fs, dp->sect);
    if (res != FR_OK) break;
    uint8_t c = dir_entry(dp)[0];
    if (c == kDeletedMark || c == 0) {
      if (++n_free == n) return FR_OK;
    } else {
      n_free = 0;
    }
    res = dir_next(dp, true);
  }
  return res == FR_NO_FILE ? FR_DENIED : res;
}

}  // namespace

bool is_root_cluster(const FATFS* fs, uint32_t sclust) {
  return sclust == 0 || (fs->fs_type == FS_FAT32 && sclust == fs->rootbase);
}

FRESULT dir_seek(DIR* dp, uint32_t index) {
  FATFS* fs = dp->fs;
  if (index >= kMaxDirEntries) return FR_INT_ERR;
  uint32_t clst = dp->sclust;
  if (clst == 0 && fs->fs_type == FS_FAT32) clst = fs->rootbase;
  dp->index = index;
  if (clst == 0) {
    if (index >= fs->n_rootdir) return FR_INT_ERR;
    dp->clust = 0;
    dp->sect = fs->rootbase + index / kEntriesPerSector;
    return FR_OK;
  }
  if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
  uint32_t per_cluster = fs->csize * kEntriesPerSector;
  uint32_t i = index;
  while (i >= per_cluster) {
    clst = get_fat(fs, clst);
    if (clst == kDiskError) return FR_DISK_ERR;
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    i -= per_cluster;
  }
  dp->clust = clst;
  dp->sect = clust2sect(fs, clst) + i / kEntriesPerSector;
  return FR_OK;
}

FRESULT dir_next(DIR* dp, bool stretch) {
  FATFS* fs = dp->fs;
  if (dp->sect == 0) return FR_NO_FILE;
  uint32_t ofs = dp->index + 1;
  if (ofs >= kMaxDirEntries) {
    dp->sect = 0;
    return stretch ? FR_DENIED : FR_NO_FILE;
  }
  if (ofs % kEntriesPerSector == 0) {
    uint32_t sect = dp->sect + 1;
    if (dp->clust == 0) {
      if (ofs >= fs->n_rootdir) {
        dp->sect = 0;
        return stretch ? FR_DENIED : FR_NO_FILE;
      }
    } else if ((ofs / kEntriesPerSector) % fs->csize == 0) {
      uint32_t clst = get_fat(fs, dp->clust);
      if (clst == kDiskError) return FR_DISK_ERR;
      if (clst < 2) return FR_INT_ERR;
      if (clst >= fs->n_fatent) {
        if (!stretch) {
          dp->sect = 0;
          return FR_NO_FILE;
        }
        clst = create_chain(fs, dp->clust);
        if (clst == 0) return FR_DENIED;
        if (clst == kChainError) return FR_INT_ERR;
        if (clst == kDiskError) return FR_DISK_ERR;
        FRESULT res = clear_cluster(fs, clst);
        if (res != FR_OK) return res;
      }
      dp->clust = clst;
      sect = clust2sect(fs, clst);
    }
    dp->sect = sect;
  }
  dp->index = ofs;
  return FR_OK;
}

FRESULT dir_find(DIR* dp, NameWork* work) {
  FATFS* fs = dp->fs;
  FRESULT res = dir_seek(dp, 0);
  if (res != FR_OK) return res;
  uint8_t ord = 0xFF, sum = 0xFF;
  dp->lfn_index = kUnknown;
  for (;;) {
    res = move_window(fs, dp->sect);
    if (res != FR_OK) return res;
    const uint8_t* e = dir_entry(dp);
    uint8_t c = e[DIR_Name];
    if (c == 0) return FR_NO_FILE;
    uint8_t a = e[DIR_Attr] & AM_MASK;
    if (c == kDeletedMark || ((a & AM_VOL) && a != AM_LFN)) {
      ord = 0xFF;
    } else if (a == AM_LFN) {
      if (c & kLastLongEntry) {
        sum = e[LDIR_Chksum];
        c &= static_cast<uint8_t>(~kLastLongEntry);
        ord = c;
        dp->lfn_index = dp->index;
      }
      ord = (c == ord && sum == e[LDIR_Chksum] && pick_lfn(work->rd, e)) ? static_cast<uint8_t>(ord - 1) : 0xFF;
    } else {
      bool lfn_ok = ord == 0 && sum == sfn_checksum(e);
      if (!lfn_ok) dp->lfn_index = kUnknown;
      if (lfn_ok && names_equal(work->lfn, work->rd)) {
        work->rd_valid = true;
        return FR_OK;
      }
      if (!(work->ns & NS_LOSS) && sfn_equal(e, work->sfn)) {
        work->rd_valid = lfn_ok;
        return FR_OK;
      }
      ord = 0xFF;
    }
    res = dir_next(dp, false);
    if (res != FR_OK) return res;
  }
}

FRESULT dir_read(DIR* dp, NameWork* work) {
  FATFS* fs = dp->fs;
  FRESULT res = FR_NO_FILE;
  uint8_t ord = 0xFF, sum = 0xFF;
  dp->lfn_index = kUnknown;
  while (dp->sect != 0) {
    res = move_window(fs, dp->sect);
    if (res != FR_OK) break;
    const uint8_t* e = dir_entry(dp);
    uint8_t c = e[DIR_Name];
    if (c == 0) {
      res = FR_NO_FILE;
      break;
    }
    uint8_t a = e[DIR_Attr] & AM_MASK;
    if (c == kDeletedMark || c == '.' || ((a & AM_VOL) && a != AM_LFN)) {
      ord = 0xFF;  // deleted, "." / "..", or the volume label
    } else if (a == AM_LFN) {
      if (c & kLastLongEntry) {
        sum = e[LDIR_Chksum];
        c &= static_cast<uint8_t>(~kLastLongEntry);
        ord = c;
        dp->lfn_index = dp->index;
      }
      ord = (c == ord && sum == e[LDIR_Chksum] && pick_lfn(work->rd, e)) ? static_cast<uint8_t>(ord - 1) : 0xFF;
    } else {
      work->rd_valid = ord == 0 && sum == sfn_checksum(e);
      if (!work->rd_valid) dp->lfn_index = kUnknown;
      return FR_OK;
    }
    res = dir_next(dp, false);
    if (res != FR_OK) break;
  }
  if (res != FR_OK) dp->sect = 0;
  return res;
}

FRESULT dir_register(DIR* dp, NameWork* work) {
  FATFS* fs = dp->fs;
  uint8_t sfn[11];
  std::memcpy(sfn, work->sfn, 11);
  uint32_t n_lfn = 0;
  if (work->ns & NS_LFN) {
    n_lfn = (name_length(work->lfn) + 12) / 13;
    // One pass over the directory finds the tails already taken, so creating
    // many similar names stays linear per name.
    WorkBuffer<uint8_t> used(kMaxTail / 8 + 1);
    if (!used.get()) return FR_NOT_ENOUGH_CORE;
    std::memset(used.get(), 0, kMaxTail / 8 + 1);
    bool basis_taken = false;
    DIR scan = *dp;
    FRESULT res = dir_seek(&scan, 0);
    while (res == FR_OK) {
      res = move_window(fs, scan.sect);
      if (res != FR_OK) break;
      const uint8_t* e = dir_entry(&scan);
      if (e[DIR_Name] == 0) {
        res = FR_NO_FILE;
        break;
      }
      uint8_t a = e[DIR_Attr] & AM_MASK;
      if (e[DIR_Name] != kDeletedMark && !(a & AM_VOL)) {
        if (sfn_equal(e, sfn)) basis_taken = true;
        uint32_t n = tail_number(e, work->sfn);
        if (n != 0) used.get()[n / 8] = static_cast<uint8_t>(used.get()[n / 8] | (1u << (n % 8)));
      }
      res = dir_next(&scan, false);
    }
    if (res != FR_NO_FILE) return res;
    if ((work->ns & NS_LOSS) || basis_taken) {
      uint32_t n = 1;
      while (n < kMaxTail && (used.get()[n / 8] >> (n % 8)) & 1) ++n;
      if (n >= kMaxTail) return FR_DENIED;
      make_numbered_sfn(work->sfn, n, sfn);
    }
  }

  FRESULT res = dir_alloc(dp, n_lfn + 1);
  if (res != FR_OK) return res;
  dp->lfn_index = kUnknown;
  if (n_lfn != 0) {
    uint32_t first = dp->index - n_lfn;
    res = dir_seek(dp, first);
    if (res != FR_OK) return res;
    uint8_t sum = sfn_checksum(sfn);
    for (uint32_t ord = n_lfn; ord >= 1; --ord) {
      res = move_window(fs, dp->sect);
      if (res != FR_OK) return res;
      put_lfn(work->lfn, dir_entry(dp), static_cast<uint8_t>(ord), static_cast<uint8_t>(n_lfn), sum);
      fs->wflag = 1;
      res = dir_next(dp, false);
      if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    dp->lfn_index = first;
  }
  res = move_window(fs, dp->sect);
  if (res != FR_OK) return res;
  uint8_t* e = dir_entry(dp);
  std::memset(e, 0, kEntrySize);
  std::memcpy(e, sfn, 11);
  if (n_lfn == 0) e[DIR_NTres] = work->ns & (NS_BODY | NS_EXT);
  fs->wflag = 1;
  return FR_OK;
}

FRESULT dir_remove(DIR* dp) {
  FATFS* fs = dp->fs;
  uint32_t last = dp->index;
  FRESULT res = dir_seek(dp, dp->lfn_index == kUnknown ? last : dp->lfn_index);
  while (res == FR_OK) {
    res = move_window(fs, dp->sect);
    if (res != FR_OK) break;
    dir_entry(dp)[DIR_Name] = kDeletedMark;
    fs->wflag = 1;
    if (dp->index >= last) break;
    res = dir_next(dp, false);
  }
  return res == FR_NO_FILE ? FR_INT_ERR : res;
}

void get_fileinfo(DIR* dp, const NameWork* work, FILINFO* fno) {
  const uint8_t* e = dir_entry(dp);
  fno->fname[0] = 0;
  if (work->rd_valid && !utf16_to_utf8(work->rd, fno->fname, sizeof fno->fname)) fno->fname[0] = 0;
  if (fno->fname[0] == 0) sfn_to_text(e, true, false, fno->fname, sizeof fno->fname);
  sfn_to_text(e, false, true, fno->altname, sizeof fno->altname);
  fno->fattrib = e[DIR_Attr] & AM_MASK;
  fno->fsize = ld32(e + DIR_FileSize);
  fno->fdate = ld16(e + DIR_WrtDate);
  fno->ftime = ld16(e + DIR_WrtTime);
}

uint32_t load_cluster(const FATFS* fs, const uint8_t* entry) {
  uint32_t c = ld16(entry + DIR_FstClusLO);
  if (fs->fs_type == FS_FAT32) c |= static_cast<uint32_t>(ld16(entry + DIR_FstClusHI)) << 16;
  return c;
}

void store_cluster(const FATFS* fs, uint8_t* entry, uint32_t clst) {
  st16(entry + DIR_FstClusLO, static_cast<uint16_t>(clst));
  if (fs->fs_type == FS_FAT32) st16(entry + DIR_FstClusHI, static_cast<uint16_t>(clst >> 16));
}

void stamp_entry(uint8_t* entry) {
  st16(entry + DIR_CrtTime, kFatTime);
  st16(entry + DIR_CrtDate, kFatDate);
  st16(entry + DIR_LstAccDate, kFatDate);
  st16(entry + DIR_WrtTime, kFatTime);
  st16(entry + DIR_WrtDate, kFatDate);
}

FRESULT follow_path(DIR* dp, const char* path, NameWork* work) {
  FATFS* fs = dp->fs;
  // Resolve "." and ".." by name first, into "/a/b" form.
  size_t n = std::strlen(path);
  WorkBuffer<char> norm(n + 2);
  if (!norm.get()) return FR_NOT_ENOUGH_CORE;
  char* out = norm.get();
  size_t olen = 0;
  const char* p = path;
  while (*p) {
    while (*p == '/' || *p == '\\') ++p;
    if (!*p) break;
    const char* q = p;
    while (*q && *q != '/' && *q != '\\') ++q;
    size_t len = static_cast<size_t>(q - p);
    if (len == 1 && p[0] == '.') {
      // stays
    } else if (len == 2 && p[0] == '.' && p[1] == '.') {
      while (olen > 0 && out[olen - 1] != '/') --olen;
      if (olen > 0) --olen;
    } else {
      out[olen++] = '/';
      std::memcpy(out + olen, p, len);
      olen += len;
    }
    p = q;
  }
  out[olen] = 0;

  dp->sclust = 0;
  dp->lfn_index = kUnknown;
  work->ns = 0;
  work->rd_valid = false;
  if (olen == 0) {
    FRESULT res = dir_seek(dp, 0);
    work->ns = NS_ROOT;
    return res;
  }
  const char* comp = out + 1;
  for (;;) {
    const char* end = comp;
    while (*end && *end != '/') ++end;
    bool last = *end == 0;
    FRESULT res = make_name(comp, end, work);
    if (res != FR_OK) return res;
    res = dir_find(dp, work);
    if (res != FR_OK) return (res == FR_NO_FILE && !last) ? FR_NO_PATH : res;
    if (last) return FR_OK;
    const uint8_t* e = dir_entry(dp);
    if (!(e[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
    dp->sclust = load_cluster(fs, e);
    comp = end + 1;
  }
}

}  // namespace fatfs::detail
