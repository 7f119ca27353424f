// Shared internals of the FAT engine: on-disk layout constants, byte access,
// the sector window and cluster chains, names, directory cursors and the
// volume lock. Not part of the engine's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kits/fatfs/disk_interface.h"
#include "kits/fatfs/fatfs.h"

namespace fatfs::detail {

inline constexpr uint32_t SS = kSectorSize;
inline constexpr uint32_t kEntrySize = 32;
inline constexpr uint32_t kEntriesPerSector = SS / kEntrySize;
// A directory holds at most 65536 entries (2 MiB); this also bounds every
// walk over a damaged, cyclic directory chain.
inline constexpr uint32_t kMaxDirEntries = 0x10000;

inline constexpr uint8_t FS_FAT12 = 1;
inline constexpr uint8_t FS_FAT16 = 2;
inline constexpr uint8_t FS_FAT32 = 3;
// Cluster-count limits that decide the FAT type.
inline constexpr uint32_t kMaxFat12Clusters = 4084;
inline constexpr uint32_t kMaxFat16Clusters = 65524;
inline constexpr uint32_t kMaxFat32Clusters = 0x0FFFFFF5;

// get_fat/create_chain answers besides cluster numbers.
inline constexpr uint32_t kDiskError = 0xFFFFFFFF;
inline constexpr uint32_t kChainError = 1;
inline constexpr uint32_t kUnknown = 0xFFFFFFFF;

// Directory entry layout.
inline constexpr size_t DIR_Name = 0;
inline constexpr size_t DIR_Attr = 11;
inline constexpr size_t DIR_NTres = 12;
inline constexpr size_t DIR_CrtTime = 14;
inline constexpr size_t DIR_CrtDate = 16;
inline constexpr size_t DIR_LstAccDate = 18;
inline constexpr size_t DIR_FstClusHI = 20;
inline constexpr size_t DIR_WrtTime = 22;
inline constexpr size_t DIR_WrtDate = 24;
inline constexpr size_t DIR_FstClusLO = 26;
inline constexpr size_t DIR_FileSize = 28;
// Long-name entry fields.
inline constexpr size_t LDIR_Ord = 0;
inline constexpr size_t LDIR_Attr = 11;
inline constexpr size_t LDIR_Type = 12;
inline constexpr size_t LDIR_Chksum = 13;
inline constexpr size_t LDIR_FstClusLO = 26;
inline constexpr uint8_t kLastLongEntry = 0x40;
inline constexpr uint8_t kDeletedMark = 0xE5;

inline constexpr uint8_t AM_VOL = 0x08;
inline constexpr uint8_t AM_LFN = 0x0F;
inline constexpr uint8_t AM_MASK = 0x3F;
// Case bits of DIR_NTres: body / extension stored upper case, shown lower.
inline constexpr uint8_t NT_BODY_LOWER = 0x08;
inline constexpr uint8_t NT_EXT_LOWER = 0x10;

// FIL::flag bits beyond the FA_ mode bits.
inline constexpr uint8_t FA_MODIFIED = 0x40;
inline constexpr uint8_t FA_DIRTY = 0x80;

inline uint16_t ld16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ld32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void st16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void st32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- volume lock and working memory ---------------------------------------

// Holds a volume's lock for a scope; held() is false when it was not granted.
class VolumeLock {
 public:
  VolumeLock() = default;
  ~VolumeLock() { release(); }
  VolumeLock(const VolumeLock&) = delete;
  VolumeLock& operator=(const VolumeLock&) = delete;
  bool acquire(FATFS* fs) {
    if (ff_req_grant(fs->sobj) == 0) return false;
    fs_ = fs;
    return true;
  }
  void release() {
    if (fs_) ff_rel_grant(fs_->sobj);
    fs_ = nullptr;
  }

 private:
  FATFS* fs_ = nullptr;
};

// A block from ff_memalloc released by the destructor; none for 0 bytes.
template <typename T>
class WorkBuffer {
 public:
  explicit WorkBuffer(size_t bytes = sizeof(T))
      : p_(bytes == 0 ? nullptr : static_cast<T*>(ff_memalloc(static_cast<unsigned>(bytes)))) {}
  ~WorkBuffer() { if (p_) ff_memfree(p_); }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }

 private:
  T* p_;
};

// ---- sector window and FAT (fat_table.cc) ----------------------------------

FRESULT sync_window(FATFS* fs);
FRESULT move_window(FATFS* fs, uint32_t sector);
// Writes back the window and the FAT32 free-space record, then syncs the disk.
FRESULT sync_fs(FATFS* fs);
// First sector of cluster `clst`, 0 when the cluster is out of range.
uint32_t clust2sect(const FATFS* fs, uint32_t clst);
// Entry value of cluster `clst`: the value, kChainError for a cluster out of
// range, kDiskError when the disk failed.
uint32_t get_fat(FATFS* fs, uint32_t clst);
// Sets the entry of `clst` (masked to the FAT width); 0xFFFFFFFF = end of chain.
FRESULT put_fat(FATFS* fs, uint32_t clst, uint32_t value);
// Frees the chain starting at `clst`; a non-zero `pclst` is first marked as
// the chain's new end.
FRESULT remove_chain(FATFS* fs, uint32_t clst, uint32_t pclst);
// Extends the chain ending at `clst` (0: starts a new chain). Answers the new
// (or already following) cluster, 0 when the volume is full, kChainError or
// kDiskError.
uint32_t create_chain(FATFS* fs, uint32_t clst);
// Zero-fills a cluster; the window ends up holding its first sector.
FRESULT clear_cluster(FATFS* fs, uint32_t clst);
// Counts the free clusters (cached in fs->free_clst).
FRESULT count_free(FATFS* fs, uint32_t* nclst);

// ---- names (fat_names.cc) --------------------------------------------------

// Flags of a converted name.
inline constexpr uint8_t NS_LOSS = 0x01;     // the short name needs a ~N tail
inline constexpr uint8_t NS_LFN = 0x02;      // long-name entries are needed
inline constexpr uint8_t NS_BODY = 0x08;     // body is all lower case
inline constexpr uint8_t NS_EXT = 0x10;      // extension is all lower case
inline constexpr uint8_t NS_ROOT = 0x80;     // the path names the root itself

// The per-call working area, taken from ff_memalloc.
struct NameWork {
  uint16_t lfn[kMaxNameUnits + 1];  // the name looked up or created
  uint16_t rd[kMaxNameUnits + 1];   // a long name assembled from entries
  uint8_t sfn[11];                  // its short form
  uint8_t ns;                       // NS_ flags
  bool rd_valid;                    // rd belongs to the entry just found
};

// Converts one path component (UTF-8, ending at '/', '\\' or NUL) into
// work->lfn and work->sfn/ns. FR_INVALID_NAME for bad UTF-8, forbidden
// characters, over-long or empty names.
FRESULT make_name(const char* begin, const char* end, NameWork* work);
// Checksum of an 11-byte short name, stored in its long-name entries.
uint8_t sfn_checksum(const uint8_t* sfn);
// Case-folded equality of two NUL-terminated UTF-16 names.
bool names_equal(const uint16_t* a, const uint16_t* b);
// Takes the characters of one long-name entry into rd; false when the
// entry's ordinal or characters are out of range.
bool pick_lfn(uint16_t* rd, const uint8_t* entry);
// Writes long-name entry `ord` (1-based, of `count`) for `lfn`.
void put_lfn(const uint16_t* lfn, uint8_t* entry, uint8_t ord, uint8_t count, uint8_t sum);
// Number of UTF-16 units of a NUL-terminated name.
uint32_t name_length(const uint16_t* name);
// UTF-8 form of a UTF-16 name into out[cap]; false when it does not fit or
// holds an unpaired surrogate.
bool utf16_to_utf8(const uint16_t* name, char* out, size_t cap);
// Display form of a short name: "NAME.EXT", lower-cased per the entry's case
// bits when `apply_case`; bytes above 0x7F decoded from code page 437
// (as '?' when `ascii_only`).
void sfn_to_text(const uint8_t* entry, bool apply_case, bool ascii_only, char* out, size_t cap);
// Short name `basis` with the numeric tail ~n into out[11].
void make_numbered_sfn(const uint8_t* basis, uint32_t n, uint8_t* out);

// ---- directories (fat_directory.cc) -----------------------------------------

// Positions a cursor on entry `index`.
FRESULT dir_seek(DIR* dp, uint32_t index);
// Moves to the next entry; FR_NO_FILE at the end (sect becomes 0). With
// `stretch` the directory grows by a zeroed cluster instead (FR_DENIED when
// it cannot).
FRESULT dir_next(DIR* dp, bool stretch);
// The cursor's entry in the window (move_window must have succeeded).
inline uint8_t* dir_entry(DIR* dp) { return dp->fs->win + (dp->index % kEntriesPerSector) * kEntrySize; }
// Positions dp on the entry named in work (FR_NO_FILE when absent).
FRESULT dir_find(DIR* dp, NameWork* work);
// Advances dp to the next live entry at or after it, skipping dot entries
// and volume labels; FR_NO_FILE at the end. Sets work->rd/rd_valid.
FRESULT dir_read(DIR* dp, NameWork* work);
// Creates the entries for the name in work in directory dp; dp is left on
// the short-name entry, which is zero apart from its name.
FRESULT dir_register(DIR* dp, NameWork* work);
// Marks the found object's entries (long and short) deleted.
FRESULT dir_remove(DIR* dp);
// Describes the entry dp is on.
void get_fileinfo(DIR* dp, const NameWork* work, FILINFO* fno);
// First cluster recorded in an entry.
uint32_t load_cluster(const FATFS* fs, const uint8_t* entry);
void store_cluster(const FATFS* fs, uint8_t* entry, uint32_t clst);
// Stamps an entry's creation, access and write times.
void stamp_entry(uint8_t* entry);
// Follows `path` from the root. On FR_OK dp is on the object's entry (or
// work->ns has NS_ROOT); on FR_NO_FILE dp is an open cursor on the parent
// and work holds the missing last name.
FRESULT follow_path(DIR* dp, const char* path, NameWork* work);
// Whether a directory's first cluster `sclust` means the root.
bool is_root_cluster(const FATFS* fs, uint32_t sclust);

// ---- volumes (fat_volume.cc) -------------------------------------------------

// The registered volume (after an optional "0:" prefix, which is removed from
// *path): FR_INVALID_DRIVE, FR_NOT_ENABLED.
FRESULT select_volume(const char** path, FATFS** fs);
// Mounts fs when it is not mounted (the lock must be held).
FRESULT mount_volume(FATFS* fs);
// Selects, locks and mounts the volume of `path`.
FRESULT open_volume(const char** path, FATFS** fs, VolumeLock& lock);
// Checks an object's volume and takes its lock.
FRESULT validate(FATFS* fs, uint16_t id, VolumeLock& lock);
// The registered volume, or null.
FATFS* registered_volume();

}  // namespace fatfs::detail
