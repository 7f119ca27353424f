// Directory and name calls: opendir, readdir, closedir, mkdir, unlink, stat.
#include "kits/fatfs/fat_internal.h"

namespace fatfs {

using namespace detail;

// Resolves the path, then turns the lookup's cursor from the entry found in the parent into one on
// the directory's own contents. The caller's handle receives that cursor only once every step has
// succeeded.
FRESULT f_opendir(DIR* dir, const char* path) {
  if (dir == nullptr) return FR_INVALID_OBJECT;
  // Cleared first, so a failed open leaves no volume in the handle from earlier use.
  dir->volume = nullptr;
  PathLookup lookup;
  FRESULT res = lookup.resolve(path);
  FATFS* volume = lookup.volume;
  DIR& cursor = lookup.cursor;
  // The root has no entry of its own to read, so its cursor keeps the cluster that the lookup gave
  // it.
  if (res == FR_OK && !(lookup.work->flags & kNameIsRoot)) {
    const uint8_t* e = current_entry(&cursor);
    if (e[DIR_Attr] & AM_DIR) cursor.first_cluster = entry_first_cluster(volume, e);
    else res = FR_NO_PATH;
  }
  if (res == FR_NO_FILE) res = FR_NO_PATH;
  if (res == FR_OK) res = seek_entry(&cursor, 0);
  if (res != FR_OK) return res;
  // Later calls pass this to check_object along with the volume, tying the handle to the current
  // mount.
  cursor.mount_id = volume->mount_id;
  cursor.long_name_start = kUnknown;
  *dir = cursor;
  return FR_OK;
}

// Returns one object per call. The end of the directory is FR_OK with an empty name, and a null
// info rewinds to the start.
FRESULT f_readdir(DIR* dir, FILINFO* info) {
  if (dir == nullptr) return FR_INVALID_OBJECT;
  VolumeLock lock;
  FRESULT res = check_object(dir->volume, dir->mount_id, lock);
  if (res != FR_OK) return res;
  if (info == nullptr) return seek_entry(dir, 0);
  WorkBuffer<NameWork> work;
  if (!work.get()) return FR_NOT_ENOUGH_CORE;
  res = find_next_object(dir, work.get());
  if (res == FR_NO_FILE) {
    info->fname[0] = 0;
    info->altname[0] = 0;
    return FR_OK;
  }
  if (res != FR_OK) return res;
  describe_entry(dir, work.get(), info);
  // Steps past the entry just described. Running out here is not an error for this call, which
  // already has a result; the next one reports the end.
  res = next_entry(dir, false);
  return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT f_closedir(DIR* dir) {
  if (dir == nullptr) return FR_INVALID_OBJECT;
  VolumeLock lock;
  FRESULT res = check_object(dir->volume, dir->mount_id, lock);
  // A handle that is no longer valid is cleared too; other errors leave it unchanged.
  if (res == FR_OK || res == FR_INVALID_OBJECT) dir->volume = nullptr;
  return res;
}

FRESULT f_mkdir(const char* path) {
  PathLookup lookup;
  FRESULT res = lookup.resolve(path);
  if (res == FR_OK) return FR_EXIST;
  // Only a missing last name lets creation go on; FR_OK means the name is taken.
  if (res != FR_NO_FILE) return res;
  FATFS* volume = lookup.volume;
  DIR& parent = lookup.cursor;

  // The new directory's cluster is taken first, so a full volume fails
  // before any entry is written.
  uint32_t cluster = append_cluster(volume, 0);
  if (cluster == 0) return FR_DENIED;
  if (cluster == kChainError) return FR_INT_ERR;
  if (cluster == kDiskError) return FR_DISK_ERR;
  res = zero_cluster(volume, cluster);
  if (res == FR_OK) {
    // "." and ".." open the new directory; ".." names the root as cluster 0.
    uint8_t* dot = volume->sector_buffer;
    std::memset(dot, ' ', 11);
    dot[0] = '.';
    dot[DIR_Attr] = AM_DIR;
    stamp_entry(dot);
    set_entry_first_cluster(volume, dot, cluster);
    uint8_t* dotdot = volume->sector_buffer + kEntrySize;
    std::memset(dotdot, ' ', 11);
    dotdot[0] = dotdot[1] = '.';
    dotdot[DIR_Attr] = AM_DIR;
    stamp_entry(dotdot);
    // With a FAT32 root at cluster 2, a directory made in the root stores 0, while one made under
    // cluster 9 stores 9.
    uint32_t parent_cluster = is_root_cluster(volume, parent.first_cluster) ? 0 : parent.first_cluster;
    set_entry_first_cluster(volume, dotdot, parent_cluster);
    // Must be marked before add_directory_entry, which needs the parent's sectors.
    volume->buffer_dirty = 1;
    res = add_directory_entry(&parent, lookup.work);
  }
  if (res == FR_OK) res = load_sector(volume, parent.sector);
  if (res == FR_OK) {
    uint8_t* e = current_entry(&parent);
    e[DIR_Attr] = AM_DIR;
    stamp_entry(e);
    set_entry_first_cluster(volume, e, cluster);
    volume->buffer_dirty = 1;
    res = flush_volume(volume);
  } else {
    // Gives the new cluster back; res keeps the earlier error.
    free_chain(volume, cluster, 0);
  }
  return res;
}

FRESULT f_unlink(const char* path) {
  PathLookup lookup;
  FRESULT res = lookup.resolve(path);
  if (res != FR_OK) return res;
  if (lookup.work->flags & kNameIsRoot) return FR_INVALID_NAME;
  FATFS* volume = lookup.volume;
  DIR& cursor = lookup.cursor;
  const uint8_t* e = current_entry(&cursor);
  uint8_t attr = e[DIR_Attr];
  if (attr & kAttrReadOnly) return FR_DENIED;
  // Read now, because scanning a directory below can replace the sector that e points into.
  uint32_t data = entry_first_cluster(volume, e);
  if (attr & AM_DIR) {
    // A directory entry pointing at the root would free the root itself.
    if (is_root_cluster(volume, data)) return FR_INT_ERR;
    DIR contents{};
    contents.volume = volume;
    contents.first_cluster = data;
    res = seek_entry(&contents, 0);
    if (res == FR_OK) {
      // The scan reuses the lookup's name work area, so the root flag had to be tested earlier.
      res = find_next_object(&contents, lookup.work);
      if (res == FR_OK) res = FR_DENIED;  // not empty
      else if (res == FR_NO_FILE) res = FR_OK;
    }
    if (res != FR_OK) return res;
  }
  res = remove_directory_entry(&cursor);
  // The entry goes before its clusters are freed. An empty file has first cluster 0 and no chain
  // to free.
  if (res == FR_OK && data != 0) res = free_chain(volume, data, 0);
  if (res == FR_OK) res = flush_volume(volume);
  return res;
}

FRESULT f_stat(const char* path, FILINFO* info) {
  PathLookup lookup;
  FRESULT res = lookup.resolve(path);
  // With a null info, the call only tests whether the path exists.
  if (res != FR_OK || info == nullptr) return res;
  if (lookup.work->flags & kNameIsRoot) {
    *info = FILINFO{};
    info->fattrib = AM_DIR;
    return FR_OK;
  }
  describe_entry(&lookup.cursor, lookup.work, info);
  return FR_OK;
}

}  // namespace fatfs
