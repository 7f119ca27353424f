// What the engine's files share and callers never see: on-disk layout
// constants, little-endian access, the volume's sector buffer and cluster
// chains, name conversion, directory cursors and volume access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "kits/fatfs/disk_interface.h"
#include "kits/fatfs/fatfs.h"

namespace fatfs::detail {

inline constexpr uint32_t kEntrySize = 32;
inline constexpr uint32_t kEntriesPerSector = kSectorSize / kEntrySize;
// A directory holds at most 65536 entries (2 MiB); this also bounds every
// walk over a damaged, cyclic directory chain.
inline constexpr uint32_t kMaxDirEntries = 0x10000;

// Values of FATFS::fat_type.
inline constexpr uint8_t kFat12 = 1;
inline constexpr uint8_t kFat16 = 2;
inline constexpr uint8_t kFat32 = 3;
// Cluster-count limits that decide the FAT type.
inline constexpr uint32_t kMaxFat12Clusters = 4084;
inline constexpr uint32_t kMaxFat16Clusters = 65524;
inline constexpr uint32_t kMaxFat32Clusters = 0x0FFFFFF5;

// Answers of read_fat_entry and append_cluster that are not cluster numbers.
// Both lie above the widest entry (28 bits), so no value read from a FAT,
// however damaged, can be taken for them.
inline constexpr uint32_t kDiskError = 0xFFFFFFFF;
inline constexpr uint32_t kChainError = 0xFFFFFFFE;
// "Not known" / "none" for sector numbers, counts and entry indices.
inline constexpr uint32_t kUnknown = 0xFFFFFFFF;

// Field offsets of a short (8.3) directory entry.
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
// Field offsets of a long-name entry.
inline constexpr size_t LDIR_Ord = 0;
inline constexpr size_t LDIR_Attr = 11;
inline constexpr size_t LDIR_Type = 12;
inline constexpr size_t LDIR_Chksum = 13;
inline constexpr size_t LDIR_FstClusLO = 26;
inline constexpr uint8_t kLastLongEntry = 0x40;
inline constexpr uint8_t kDeletedMark = 0xE5;

// Attribute values beyond the public ones.
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
inline constexpr uint8_t kAttrLongName = 0x0F;  // the combination that marks a long-name entry
inline constexpr uint8_t kAttrMask = 0x3F;
// Case bits of DIR_NTres: the body / extension is stored upper case and
// shown lower case.
inline constexpr uint8_t kCaseBodyLower = 0x08;
inline constexpr uint8_t kCaseExtLower = 0x10;

// State bits of FIL::flags, above the FA_READ / FA_WRITE mode bits.
inline constexpr uint8_t kFileChanged = 0x40;  // the directory entry must be rewritten
inline constexpr uint8_t kBufferDirty = 0x80;  // FIL::buffer differs from the disk

inline uint16_t read_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t read_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void write_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void write_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- volume lock and working memory ---------------------------------------

// Holds a volume's lock for a scope; acquire() is false when it was not
// granted in time.
class VolumeLock {
 public:
  VolumeLock() = default;
  ~VolumeLock() { release(); }
  VolumeLock(const VolumeLock&) = delete;
  VolumeLock& operator=(const VolumeLock&) = delete;
  bool acquire(FATFS* volume) {
    if (ff_req_grant(volume->lock) == 0) return false;
    volume_ = volume;
    return true;
  }
  void release() {
    if (volume_) ff_rel_grant(volume_->lock);
    volume_ = nullptr;
  }

 private:
  FATFS* volume_ = nullptr;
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

// ---- sector buffer and FAT (fat_table.cc) ----------------------------------

// Writes the volume's sector buffer back when it holds changes (a FAT sector
// to both copies).
FRESULT flush_sector_buffer(FATFS* volume);
// Makes the sector buffer hold `sector`, writing back the previous one first.
FRESULT load_sector(FATFS* volume, uint32_t sector);
// Writes back the sector buffer and the FAT32 free-space record, then syncs
// the disk.
FRESULT flush_volume(FATFS* volume);
// First sector of `cluster`, 0 when the cluster is out of range.
uint32_t cluster_to_sector(const FATFS* volume, uint32_t cluster);
// FAT entry of `cluster`: its value, kChainError for a cluster out of range,
// kDiskError when the disk failed.
uint32_t read_fat_entry(FATFS* volume, uint32_t cluster);
// Sets the FAT entry of `cluster` (masked to the FAT width); 0xFFFFFFFF marks
// the end of a chain.
FRESULT write_fat_entry(FATFS* volume, uint32_t cluster, uint32_t value);
// Walks the chain from `first` to its end: FR_INT_ERR when it has more
// links than the volume has clusters (it comes back on itself),
// FR_DISK_ERR when the disk fails. A chain cut short by a free or reserved
// value passes; the access that reaches the cut fails there.
FRESULT check_chain_ends(FATFS* volume, uint32_t first);
// Frees the chain starting at `first`; a non-zero `new_end` is first marked
// as the end of the chain that keeps it.
FRESULT free_chain(FATFS* volume, uint32_t first, uint32_t new_end);
// Adds a free cluster after `last` (0: allocates the first cluster of a new
// chain). Answers that cluster, the one already following `last`, 0 when the
// volume is full, kChainError or kDiskError.
uint32_t append_cluster(FATFS* volume, uint32_t last);
// Zero-fills `cluster`; the sector buffer ends up holding its first sector.
FRESULT zero_cluster(FATFS* volume, uint32_t cluster);
// Free clusters of the volume (counted once, then kept in free_clusters).
FRESULT count_free_clusters(FATFS* volume, uint32_t* count);

// ---- names (fat_names.cc) --------------------------------------------------

// NameWork::flags.
inline constexpr uint8_t kNameLossy = 0x01;      // the short name needs a ~N tail
inline constexpr uint8_t kNameNeedsLong = 0x02;  // long-name entries are needed
inline constexpr uint8_t kNameBodyLower = 0x08;  // body is all lower case
inline constexpr uint8_t kNameExtLower = 0x10;   // extension is all lower case
inline constexpr uint8_t kNameIsRoot = 0x80;     // the path names the root itself

// Scratch space for one call's name handling, taken from ff_memalloc
// because it is too large for the stack of every caller.
struct NameWork {
  uint16_t name[kMaxNameUnits + 1];        // the name looked up or created
  uint16_t entry_name[kMaxNameUnits + 1];  // a long name assembled from entries
  uint8_t short_name[11];                  // short form of `name`
  uint8_t flags;                           // kName* bits
  bool entry_name_valid;                   // entry_name belongs to the entry just found
};

// Converts one path component (UTF-8, [begin, end)) into work->name and
// work->short_name/flags. FR_INVALID_NAME for bad UTF-8, forbidden
// characters, over-long or empty names.
FRESULT parse_name(const char* begin, const char* end, NameWork* work);
// Checksum of an 11-byte short name, stored in its long-name entries.
uint8_t short_name_checksum(const uint8_t* short_name);
// Case-blind equality of a short name as stored in an entry and one made by
// parse_name (11 bytes each), under the same rule as names_equal.
bool short_names_equal(const uint8_t* stored, const uint8_t* wanted);
// Case-folded equality of two NUL-terminated UTF-16 names.
bool names_equal(const uint16_t* a, const uint16_t* b);
// Copies the characters of one long-name entry into their place in `name`;
// false when the entry's ordinal or characters are out of range.
bool read_long_name_part(uint16_t* name, const uint8_t* entry);
// Fills `entry` as long-name entry `ord` (1-based, of `count`) of `name`.
void write_long_name_part(const uint16_t* name, uint8_t* entry, uint8_t ord, uint8_t count,
                          uint8_t checksum);
// Number of UTF-16 units of a NUL-terminated name.
uint32_t name_length(const uint16_t* name);
// UTF-8 form of a UTF-16 name into out[cap]; false when it does not fit or
// holds an unpaired surrogate.
bool utf16_to_utf8(const uint16_t* name, char* out, size_t cap);
// Display form of an entry's short name: "NAME.EXT", lower-cased per the
// entry's case bits when `apply_case` (code-page letters too); bytes above
// 0x7F decoded from code page 437 (as '?' when `ascii_only`).
void short_name_text(const uint8_t* entry, bool apply_case, bool ascii_only, char* out, size_t cap);
// Short name `basis` with the numeric tail ~n, into out[11].
void numbered_short_name(const uint8_t* basis, uint32_t n, uint8_t* out);

// ---- directories (fat_directory.cc) -----------------------------------------

// Positions a cursor on entry `index`.
FRESULT seek_entry(DIR* cursor, uint32_t index);
// Moves to the next entry; FR_NO_FILE at the end (sector becomes 0). With
// `grow` the directory is extended by a zeroed cluster instead (FR_DENIED
// when it cannot be).
FRESULT next_entry(DIR* cursor, bool grow);
// The cursor's entry in the sector buffer (load_sector of cursor->sector
// must have succeeded).
inline uint8_t* current_entry(DIR* cursor) {
  return cursor->volume->sector_buffer + (cursor->entry_index % kEntriesPerSector) * kEntrySize;
}
// Positions the cursor on the entry named in work (FR_NO_FILE when absent).
FRESULT find_entry(DIR* cursor, NameWork* work);
// Advances the cursor to the next live entry at or after it, skipping dot
// entries and volume labels; FR_NO_FILE at the end. Sets
// work->entry_name/entry_name_valid.
FRESULT find_next_object(DIR* cursor, NameWork* work);
// Creates the entries for the name in work in the cursor's directory; the
// cursor is left on the short entry, which is zero apart from its name.
FRESULT add_directory_entry(DIR* cursor, NameWork* work);
// Marks the found object's entries (long and short) deleted.
FRESULT remove_directory_entry(DIR* cursor);
// Describes the entry the cursor is on.
void describe_entry(DIR* cursor, const NameWork* work, FILINFO* info);
// First cluster recorded in an entry, and setting it.
uint32_t entry_first_cluster(const FATFS* volume, const uint8_t* entry);
void set_entry_first_cluster(const FATFS* volume, uint8_t* entry, uint32_t cluster);
// Stamps an entry's creation, access and write times.
void stamp_entry(uint8_t* entry);
// Walks `path` from the root. On FR_OK the cursor is on the object's entry
// (or work->flags has kNameIsRoot); on FR_NO_FILE it is an open cursor on
// the parent and work holds the missing last name.
FRESULT resolve_path(DIR* cursor, const char* path, NameWork* work);
// Whether a directory starting at `first_cluster` is the root.
bool is_root_cluster(const FATFS* volume, uint32_t first_cluster);

// ---- volumes (fat_volume.cc) -------------------------------------------------

// The registered volume (after an optional "0:" prefix, which is removed from
// *path): FR_INVALID_DRIVE, FR_NOT_ENABLED.
FRESULT find_registered_volume(const char** path, FATFS** volume);
// Mounts the volume unless it is mounted already (the lock must be held).
FRESULT ensure_mounted(FATFS* volume);
// Finds, locks and mounts the volume of `path`.
FRESULT acquire_volume(const char** path, FATFS** volume, VolumeLock& lock);
// Checks that an object belongs to the current mount of `volume` and takes
// the volume's lock.
FRESULT check_object(FATFS* volume, uint16_t mount_id, VolumeLock& lock);
// The registered volume, or null.
FATFS* registered_volume();

// The start shared by the calls that name a path: the volume's lock, the
// volume, the name scratch space and a cursor, held for the call's scope.
struct PathLookup {
  VolumeLock lock;
  FATFS* volume = nullptr;
  NameWork* work = nullptr;  // owned by buffer_
  DIR cursor{};

  // Finds, locks and mounts the volume of `path`, takes the scratch space
  // and answers resolve_path for the rest of `path` (cursor and work as it
  // leaves them). A failure before the walk (acquire_volume's, or
  // FR_NOT_ENOUGH_CORE) is answered as is and is never FR_OK or FR_NO_FILE.
  FRESULT resolve(const char* path);

 private:
  std::optional<WorkBuffer<NameWork>> buffer_;
};

}  // namespace fatfs::detail
