// File calls: open, read, write, seek and close.
#include "kits/fatfs/fat_internal.h"

namespace fatfs {

using namespace detail;

namespace {

constexpr uint8_t kModeMask = FA_READ | FA_WRITE | FA_CREATE_ALWAYS;

// A structural failure sticks to the file: later calls answer it too.
FRESULT fail_file(FIL* file, FRESULT res) {
  file->error = static_cast<uint8_t>(res);
  return res;
}

FRESULT flush_file_buffer(FIL* file) {
  if (!(file->flags & kBufferDirty)) return FR_OK;
  if (disk_write(0, file->buffer, file->buffered_sector, 1) != RES_OK) return FR_DISK_ERR;
  file->flags &= static_cast<uint8_t>(~kBufferDirty);
  return FR_OK;
}

FRESULT read_bytes(FIL* file, uint8_t* out, uint32_t count, uint32_t* done) {
  FATFS* volume = file->volume;
  *done = 0;
  uint32_t remain = file->size - file->position;
  if (file->position > file->size) remain = 0;
  if (count > remain) count = remain;
  while (count > 0) {
    uint32_t step;
    if (file->position % kSectorSize == 0) {
      uint32_t sector_in_cluster = (file->position / kSectorSize) & (volume->csize - 1u);
      if (sector_in_cluster == 0) {
        // Crossing into the next cluster.
        uint32_t cluster =
            file->position == 0 ? file->first_cluster : read_fat_entry(volume, file->cluster);
        if (cluster == kDiskError) return fail_file(file, FR_DISK_ERR);
        if (cluster < 2 || cluster >= volume->n_fatent) return fail_file(file, FR_INT_ERR);
        file->cluster = cluster;
      }
      uint32_t sector = cluster_to_sector(volume, file->cluster);
      if (sector == 0) return fail_file(file, FR_INT_ERR);
      sector += sector_in_cluster;
      uint32_t whole = count / kSectorSize;
      if (whole > 0) {
        // Whole sectors go straight to the caller, up to the cluster's end;
        // a buffered sector among them may be newer than the disk.
        if (sector_in_cluster + whole > volume->csize) whole = volume->csize - sector_in_cluster;
        if (disk_read(0, out, sector, whole) != RES_OK) return fail_file(file, FR_DISK_ERR);
        if ((file->flags & kBufferDirty) && file->buffered_sector - sector < whole) {
          std::memcpy(out + (file->buffered_sector - sector) * kSectorSize, file->buffer, kSectorSize);
        }
        step = whole * kSectorSize;
      } else {
        if (file->buffered_sector != sector) {
          if (flush_file_buffer(file) != FR_OK) return fail_file(file, FR_DISK_ERR);
          if (disk_read(0, file->buffer, sector, 1) != RES_OK) return fail_file(file, FR_DISK_ERR);
          file->buffered_sector = sector;
        }
        step = kSectorSize < count ? kSectorSize : count;
        std::memcpy(out, file->buffer, step);
      }
    } else {
      // Inside a sector, the buffer already holds it.
      uint32_t offset = file->position % kSectorSize;
      step = kSectorSize - offset;
      if (step > count) step = count;
      std::memcpy(out, file->buffer + offset, step);
    }
    out += step;
    file->position += step;
    *done += step;
    count -= step;
  }
  return FR_OK;
}

FRESULT write_bytes(FIL* file, const uint8_t* in, uint32_t count, uint32_t* done) {
  FATFS* volume = file->volume;
  *done = 0;
  // File sizes are 32-bit: a write that would pass 4 GiB is cut short.
  if (file->position + count < file->position) count = 0xFFFFFFFFu - file->position;
  while (count > 0) {
    uint32_t step;
    uint32_t offset = file->position % kSectorSize;
    if (offset == 0) {
      uint32_t sector_in_cluster = (file->position / kSectorSize) & (volume->csize - 1u);
      if (sector_in_cluster == 0) {
        // Crossing into the next cluster, which may have to be allocated.
        uint32_t cluster;
        if (file->position == 0) {
          cluster = file->first_cluster;
          if (cluster == 0) cluster = append_cluster(volume, 0);
        } else {
          cluster = append_cluster(volume, file->cluster);
        }
        if (cluster == 0) break;  // the volume is full: a short count
        if (cluster == kChainError) return fail_file(file, FR_INT_ERR);
        if (cluster == kDiskError) return fail_file(file, FR_DISK_ERR);
        if (cluster >= volume->n_fatent) return fail_file(file, FR_INT_ERR);
        file->cluster = cluster;
        if (file->first_cluster == 0) file->first_cluster = cluster;
        file->flags |= kFileChanged;
      }
      if (flush_file_buffer(file) != FR_OK) return fail_file(file, FR_DISK_ERR);
      uint32_t sector = cluster_to_sector(volume, file->cluster);
      if (sector == 0) return fail_file(file, FR_INT_ERR);
      sector += sector_in_cluster;
      uint32_t whole = count / kSectorSize;
      if (whole > 0) {
        // Whole sectors go straight to the disk; a buffered copy of one of
        // them is refreshed so that it does not go stale.
        if (sector_in_cluster + whole > volume->csize) whole = volume->csize - sector_in_cluster;
        if (disk_write(0, in, sector, whole) != RES_OK) return fail_file(file, FR_DISK_ERR);
        if (file->buffered_sector - sector < whole) {
          std::memcpy(file->buffer, in + (file->buffered_sector - sector) * kSectorSize, kSectorSize);
        }
        step = whole * kSectorSize;
        goto advance;
      }
      if (file->buffered_sector != sector) {
        if (file->position < file->size) {
          if (disk_read(0, file->buffer, sector, 1) != RES_OK) return fail_file(file, FR_DISK_ERR);
        } else {
          // Bytes past the end are never read; zero keeps images reproducible.
          std::memset(file->buffer, 0, kSectorSize);
        }
        file->buffered_sector = sector;
      }
    }
    step = kSectorSize - offset;
    if (step > count) step = count;
    std::memcpy(file->buffer + offset, in, step);
    file->flags |= kBufferDirty;
  advance:
    in += step;
    file->position += step;
    *done += step;
    count -= step;
    if (file->position > file->size) file->size = file->position;
    file->flags |= kFileChanged;
  }
  return FR_OK;
}

// Moves the pointer within the file's existing data (offset <= size).
FRESULT seek_in_data(FIL* file, uint32_t offset) {
  FATFS* volume = file->volume;
  if (offset == 0) {
    file->position = 0;
    file->cluster = 0;
    return FR_OK;
  }
  // Walk forward from the current cluster when the target is not behind it,
  // else from the start of the chain.
  uint32_t cluster_bytes = volume->csize * kSectorSize;
  uint32_t cluster;
  uint32_t steps;
  if (file->position > 0 && (offset - 1) / cluster_bytes >= (file->position - 1) / cluster_bytes) {
    cluster = file->cluster;
    steps = (offset - 1) / cluster_bytes - (file->position - 1) / cluster_bytes;
  } else {
    cluster = file->first_cluster;
    steps = (offset - 1) / cluster_bytes;
  }
  if (cluster < 2 || cluster >= volume->n_fatent) return fail_file(file, FR_INT_ERR);
  for (uint32_t i = 0; i < steps; ++i) {
    cluster = read_fat_entry(volume, cluster);
    if (cluster == kDiskError) return fail_file(file, FR_DISK_ERR);
    if (cluster < 2 || cluster >= volume->n_fatent) return fail_file(file, FR_INT_ERR);
  }
  file->cluster = cluster;
  file->position = offset;
  if (offset % kSectorSize != 0) {
    // Reads and writes inside a sector expect it in the buffer.
    uint32_t sector_in_cluster = (offset / kSectorSize) & (volume->csize - 1u);
    uint32_t sector = cluster_to_sector(volume, cluster) + sector_in_cluster;
    if (sector != file->buffered_sector) {
      if (flush_file_buffer(file) != FR_OK) return fail_file(file, FR_DISK_ERR);
      if (disk_read(0, file->buffer, sector, 1) != RES_OK) return fail_file(file, FR_DISK_ERR);
      file->buffered_sector = sector;
    }
  }
  return FR_OK;
}

// Writes back the file's buffer and its directory entry, then the volume.
FRESULT write_back(FIL* file) {
  if (!(file->flags & kFileChanged)) return FR_OK;
  FATFS* volume = file->volume;
  if (flush_file_buffer(file) != FR_OK) return FR_DISK_ERR;
  FRESULT res = load_sector(volume, file->entry_sector);
  if (res != FR_OK) return res;
  uint8_t* e = volume->sector_buffer + file->entry_offset;
  e[DIR_Attr] |= kAttrArchive;
  set_entry_first_cluster(volume, e, file->first_cluster);
  write_le32(e + DIR_FileSize, file->size);
  write_le16(e + DIR_WrtTime, kFatTime);
  write_le16(e + DIR_WrtDate, kFatDate);
  write_le16(e + DIR_LstAccDate, kFatDate);
  volume->buffer_dirty = 1;
  res = flush_volume(volume);
  file->flags &= static_cast<uint8_t>(~kFileChanged);
  return res;
}

}  // namespace

FRESULT f_open(FIL* file, const char* path, uint8_t mode) {
  if (file == nullptr) return FR_INVALID_OBJECT;
  file->volume = nullptr;
  mode &= kModeMask;
  PathLookup lookup;
  FRESULT res = lookup.resolve(path);
  FATFS* volume = lookup.volume;
  DIR& cursor = lookup.cursor;
  if (res == FR_OK && (lookup.work->flags & kNameIsRoot)) res = FR_INVALID_NAME;
  if (mode & FA_CREATE_ALWAYS) {
    if (res == FR_NO_FILE) {
      res = add_directory_entry(&cursor, lookup.work);
    } else if (res == FR_OK) {
      uint8_t attr = current_entry(&cursor)[DIR_Attr];
      if (attr & (kAttrReadOnly | AM_DIR)) res = FR_DENIED;
    }
    if (res == FR_OK) {
      // A new or emptied file: fresh entry fields and no clusters.
      res = load_sector(volume, cursor.sector);
      if (res == FR_OK) {
        uint8_t* e = current_entry(&cursor);
        uint32_t old_data = entry_first_cluster(volume, e);
        e[DIR_Attr] = kAttrArchive;
        stamp_entry(e);
        set_entry_first_cluster(volume, e, 0);
        write_le32(e + DIR_FileSize, 0);
        volume->buffer_dirty = 1;
        if (old_data != 0) res = free_chain(volume, old_data, 0);
        if (res == FR_OK) res = flush_volume(volume);
        // Rewriting the file then reuses the clusters it just gave up.
        if (old_data != 0) volume->last_allocated = old_data - 1;
      }
    }
  } else if (res == FR_OK) {
    uint8_t attr = current_entry(&cursor)[DIR_Attr];
    if (attr & AM_DIR) res = FR_NO_FILE;
    else if ((mode & FA_WRITE) && (attr & kAttrReadOnly)) res = FR_DENIED;
  }
  if (res != FR_OK) return res;

  res = load_sector(volume, cursor.sector);
  if (res != FR_OK) return res;
  const uint8_t* e = current_entry(&cursor);
  const uint32_t first_cluster = entry_first_cluster(volume, e);
  const uint32_t size = read_le32(e + DIR_FileSize);
  // A looping chain would serve its clusters over and over up to the stated
  // size. The file still opens, so that it can be emptied or removed, but
  // every access to its data fails.
  FRESULT chain = first_cluster == 0 ? FR_OK : check_chain_ends(volume, first_cluster);
  if (chain == FR_DISK_ERR) return chain;
  file->first_cluster = first_cluster;
  file->size = size;
  file->entry_sector = cursor.sector;
  file->entry_offset = (cursor.entry_index % kEntriesPerSector) * kEntrySize;
  file->flags = static_cast<uint8_t>(mode & (FA_READ | FA_WRITE));
  file->error = static_cast<uint8_t>(chain);
  file->position = 0;
  file->cluster = 0;
  file->buffered_sector = 0;
  file->mount_id = volume->mount_id;
  file->volume = volume;
  return FR_OK;
}

FRESULT f_read(FIL* file, void* data, unsigned count, unsigned* done) {
  unsigned ignored;
  if (done == nullptr) done = &ignored;
  *done = 0;
  if (file == nullptr) return FR_INVALID_OBJECT;
  VolumeLock lock;
  FRESULT res = check_object(file->volume, file->mount_id, lock);
  if (res != FR_OK) return res;
  if (file->error != FR_OK) return static_cast<FRESULT>(file->error);
  if (!(file->flags & FA_READ)) return FR_DENIED;
  uint32_t n = 0;
  res = read_bytes(file, static_cast<uint8_t*>(data), count, &n);
  *done = n;
  return res;
}

FRESULT f_write(FIL* file, const void* data, unsigned count, unsigned* done) {
  unsigned ignored;
  if (done == nullptr) done = &ignored;
  *done = 0;
  if (file == nullptr) return FR_INVALID_OBJECT;
  VolumeLock lock;
  FRESULT res = check_object(file->volume, file->mount_id, lock);
  if (res != FR_OK) return res;
  if (file->error != FR_OK) return static_cast<FRESULT>(file->error);
  if (!(file->flags & FA_WRITE)) return FR_DENIED;
  uint32_t n = 0;
  res = write_bytes(file, static_cast<const uint8_t*>(data), count, &n);
  *done = n;
  return res;
}

FRESULT f_lseek(FIL* file, uint32_t offset) {
  if (file == nullptr) return FR_INVALID_OBJECT;
  VolumeLock lock;
  FRESULT res = check_object(file->volume, file->mount_id, lock);
  if (res != FR_OK) return res;
  if (file->error != FR_OK) return static_cast<FRESULT>(file->error);
  if (offset > file->size && !(file->flags & FA_WRITE)) offset = file->size;
  uint32_t within = offset < file->size ? offset : file->size;
  res = seek_in_data(file, within);
  if (res != FR_OK || offset <= file->size) return res;
  // Growing the file: the gap reads as zeros.
  static const uint8_t kZeros[kSectorSize] = {};
  uint32_t gap = offset - file->size;
  while (gap > 0) {
    uint32_t chunk = gap < kSectorSize ? gap : kSectorSize;
    uint32_t written = 0;
    res = write_bytes(file, kZeros, chunk, &written);
    if (res != FR_OK) return res;
    if (written < chunk) return FR_DENIED;
    gap -= chunk;
  }
  return FR_OK;
}

FRESULT f_close(FIL* file) {
  if (file == nullptr) return FR_INVALID_OBJECT;
  VolumeLock lock;
  FRESULT res = check_object(file->volume, file->mount_id, lock);
  if (res == FR_INVALID_OBJECT) file->volume = nullptr;
  if (res != FR_OK) return res;
  if (file->error != FR_OK) {
    // Nothing more can be written back after a structural failure.
    file->volume = nullptr;
    return static_cast<FRESULT>(file->error);
  }
  res = write_back(file);
  if (res == FR_OK) file->volume = nullptr;
  return res;
}

}  // namespace fatfs
