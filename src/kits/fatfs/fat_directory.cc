// Directory cursors: walking, look-up, entry creation and removal, and path
// resolution.
#include "kits/fatfs/fat_internal.h"

namespace fatfs::detail {

namespace {

// Tails ~1 .. ~65537: a directory of at most 65536 entries leaves one free.
constexpr uint32_t kMaxTail = kMaxDirEntries + 2;

// n when `entry` holds the short name `basis` with tail ~n, else 0.
uint32_t numeric_tail(const uint8_t* entry, const uint8_t* basis) {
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
  numbered_short_name(basis, n, expect);
  return short_names_equal(entry, expect) ? n : 0;
}

// Finds `count` free entries in a row, growing the directory when needed;
// the cursor is left on the last of them, and *past_end tells whether the
// run reaches beyond the end mark. Every entry after the mark counts as free
// whatever a damaged directory holds there: look-ups stop at the mark, so
// entries placed further on would never be found.
FRESULT find_free_run(DIR* cursor, uint32_t count, bool* past_end) {
  FATFS* volume = cursor->volume;
  FRESULT res = seek_entry(cursor, 0);
  uint32_t run = 0;
  bool at_end = false;
  while (res == FR_OK) {
    bool free = at_end;
    if (!free) {
      res = load_sector(volume, cursor->sector);
      if (res != FR_OK) break;
      uint8_t first = current_entry(cursor)[0];
      at_end = first == 0;
      free = at_end || first == kDeletedMark;
    }
    run = free ? run + 1 : 0;
    if (run == count) {
      *past_end = at_end;
      return FR_OK;
    }
    res = next_entry(cursor, true);
  }
  return res == FR_NO_FILE ? FR_DENIED : res;
}

// Makes the entry after the cursor's an end mark, so that whatever a damaged
// directory holds beyond the old mark stays hidden once new entries have
// taken the mark's place. Nothing to do when the directory ends there.
FRESULT keep_end_mark_after(const DIR* cursor) {
  DIR after = *cursor;
  FRESULT res = next_entry(&after, false);
  if (res == FR_NO_FILE || res == FR_INT_ERR) return FR_OK;  // nothing follows that a look-up reaches
  if (res == FR_OK) res = load_sector(after.volume, after.sector);
  if (res != FR_OK) return res;
  uint8_t* e = current_entry(&after);
  if (e[DIR_Name] != 0) {
    std::memset(e, 0, kEntrySize);
    after.volume->buffer_dirty = 1;
  }
  return FR_OK;
}

// Gathers the long name of a run of long-name entries, one entry at a time.
// The run must start with the entry marked last, count its ordinals down to
// 1 and carry one checksum throughout; anything else breaks it.
class LongNameRun {
 public:
  // Called before every entry: stamps the cursor's position when a run starts.
  void take(DIR* cursor, const uint8_t* entry, uint16_t* name) {
    uint8_t ord = entry[LDIR_Ord];
    if (ord & kLastLongEntry) {
      checksum_ = entry[LDIR_Chksum];
      ord &= static_cast<uint8_t>(~kLastLongEntry);
      expected_ = ord;
      cursor->long_name_start = cursor->entry_index;
    }
    expected_ = (ord == expected_ && checksum_ == entry[LDIR_Chksum] && read_long_name_part(name, entry))
                    ? static_cast<uint8_t>(expected_ - 1)
                    : kBroken;
  }
  void reset() { expected_ = kBroken; }
  // Whether the run just ended completely and belongs to `short_entry`.
  bool completes(const uint8_t* short_entry) const {
    return expected_ == 0 && checksum_ == short_name_checksum(short_entry);
  }

 private:
  static constexpr uint8_t kBroken = 0xFF;
  uint8_t expected_ = kBroken;  // the ordinal the next entry must carry
  uint8_t checksum_ = 0xFF;
};

}  // namespace

bool is_root_cluster(const FATFS* volume, uint32_t first_cluster) {
  return first_cluster == 0 || (volume->fat_type == kFat32 && first_cluster == volume->root_start);
}

FRESULT seek_entry(DIR* cursor, uint32_t index) {
  FATFS* volume = cursor->volume;
  if (index >= kMaxDirEntries) return FR_INT_ERR;
  uint32_t cluster = cursor->first_cluster;
  if (cluster == 0 && volume->fat_type == kFat32) cluster = volume->root_start;
  cursor->entry_index = index;
  if (cluster == 0) {
    // The FAT12/16 root is a fixed run of sectors outside the clusters.
    if (index >= volume->root_entries) return FR_INT_ERR;
    cursor->cluster = 0;
    cursor->sector = volume->root_start + index / kEntriesPerSector;
    return FR_OK;
  }
  if (cluster < 2 || cluster >= volume->n_fatent) return FR_INT_ERR;
  uint32_t per_cluster = volume->csize * kEntriesPerSector;
  uint32_t i = index;
  while (i >= per_cluster) {
    cluster = read_fat_entry(volume, cluster);
    if (cluster == kDiskError) return FR_DISK_ERR;
    if (cluster < 2 || cluster >= volume->n_fatent) return FR_INT_ERR;
    i -= per_cluster;
  }
  cursor->cluster = cluster;
  cursor->sector = cluster_to_sector(volume, cluster) + i / kEntriesPerSector;
  return FR_OK;
}

FRESULT next_entry(DIR* cursor, bool grow) {
  FATFS* volume = cursor->volume;
  if (cursor->sector == 0) return FR_NO_FILE;
  uint32_t index = cursor->entry_index + 1;
  if (index >= kMaxDirEntries) {
    cursor->sector = 0;
    return grow ? FR_DENIED : FR_NO_FILE;
  }
  if (index % kEntriesPerSector == 0) {
    uint32_t sector = cursor->sector + 1;
    if (cursor->cluster == 0) {
      if (index >= volume->root_entries) {
        cursor->sector = 0;
        return grow ? FR_DENIED : FR_NO_FILE;
      }
    } else if ((index / kEntriesPerSector) % volume->csize == 0) {
      uint32_t cluster = read_fat_entry(volume, cursor->cluster);
      if (cluster == kDiskError) return FR_DISK_ERR;
      if (cluster < 2 || cluster == kChainError) return FR_INT_ERR;
      if (cluster >= volume->n_fatent) {
        if (!grow) {
          cursor->sector = 0;
          return FR_NO_FILE;
        }
        cluster = append_cluster(volume, cursor->cluster);
        if (cluster == 0) return FR_DENIED;
        if (cluster == kChainError) return FR_INT_ERR;
        if (cluster == kDiskError) return FR_DISK_ERR;
        // A zeroed cluster reads as the end of the directory.
        FRESULT res = zero_cluster(volume, cluster);
        if (res != FR_OK) return res;
      }
      cursor->cluster = cluster;
      sector = cluster_to_sector(volume, cluster);
    }
    cursor->sector = sector;
  }
  cursor->entry_index = index;
  return FR_OK;
}

FRESULT find_entry(DIR* cursor, NameWork* work) {
  FATFS* volume = cursor->volume;
  FRESULT res = seek_entry(cursor, 0);
  if (res != FR_OK) return res;
  LongNameRun run;
  cursor->long_name_start = kUnknown;
  for (;;) {
    res = load_sector(volume, cursor->sector);
    if (res != FR_OK) return res;
    const uint8_t* e = current_entry(cursor);
    uint8_t first = e[DIR_Name];
    if (first == 0) return FR_NO_FILE;
    uint8_t attr = e[DIR_Attr] & kAttrMask;
    if (first == kDeletedMark || ((attr & kAttrVolumeLabel) && attr != kAttrLongName)) {
      run.reset();
    } else if (attr == kAttrLongName) {
      run.take(cursor, e, work->entry_name);
    } else {
      bool has_long_name = run.completes(e);
      if (!has_long_name) cursor->long_name_start = kUnknown;
      if (has_long_name && names_equal(work->name, work->entry_name)) {
        work->entry_name_valid = true;
        return FR_OK;
      }
      // A name that needed a numeric tail can only match by its long form.
      if (!(work->flags & kNameLossy) && short_names_equal(e, work->short_name)) {
        work->entry_name_valid = has_long_name;
        return FR_OK;
      }
      run.reset();
    }
    res = next_entry(cursor, false);
    if (res != FR_OK) return res;
  }
}

FRESULT find_next_object(DIR* cursor, NameWork* work) {
  FATFS* volume = cursor->volume;
  FRESULT res = FR_NO_FILE;
  LongNameRun run;
  cursor->long_name_start = kUnknown;
  while (cursor->sector != 0) {
    res = load_sector(volume, cursor->sector);
    if (res != FR_OK) break;
    const uint8_t* e = current_entry(cursor);
    uint8_t first = e[DIR_Name];
    if (first == 0) {
      res = FR_NO_FILE;
      break;
    }
    uint8_t attr = e[DIR_Attr] & kAttrMask;
    if (first == kDeletedMark || first == '.' || ((attr & kAttrVolumeLabel) && attr != kAttrLongName)) {
      run.reset();  // deleted, "." / "..", or the volume label
    } else if (attr == kAttrLongName) {
      run.take(cursor, e, work->entry_name);
    } else {
      work->entry_name_valid = run.completes(e);
      if (!work->entry_name_valid) cursor->long_name_start = kUnknown;
      return FR_OK;
    }
    res = next_entry(cursor, false);
    if (res != FR_OK) break;
  }
  if (res != FR_OK) cursor->sector = 0;
  return res;
}

FRESULT add_directory_entry(DIR* cursor, NameWork* work) {
  FATFS* volume = cursor->volume;
  uint8_t short_name[11];
  std::memcpy(short_name, work->short_name, 11);
  uint32_t long_entries = 0;
  if (work->flags & kNameNeedsLong) {
    long_entries = (name_length(work->name) + 12) / 13;
    // One pass over the directory finds the tails already taken, so creating
    // many similar names stays linear per name.
    WorkBuffer<uint8_t> taken(kMaxTail / 8 + 1);
    if (!taken.get()) return FR_NOT_ENOUGH_CORE;
    std::memset(taken.get(), 0, kMaxTail / 8 + 1);
    bool basis_taken = false;
    DIR scan = *cursor;
    FRESULT res = seek_entry(&scan, 0);
    while (res == FR_OK) {
      res = load_sector(volume, scan.sector);
      if (res != FR_OK) break;
      const uint8_t* e = current_entry(&scan);
      if (e[DIR_Name] == 0) {
        res = FR_NO_FILE;
        break;
      }
      uint8_t attr = e[DIR_Attr] & kAttrMask;
      if (e[DIR_Name] != kDeletedMark && !(attr & kAttrVolumeLabel)) {
        if (short_names_equal(e, short_name)) basis_taken = true;
        uint32_t n = numeric_tail(e, work->short_name);
        if (n != 0) taken.get()[n / 8] = static_cast<uint8_t>(taken.get()[n / 8] | (1u << (n % 8)));
      }
      res = next_entry(&scan, false);
    }
    if (res != FR_NO_FILE) return res;
    if ((work->flags & kNameLossy) || basis_taken) {
      uint32_t n = 1;
      while (n < kMaxTail && (taken.get()[n / 8] >> (n % 8)) & 1) ++n;
      if (n >= kMaxTail) return FR_DENIED;
      numbered_short_name(work->short_name, n, short_name);
    }
  }

  bool past_end = false;
  FRESULT res = find_free_run(cursor, long_entries + 1, &past_end);
  if (res == FR_OK && past_end) res = keep_end_mark_after(cursor);
  if (res != FR_OK) return res;
  cursor->long_name_start = kUnknown;
  if (long_entries != 0) {
    // Long-name entries go in front of the short entry, highest ordinal first.
    uint32_t first = cursor->entry_index - long_entries;
    res = seek_entry(cursor, first);
    if (res != FR_OK) return res;
    uint8_t checksum = short_name_checksum(short_name);
    for (uint32_t ord = long_entries; ord >= 1; --ord) {
      res = load_sector(volume, cursor->sector);
      if (res != FR_OK) return res;
      write_long_name_part(work->name, current_entry(cursor), static_cast<uint8_t>(ord),
                           static_cast<uint8_t>(long_entries), checksum);
      volume->buffer_dirty = 1;
      res = next_entry(cursor, false);
      if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    cursor->long_name_start = first;
  }
  res = load_sector(volume, cursor->sector);
  if (res != FR_OK) return res;
  uint8_t* e = current_entry(cursor);
  std::memset(e, 0, kEntrySize);
  std::memcpy(e, short_name, 11);
  // Without long entries, the case bits keep an all-lower-case body or
  // extension as it was typed.
  if (long_entries == 0) e[DIR_NTres] = work->flags & (kNameBodyLower | kNameExtLower);
  volume->buffer_dirty = 1;
  return FR_OK;
}

FRESULT remove_directory_entry(DIR* cursor) {
  FATFS* volume = cursor->volume;
  uint32_t last = cursor->entry_index;
  FRESULT res = seek_entry(cursor, cursor->long_name_start == kUnknown ? last : cursor->long_name_start);
  while (res == FR_OK) {
    res = load_sector(volume, cursor->sector);
    if (res != FR_OK) break;
    current_entry(cursor)[DIR_Name] = kDeletedMark;
    volume->buffer_dirty = 1;
    if (cursor->entry_index >= last) break;
    res = next_entry(cursor, false);
  }
  return res == FR_NO_FILE ? FR_INT_ERR : res;
}

void describe_entry(DIR* cursor, const NameWork* work, FILINFO* info) {
  const uint8_t* e = current_entry(cursor);
  info->fname[0] = 0;
  if (work->entry_name_valid && !utf16_to_utf8(work->entry_name, info->fname, sizeof info->fname)) {
    info->fname[0] = 0;
  }
  if (info->fname[0] == 0) short_name_text(e, true, false, info->fname, sizeof info->fname);
  short_name_text(e, false, true, info->altname, sizeof info->altname);
  info->fattrib = e[DIR_Attr] & kAttrMask;
  info->fsize = read_le32(e + DIR_FileSize);
  info->fdate = read_le16(e + DIR_WrtDate);
  info->ftime = read_le16(e + DIR_WrtTime);
}

uint32_t entry_first_cluster(const FATFS* volume, const uint8_t* entry) {
  uint32_t cluster = read_le16(entry + DIR_FstClusLO);
  // The high half is meaningful on FAT32 only.
  if (volume->fat_type == kFat32) cluster |= static_cast<uint32_t>(read_le16(entry + DIR_FstClusHI)) << 16;
  return cluster;
}

void set_entry_first_cluster(const FATFS* volume, uint8_t* entry, uint32_t cluster) {
  write_le16(entry + DIR_FstClusLO, static_cast<uint16_t>(cluster));
  if (volume->fat_type == kFat32) write_le16(entry + DIR_FstClusHI, static_cast<uint16_t>(cluster >> 16));
}

void stamp_entry(uint8_t* entry) {
  write_le16(entry + DIR_CrtTime, kFatTime);
  write_le16(entry + DIR_CrtDate, kFatDate);
  write_le16(entry + DIR_LstAccDate, kFatDate);
  write_le16(entry + DIR_WrtTime, kFatTime);
  write_le16(entry + DIR_WrtDate, kFatDate);
}

FRESULT resolve_path(DIR* cursor, const char* path, NameWork* work) {
  FATFS* volume = cursor->volume;
  // "." and ".." are settled on the text first, into "/a/b" form, so the
  // walk below never follows a directory's own dot entries.
  size_t n = std::strlen(path);
  WorkBuffer<char> normal(n + 2);
  if (!normal.get()) return FR_NOT_ENOUGH_CORE;
  char* out = normal.get();
  size_t out_len = 0;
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
      while (out_len > 0 && out[out_len - 1] != '/') --out_len;
      if (out_len > 0) --out_len;
    } else {
      out[out_len++] = '/';
      std::memcpy(out + out_len, p, len);
      out_len += len;
    }
    p = q;
  }
  out[out_len] = 0;

  cursor->first_cluster = 0;
  cursor->long_name_start = kUnknown;
  work->flags = 0;
  work->entry_name_valid = false;
  if (out_len == 0) {
    FRESULT res = seek_entry(cursor, 0);
    work->flags = kNameIsRoot;
    return res;
  }
  const char* component = out + 1;
  for (;;) {
    const char* end = component;
    while (*end && *end != '/') ++end;
    bool last = *end == 0;
    FRESULT res = parse_name(component, end, work);
    if (res != FR_OK) return res;
    res = find_entry(cursor, work);
    if (res != FR_OK) return (res == FR_NO_FILE && !last) ? FR_NO_PATH : res;
    if (last) return FR_OK;
    const uint8_t* e = current_entry(cursor);
    if (!(e[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
    cursor->first_cluster = entry_first_cluster(volume, e);
    component = end + 1;
  }
}

}  // namespace fatfs::detail
