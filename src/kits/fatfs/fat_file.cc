// File calls: open, read, write, seek, sync and close.
#include "kits/fatfs/fat_internal.h"

namespace fatfs {

using namespace detail;

namespace {

constexpr uint8_t kModeMask = FA_READ | FA_WRITE | FA_CREATE_ALWAYS;

// A structural failure sticks to the file: later calls answer it too.
FRESULT abort_file(FIL* fp, FRESULT res) {
  fp->err = static_cast<uint8_t>(res);
  return res;
}

FRESULT flush_buffer(FIL* fp) {
  if (!(fp->flag & FA_DIRTY)) return FR_OK;
  if (disk_write(0, fp->buf, fp->sect, 1) != RES_OK) return FR_DISK_ERR;
  fp->flag &= static_cast<uint8_t>(~FA_DIRTY);
  return FR_OK;
}

FRESULT read_core(FIL* fp, uint8_t* out, uint32_t btr, uint32_t* br) {
  FATFS* fs = fp->fs;
  *br = 0;
  uint32_t remain = fp->objsize - fp->fptr;
  if (fp->fptr > fp->objsize) remain = 0;
  if (btr > remain) btr = remain;
  while (btr > 0) {
    uint32_t count;
    if (fp->fptr % SS == 0) {
      uint32_t csect = (fp->fptr / SS) & (fs->csize - 1u);
      if (csect == 0) {
        uint32_t clst = fp->fptr == 0 ? fp->sclust : get_fat(fs, fp->clust);
        if (clst == kDiskError) return abort_file(fp, FR_DISK_ERR);
        if (clst < 2 || clst >= fs->n_fatent) return abort_file(fp, FR_INT_ERR);
        fp->clust = clst;
      }
      uint32_t sect = clust2sect(fs, fp->clust);
      if (sect == 0) return abort_file(fp, FR_INT_ERR);
      sect += csect;
      uint32_t cc = btr / SS;
      if (cc > 0) {
        // Whole sectors go straight to the caller.
        if (csect + cc > fs->csize) cc = fs->csize - csect;
        if (disk_read(0, out, sect, cc) != RES_OK) return abort_file(fp, FR_DISK_ERR);
        if ((fp->flag & FA_DIRTY) && fp->sect - sect < cc) std::memcpy(out + (fp->sect - sect) * SS, fp->buf, SS);
        count = cc * SS;
      } else {
        if (fp->sect != sect) {
          if (flush_buffer(fp) != FR_OK) return abort_file(fp, FR_DISK_ERR);
          if (disk_read(0, fp->buf, sect, 1) != RES_OK) return abort_file(fp, FR_DISK_ERR);
          fp->sect = sect;
        }
        count = SS < btr ? SS : btr;
        std::memcpy(out, fp->buf, count);
      }
    } else {
      uint32_t ofs = fp->fptr % SS;
      count = SS - ofs;
      if (count > btr) count = btr;
      std::memcpy(out, fp->buf + ofs, count);
    }
    out += count;
    fp->fptr += count;
    *br += count;
    btr -= count;
  }
  return FR_OK;
}

FRESULT write_core(FIL* fp, const uint8_t* in, uint32_t btw, uint32_t* bw) {
  FATFS* fs = fp->fs;
  *bw = 0;
  if (fp->fptr + btw < fp->fptr) btw = 0xFFFFFFFFu - fp->fptr;  // file sizes are 32-bit
  while (btw > 0) {
    uint32_t count;
    uint32_t ofs = fp->fptr % SS;
    if (ofs == 0) {
      uint32_t csect = (fp->fptr / SS) & (fs->csize - 1u);
      if (csect == 0) {
        uint32_t clst;
        if (fp->fptr == 0) {
          clst = fp->sclust;
          if (clst == 0) clst = create_chain(fs, 0);
        } else {
          clst = create_chain(fs, fp->clust);
        }
        if (clst == 0) break;  // the volume is full: a short count
        if (clst == kChainError) return abort_file(fp, FR_INT_ERR);
        if (clst == kDiskError) return abort_file(fp, FR_DISK_ERR);
        if (clst >= fs->n_fatent) return abort_file(fp, FR_INT_ERR);
        fp->clust = clst;
        if (fp->sclust == 0) fp->sclust = clst;
        fp->flag |= FA_MODIFIED;
      }
      if (flush_buffer(fp) != FR_OK) return abort_file(fp, FR_DISK_ERR);
      uint32_t sect = clust2sect(fs, fp->clust);
      if (sect == 0) return abort_file(fp, FR_INT_ERR);
      sect += csect;
      uint32_t cc = btw / SS;
      if (cc > 0) {
        if (csect + cc > fs->csize) cc = fs->csize - csect;
        if (disk_write(0, in, sect, cc) != RES_OK) return abort_file(fp, FR_DISK_ERR);
        if (fp->sect - sect < cc) std::memcpy(fp->buf, in + (fp->sect - sect) * SS, SS);
        count = cc * SS;
        goto advance;
      }
      if (fp->sect != sect) {
        if (fp->fptr < fp->objsize) {
          if (disk_read(0, fp->buf, sect, 1) != RES_OK) return abort_file(fp, FR_DISK_ERR);
        } else {
          // Bytes past the end are never read; zero keeps images reproducible.
          std::memset(fp->buf, 0, SS);
        }
        fp->sect = sect;
      }
    }
    count = SS - ofs;
    if (count > btw) count = btw;
    std::memcpy(fp->buf + ofs, in, count);
    fp->flag |= FA_DIRTY;
  advance:
    in += count;
    fp->fptr += count;
    *bw += count;
    btw -= count;
    if (fp->fptr > fp->objsize) fp->objsize = fp->fptr;
    fp->flag |= FA_MODIFIED;
  }
  return FR_OK;
}

// Moves the pointer within the file's existing data (ofs <= objsize).
FRESULT seek_within(FIL* fp, uint32_t ofs) {
  FATFS* fs = fp->fs;
  if (ofs == 0) {
    fp->fptr = 0;
    fp->clust = 0;
    return FR_OK;
  }
  uint32_t bcs = fs->csize * SS;
  uint32_t clst;
  uint32_t steps;
  if (fp->fptr > 0 && (ofs - 1) / bcs >= (fp->fptr - 1) / bcs) {
    clst = fp->clust;
    steps = (ofs - 1) / bcs - (fp->fptr - 1) / bcs;
  } else {
    clst = fp->sclust;
    steps = (ofs - 1) / bcs;
  }
  if (clst < 2 || clst >= fs->n_fatent) return abort_file(fp, FR_INT_ERR);
  for (uint32_t i = 0; i < steps; ++i) {
    clst = get_fat(fs, clst);
    if (clst == kDiskError) return abort_file(fp, FR_DISK_ERR);
    if (clst < 2 || clst >= fs->n_fatent) return abort_file(fp, FR_INT_ERR);
  }
  fp->clust = clst;
  fp->fptr = ofs;
  if (ofs % SS != 0) {
    uint32_t sect = clust2sect(fs, clst) + ((ofs / SS) & (fs->csize - 1u));
    if (sect != fp->sect) {
      if (flush_buffer(fp) != FR_OK) return abort_file(fp, FR_DISK_ERR);
      if (disk_read(0, fp->buf, sect, 1) != RES_OK) return abort_file(fp, FR_DISK_ERR);
      fp->sect = sect;
    }
  }
  return FR_OK;
}

FRESULT sync_core(FIL* fp) {
  if (!(fp->flag & FA_MODIFIED)) return FR_OK;
  FATFS* fs = fp->fs;
  if (flush_buffer(fp) != FR_OK) return FR_DISK_ERR;
  FRESULT res = move_window(fs, fp->dir_sect);
  if (res != FR_OK) return res;
  uint8_t* e = fs->win + fp->dir_ofs;
  e[DIR_Attr] |= AM_ARC;
  store_cluster(fs, e, fp->sclust);
  st32(e + DIR_FileSize, fp->objsize);
  st16(e + DIR_WrtTime, kFatTime);
  st16(e + DIR_WrtDate, kFatDate);
  st16(e + DIR_LstAccDate, kFatDate);
  fs->wflag = 1;
  res = sync_fs(fs);
  fp->flag &= static_cast<uint8_t>(~FA_MODIFIED);
  return res;
}

}  // namespace

FRESULT f_open(FIL* fp, const char* path, uint8_t mode) {
  if (fp == nullptr) return FR_INVALID_OBJECT;
  fp->fs = nullptr;
  mode &= kModeMask;
  VolumeLock lock;
  FATFS* fs = nullptr;
  FRESULT res = open_volume(&path, &fs, lock);
  if (res != FR_OK) return res;
  WorkBuffer<NameWork> work;
  if (!work.get()) return FR_NOT_ENOUGH_CORE;
  DIR dj{};
  dj.fs = fs;
  res = follow_path(&dj, path, work.get());
  if (res == FR_OK && (work->ns & NS_ROOT)) res = FR_INVALID_NAME;
  if (mode & FA_CREATE_ALWAYS) {
    if (res == FR_NO_FILE) {
      res = dir_register(&dj, work.get());
    } else if (res == FR_OK) {
      uint8_t attr = dir_entry(&dj)[DIR_Attr];
      if (attr & (AM_RDO | AM_DIR)) res = FR_DENIED;
    }
    if (res == FR_OK) {
      // A new or emptied file: fresh entry fields and no clusters.
      res = move_window(fs, dj.sect);
      if (res == FR_OK) {
        uint8_t* e = dir_entry(&dj);
        uint32_t old = load_cluster(fs, e);
        e[DIR_Attr] = AM_ARC;
        stamp_entry(e);
        store_cluster(fs, e, 0);
        st32(e + DIR_FileSize, 0);
        fs->wflag = 1;
        if (old != 0) res = remove_chain(fs, old, 0);
        if (res == FR_OK) res = sync_fs(fs);
        if (old != 0) fs->last_clst = old - 1;
      }
    }
  } else if (res == FR_OK) {
    uint8_t attr = dir_entry(&dj)[DIR_Attr];
    if (attr & AM_DIR) res = FR_NO_FILE;
    else if ((mode & FA_WRITE) && (attr & AM_RDO)) res = FR_DENIED;
  }
  if (res != FR_OK) return res;

  res = move_window(fs, dj.sect);
  if (res != FR_OK) return res;
  const uint8_t* e = dir_entry(&dj);
  fp->sclust = load_cluster(fs, e);
  fp->objsize = ld32(e + DIR_FileSize);
  fp->dir_sect = dj.sect;
  fp->dir_ofs = (dj.index % kEntriesPerSector) * kEntrySize;
  fp->flag = static_cast<uint8_t>(mode & (FA_READ | FA_WRITE));
  fp->err = 0;
  fp->fptr = 0;
  fp->clust = 0;
  fp->sect = 0;
  fp->id = fs->id;
  fp->fs = fs;
  return FR_OK;
}

FRESULT f_read(FIL* fp, void* buff, unsigned btr, unsigned* br) {
  unsigned dummy;
  if (br == nullptr) br = &dummy;
  *br = 0;
  if (fp == nullptr) return FR_INVALID_OBJECT;
  VolumeLock lock;
  FRESULT res = validate(fp->fs, fp->id, lock);
  if (res != FR_OK) return res;
  if (fp->err != FR_OK) return static_cast<FRESULT>(fp->err);
  if (!(fp->flag & FA_READ)) return FR_DENIED;
  uint32_t n = 0;
  res = read_core(fp, static_cast<uint8_t*>(buff), btr, &n);
  *br = n;
  return res;
}

FRESULT f_write(FIL* fp, const void* buff, unsigned btw, unsigned* bw) {
  unsigned dummy;
  if (bw == nullptr) bw = &dummy;
  *bw = 0;
  if (fp == nullptr) return FR_INVALID_OBJECT;
  VolumeLock lock;
  FRESULT res = validate(fp->fs, fp->id, lock);
  if (res != FR_OK) return res;
  if (fp->err != FR_OK) return static_cast<FRESULT>(fp->err);
  if (!(fp->flag & FA_WRITE)) return FR_DENIED;
  uint32_t n = 0;
  res = write_core(fp, static_cast<const uint8_t*>(buff), btw, &n);
  *bw = n;
  return res;
}

FRESULT f_lseek(FIL* fp, uint32_t ofs) {
  if (fp == nullptr) return FR_INVALID_OBJECT;
  VolumeLock lock;
  FRESULT res = validate(fp->fs, fp->id, lock);
  if (res != FR_OK) return res;
  if (fp->err != FR_OK) return static_cast<FRESULT>(fp->err);
  if (ofs > fp->objsize && !(fp->flag & FA_WRITE)) ofs = fp->objsize;
  uint32_t within = ofs < fp->objsize ? ofs : fp->objsize;
  res = seek_within(fp, within);
  if (res != FR_OK || ofs <= fp->objsize) return res;
  // Growing the file: the gap reads as zeros.
  static const uint8_t kZeros[SS] = {};
  uint32_t gap = ofs - fp->objsize;
  while (gap > 0) {
    uint32_t chunk = gap < SS ? gap : SS;
    uint32_t done = 0;
    res = write_core(fp, kZeros, chunk, &done);
    if (res != FR_OK) return res;
    if (done < chunk) return FR_DENIED;
    gap -= chunk;
  }
  return FR_OK;
}

FRESULT f_close(FIL* fp) {
  if (fp == nullptr) return FR_INVALID_OBJECT;
  VolumeLock lock;
  FRESULT res = validate(fp->fs, fp->id, lock);
  if (res == FR_INVALID_OBJECT) fp->fs = nullptr;
  if (res != FR_OK) return res;
  if (fp->err != FR_OK) {
    // Nothing more can be written back after a structural failure.
    fp->fs = nullptr;
    return static_cast<FRESULT>(fp->err);
  }
  res = sync_core(fp);
  if (res == FR_OK) fp->fs = nullptr;
  return res;
}

}  // namespace fatfs
