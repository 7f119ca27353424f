// Directory and name calls: opendir, readdir, closedir, mkdir, unlink, stat.
#include "kits/fatfs/fat_internal.h"

namespace fatfs {

using namespace detail;

FRESULT f_opendir(DIR* dp, const char* path) {
  if (dp == nullptr) return FR_INVALID_OBJECT;
  dp->fs = nullptr;
  VolumeLock lock;
  FATFS* fs = nullptr;
  FRESULT res = open_volume(&path, &fs, lock);
  if (res != FR_OK) return res;
  WorkBuffer<NameWork> work;
  if (!work.get()) return FR_NOT_ENOUGH_CORE;
  DIR dj{};
  dj.fs = fs;
  res = follow_path(&dj, path, work.get());
  if (res == FR_OK && !(work->ns & NS_ROOT)) {
    const uint8_t* e = dir_entry(&dj);
    if (e[DIR_Attr] & AM_DIR) dj.sclust = load_cluster(fs, e);
    else res = FR_NO_PATH;
  }
  if (res == FR_NO_FILE) res = FR_NO_PATH;
  if (res == FR_OK) res = dir_seek(&dj, 0);
  if (res != FR_OK) return res;
  dj.id = fs->id;
  dj.lfn_index = kUnknown;
  *dp = dj;
  return FR_OK;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
  if (dp == nullptr) return FR_INVALID_OBJECT;
  VolumeLock lock;
  FRESULT res = validate(dp->fs, dp->id, lock);
  if (res != FR_OK) return res;
  if (fno == nullptr) return dir_seek(dp, 0);
  WorkBuffer<NameWork> work;
  if (!work.get()) return FR_NOT_ENOUGH_CORE;
  res = dir_read(dp, work.get());
  if (res == FR_NO_FILE) {
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    return FR_OK;
  }
  if (res != FR_OK) return res;
  get_fileinfo(dp, work.get(), fno);
  res = dir_next(dp, false);
  return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT f_closedir(DIR* dp) {
  if (dp == nullptr) return FR_INVALID_OBJECT;
  VolumeLock lock;
  FRESULT res = validate(dp->fs, dp->id, lock);
  if (res == FR_OK || res == FR_INVALID_OBJECT) dp->fs = nullptr;
  return res;
}

FRESULT f_mkdir(const char* path) {
  VolumeLock lock;
  FATFS* fs = nullptr;
  FRESULT res = open_volume(&path, &fs, lock);
  if (res != FR_OK) return res;
  WorkBuffer<NameWork> work;
  if (!work.get()) return FR_NOT_ENOUGH_CORE;
  DIR dj{};
  dj.fs = fs;
  res = follow_path(&dj, path, work.get());
  if (res == FR_OK) return FR_EXIST;
  if (res != FR_NO_FILE) return res;

  uint32_t dcl = create_chain(fs, 0);
  if (dcl == 0) return FR_DENIED;
  if (dcl == kChainError) return FR_INT_ERR;
  if (dcl == kDiskError) return FR_DISK_ERR;
  res = clear_cluster(fs, dcl);
  if (res == FR_OK) {
    // "." and ".." open the new directory; ".." names the root as cluster 0.
    uint8_t* dot = fs->win;
    std::memset(dot, ' ', 11);
    dot[0] = '.';
    dot[DIR_Attr] = AM_DIR;
    stamp_entry(dot);
    store_cluster(fs, dot, dcl);
    uint8_t* dotdot = fs->win + kEntrySize;
    std::memset(dotdot, ' ', 11);
    dotdot[0] = dotdot[1] = '.';
    dotdot[DIR_Attr] = AM_DIR;
    stamp_entry(dotdot);
    store_cluster(fs, dotdot, is_root_cluster(fs, dj.sclust) ? 0 : dj.sclust);
    fs->wflag = 1;
    res = dir_register(&dj, work.get());
  }
  if (res == FR_OK) res = move_window(fs, dj.sect);
  if (res == FR_OK) {
    uint8_t* e = dir_entry(&dj);
    e[DIR_Attr] = AM_DIR;
    stamp_entry(e);
    store_cluster(fs, e, dcl);
    fs->wflag = 1;
    res = sync_fs(fs);
  } else {
    remove_chain(fs, dcl, 0);
  }
  return res;
}

FRESULT f_unlink(const char* path) {
  VolumeLock lock;
  FATFS* fs = nullptr;
  FRESULT res = open_volume(&path, &fs, lock);
  if (res != FR_OK) return res;
  WorkBuffer<NameWork> work;
  if (!work.get()) return FR_NOT_ENOUGH_CORE;
  DIR dj{};
  dj.fs = fs;
  res = follow_path(&dj, path, work.get());
  if (res != FR_OK) return res;
  if (work->ns & NS_ROOT) return FR_INVALID_NAME;
  const uint8_t* e = dir_entry(&dj);
  uint8_t attr = e[DIR_Attr];
  if (attr & AM_RDO) return FR_DENIED;
  uint32_t dclst = load_cluster(fs, e);
  if (attr & AM_DIR) {
    if (is_root_cluster(fs, dclst)) return FR_INT_ERR;
    DIR sdj{};
    sdj.fs = fs;
    sdj.sclust = dclst;
    res = dir_seek(&sdj, 0);
    if (res == FR_OK) {
      res = dir_read(&sdj, work.get());
      if (res == FR_OK) res = FR_DENIED;  // not empty
      else if (res == FR_NO_FILE) res = FR_OK;
    }
    if (res != FR_OK) return res;
  }
  res = dir_remove(&dj);
  if (res == FR_OK && dclst != 0) res = remove_chain(fs, dclst, 0);
  if (res == FR_OK) res = sync_fs(fs);
  return res;
}

FRESULT f_stat(const char* path, FILINFO* fno) {
  VolumeLock lock;
  FATFS* fs = nullptr;
  FRESULT res = open_volume(&path, &fs, lock);
  if (res != FR_OK) return res;
  WorkBuffer<NameWork> work;
  if (!work.get()) return FR_NOT_ENOUGH_CORE;
  DIR dj{};
  dj.fs = fs;
  res = follow_path(&dj, path, work.get());
  if (res != FR_OK || fno == nullptr) return res;
  if (work->ns & NS_ROOT) {
    *fno = FILINFO{};
    fno->fattrib = AM_DIR;
    return FR_OK;
  }
  get_fileinfo(&dj, work.get(), fno);
  return FR_OK;
}

}  // namespace fatfs
