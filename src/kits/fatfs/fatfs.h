// A FAT12/16/32 engine for one volume (drive 0, the path prefix "" or "0:")
// with 4096-byte sectors, long names in UTF-8 (short names in code page 437),
// formatting, and reentrant use: every call on a volume takes the volume's
// lock through the hooks of kits/fatfs/disk_interface.h, which the user of
// the engine supplies together with the disk layer.
//
// Paths are '/'-separated ('\\' is accepted too) and start at the root with
// or without a leading separator; "." and ".." are resolved by name. Name
// look-ups ignore the case of Latin, Greek and Cyrillic letters, in long and
// short names alike. Directory reads never return "." or "..". Every
// timestamp written is the fixed kFatDate/kFatTime, so images are
// reproducible. Objects (FATFS, FIL, DIR) are plain data that the caller
// owns; FIL and DIR stay usable only while their volume stays mounted.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace fatfs {

// Sector size of every volume, in bytes.
inline constexpr uint32_t kSectorSize = 4096;
// Longest name, in UTF-16 units; FILINFO::fname holds up to 255 UTF-8 bytes.
inline constexpr uint32_t kMaxNameUnits = 255;
// The timestamp of every entry written: 2020-01-01 00:00:00.
inline constexpr uint16_t kFatDate = ((2020 - 1980) << 9) | (1 << 5) | 1;
inline constexpr uint16_t kFatTime = 0;

// Results of the calls.
enum FRESULT : int {
  FR_OK = 0,
  FR_DISK_ERR,            // the disk layer failed
  FR_INT_ERR,             // the volume's structures are inconsistent
  FR_NOT_READY,           // no disk behind the drive
  FR_NO_FILE,             // the last path component does not exist
  FR_NO_PATH,             // a directory on the way does not exist
  FR_INVALID_NAME,        // malformed name, or an operation on the root
  FR_DENIED,              // not allowed: directory not empty, volume or directory full, wrong mode
  FR_EXIST,               // the object exists already
  FR_INVALID_OBJECT,      // the FIL or DIR is closed or belongs to an earlier mount
  FR_WRITE_PROTECTED,     // the disk refuses writes
  FR_INVALID_DRIVE,       // a drive other than 0
  FR_NOT_ENABLED,         // no volume registered with f_mount
  FR_NO_FILESYSTEM,       // no valid FAT volume on the disk
  FR_MKFS_ABORTED,        // the disk cannot hold a volume with the given parameters
  FR_TIMEOUT,             // the volume lock was not granted in time
  FR_LOCKED,              // unused (no per-file locking)
  FR_NOT_ENOUGH_CORE,     // a working buffer could not be allocated
  FR_TOO_MANY_OPEN_FILES, // unused
  FR_INVALID_PARAMETER,   // a parameter is out of range
};

// f_open modes: read, write, and creating (or emptying) the file.
inline constexpr uint8_t FA_READ = 0x01;
inline constexpr uint8_t FA_WRITE = 0x02;
inline constexpr uint8_t FA_CREATE_ALWAYS = 0x08;

// f_mkfs format choices: FM_FAT (FAT12 or FAT16 by size), FM_FAT32, or both.
inline constexpr uint8_t FM_FAT = 0x01;
inline constexpr uint8_t FM_FAT32 = 0x02;

// Attribute bits of FILINFO::fattrib.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t AM_DIR = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;

// A mounted (or registered) volume. Callers read n_fatent and csize; the
// other fields belong to the engine.
struct FATFS {
  uint8_t fat_type;          // 0 = not mounted, else 1 = FAT12, 2 = FAT16, 3 = FAT32
  uint8_t fat_copies;        // 1 or 2
  uint8_t buffer_dirty;      // sector_buffer differs from the disk
  uint8_t free_info_dirty;   // the FAT32 free-space record is out of date
  uint16_t mount_id;         // which mount this is; FIL and DIR carry a copy
  uint16_t csize;            // sectors per cluster
  uint32_t root_entries;     // FAT12/16 root directory size in entries
  uint32_t n_fatent;         // number of FAT entries = clusters + 2
  uint32_t fat_sectors;      // sectors of one FAT copy
  uint32_t fat_start;        // sector of the first FAT copy
  uint32_t root_start;       // FAT12/16: first root sector; FAT32: root cluster
  uint32_t data_start;       // sector of cluster 2
  uint32_t volume_sectors;   // sectors of the volume
  uint32_t free_info_sector; // FAT32 free-space record, 0 when the volume has none
  uint32_t last_allocated;   // cluster most recently allocated; where the next search starts
  uint32_t free_clusters;    // 0xFFFFFFFF while unknown
  uint32_t buffered_sector;  // sector in sector_buffer, 0xFFFFFFFF for none
  pthread_mutex_t* lock;     // taken by every call on the volume
  uint8_t sector_buffer[kSectorSize];  // shared by FAT and directory access
};

// An open file; it buffers one data sector of its own.
struct FIL {
  FATFS* volume;             // null when closed
  uint16_t mount_id;
  uint8_t flags;             // FA_READ / FA_WRITE plus the engine's state bits
  uint8_t error;             // a structural failure, answered by every later call
  uint32_t first_cluster;    // 0 while the file has no data
  uint32_t size;             // bytes
  uint32_t position;         // the file pointer
  uint32_t cluster;          // cluster holding byte position - 1
  uint32_t buffered_sector;  // sector in buffer, 0 for none
  uint32_t entry_sector;     // where the file's directory entry lives
  uint32_t entry_offset;     // byte offset of that entry in its sector
  uint8_t buffer[kSectorSize];
};

// An open directory; the engine also uses it as its directory cursor.
// Plain data: copies are independent cursors.
struct DIR {
  FATFS* volume;             // null when closed
  uint16_t mount_id;
  uint32_t first_cluster;    // 0 for the FAT12/16 root area
  uint32_t entry_index;      // the entry the cursor is on
  uint32_t cluster;          // cluster of that entry, 0 in the FAT12/16 root area
  uint32_t sector;           // sector of that entry, 0 past the end
  uint32_t long_name_start;  // first long-name entry of the object found, or 0xFFFFFFFF
};

// What f_readdir and f_stat report about an object.
struct FILINFO {
  uint32_t fsize;       // file size in bytes
  uint16_t fdate;       // FAT date of the last write
  uint16_t ftime;       // FAT time of the last write
  uint8_t fattrib;      // AM_DIR and kAttr* bits
  char altname[13];     // short name "NAME.EXT"
  char fname[kMaxNameUnits + 1];  // UTF-8 long name; the short name when none or too long
};

// f_mkfs parameters. Zero means the default: n_fat 1, align = the disk's
// GET_BLOCK_SIZE, n_root 512, au_size one sector.
struct MKFS_PARM {
  uint8_t fmt;          // FM_FAT, FM_FAT32 or both
  uint8_t n_fat;        // 1 or 2
  uint32_t align;       // data-area alignment in sectors (a power of two)
  uint32_t n_root;      // FAT12/16 root entries, a multiple of 128
  uint32_t au_size;     // cluster size in bytes, a power-of-two multiple of 4096
};

// Registers `volume` as drive 0 (unregistering the previous volume and
// deleting its lock), or only unregisters when `volume` is null. opt 1 mounts
// at once and answers the mount's result; opt 0 defers the mount to the first
// access. FR_INT_ERR when the lock cannot be created.
FRESULT f_mount(FATFS* volume, const char* path, uint8_t opt);

// Opens a file (FA_* mode bits). FA_CREATE_ALWAYS creates the file or
// empties an existing one. FR_NO_FILE for a missing file without it or for
// a directory; FR_DENIED when writing to a read-only file or creating over a
// directory; FR_NO_PATH when a parent is missing. A file whose cluster chain
// loops opens, but every later call on it answers FR_INT_ERR.
FRESULT f_open(FIL* file, const char* path, uint8_t mode);
// Writes back a modified file (its buffer and directory entry) and
// invalidates `file`; FR_INVALID_OBJECT when it is already closed.
FRESULT f_close(FIL* file);
// Reads up to `count` bytes from the file pointer; *done is the count read
// (short at the end of the file or on error). FR_DENIED without FA_READ.
FRESULT f_read(FIL* file, void* data, unsigned count, unsigned* done);
// Writes `count` bytes at the file pointer, growing the file; *done is short
// when the volume is full (still FR_OK). FR_DENIED without FA_WRITE.
FRESULT f_write(FIL* file, const void* data, unsigned count, unsigned* done);
// Moves the file pointer. Without FA_WRITE it stops at the end of the file;
// with FA_WRITE a position past the end grows the file with zero bytes
// (FR_DENIED when the volume fills up first).
FRESULT f_lseek(FIL* file, uint32_t offset);
// The file pointer and the file size.
inline uint32_t f_tell(const FIL* file) { return file->position; }
inline uint32_t f_size(const FIL* file) { return file->size; }

// Opens a directory for f_readdir; FR_NO_PATH when it is missing or a file.
FRESULT f_opendir(DIR* dir, const char* path);
// Reads the next entry into `info`; at the end info->fname is empty (FR_OK).
// A null `info` rewinds the directory.
FRESULT f_readdir(DIR* dir, FILINFO* info);
// Invalidates `dir`.
FRESULT f_closedir(DIR* dir);
// Creates one directory level; FR_EXIST when the name is taken, FR_NO_PATH
// when the parent is missing, FR_DENIED when the volume is full.
FRESULT f_mkdir(const char* path);
// Removes a file or an empty directory; FR_DENIED for a non-empty directory
// or a read-only object, FR_INVALID_NAME for the root.
FRESULT f_unlink(const char* path);
// Describes an object; the root answers FR_OK with AM_DIR and an empty name.
FRESULT f_stat(const char* path, FILINFO* info);
// Free clusters of the volume and the volume object itself (either output
// may be null).
FRESULT f_getfree(const char* path, uint32_t* free_clusters, FATFS** volume);
// Formats the disk of drive 0 as one volume filling it (no partition table).
// A registered volume is forced to mount again. A null `work` takes a
// buffer of `len` bytes from ff_memalloc (FR_NOT_ENOUGH_CORE when refused);
// `len` must be at least one sector. FR_MKFS_ABORTED when the disk is too
// small for the chosen layout.
FRESULT f_mkfs(const char* path, const MKFS_PARM* opt, void* work, unsigned len);

}  // namespace fatfs
