#include "base/sqlite_archive_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "base/asset.h"
#include "base/asset_manager.h"

namespace base {
namespace {

// The VFS record: SQLite's structure followed by the default VFS, which
// answers everything that is not about files.
struct ArchiveVFS {
  sqlite3_vfs vfs;
  sqlite3_vfs* default_vfs;
};

// The file record SQLite allocates for each open archive file. SQLite hands
// raw memory, so the asset reference is constructed in place in xOpen and
// destroyed in xClose.
struct ArchiveVFSFile {
  sqlite3_file base;
  std::shared_ptr<Asset> asset;
};

sqlite3_vfs* default_of(sqlite3_vfs* vfs) { return reinterpret_cast<ArchiveVFS*>(vfs)->default_vfs; }
ArchiveVFSFile* archive_file(sqlite3_file* file) { return reinterpret_cast<ArchiveVFSFile*>(file); }

int file_close(sqlite3_file* file) {
  archive_file(file)->asset.~shared_ptr();
  return SQLITE_OK;
}

int file_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  const Asset& asset = *archive_file(file)->asset;
  if (offset < 0 || offset > static_cast<sqlite3_int64>(asset.length)) return SQLITE_IOERR_READ;
  const sqlite3_int64 available = static_cast<sqlite3_int64>(asset.length) - offset;
  const int copied = static_cast<int>(std::min<sqlite3_int64>(available, amount));
  std::memcpy(buffer, asset.data + offset, static_cast<size_t>(copied));
  if (copied < amount) {
    // SQLite relies on the unread tail being zeroed.
    std::memset(static_cast<char*>(buffer) + copied, 0, static_cast<size_t>(amount - copied));
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int file_write(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_IOERR_WRITE; }
int file_truncate(sqlite3_file*, sqlite3_int64) { return SQLITE_IOERR_TRUNCATE; }
int file_sync(sqlite3_file*, int) { return SQLITE_OK; }

int file_size(sqlite3_file* file, sqlite3_int64* size) {
  *size = static_cast<sqlite3_int64>(archive_file(file)->asset->length);
  return SQLITE_OK;
}

int file_lock(sqlite3_file*, int) { return SQLITE_OK; }
int file_unlock(sqlite3_file*, int) { return SQLITE_OK; }

int file_check_reserved_lock(sqlite3_file*, int* result) {
  *result = 0;
  return SQLITE_OK;
}

int file_control(sqlite3_file*, int op, void*) {
  // Answering OK to SQLITE_FCNTL_PRAGMA would tell SQLite the file handled
  // the pragma, so every PRAGMA would silently do nothing.
  if (op == SQLITE_FCNTL_PRAGMA) return SQLITE_NOTFOUND;
  return SQLITE_OK;
}

int file_sector_size(sqlite3_file*) { return 0; }
int file_device_characteristics(sqlite3_file*) { return SQLITE_IOCAP_IMMUTABLE; }

const sqlite3_io_methods kFileMethods = {
    1,  // iVersion: no shared memory, no memory mapping
    file_close,
    file_read,
    file_write,
    file_truncate,
    file_sync,
    file_size,
    file_lock,
    file_unlock,
    file_check_reserved_lock,
    file_control,
    file_sector_size,
    file_device_characteristics,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

int vfs_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  if (!name) {
    // A temporary file (sorter spill, temp tables): the archive has none to
    // give, so it lives where the default VFS keeps temporary files.
    sqlite3_vfs* fallback = default_of(vfs);
    return fallback->xOpen(fallback, name, file, flags, out_flags);
  }
  file->pMethods = nullptr;  // SQLite then does not call xClose on failure
  std::shared_ptr<Asset> asset;
  try {
    asset = AssetManager::instance()->find(AssetPath(name));
  } catch (...) {
    // The asset manager has logged the miss; no exception may cross into C.
    return SQLITE_CANTOPEN;
  }
  new (&archive_file(file)->asset) std::shared_ptr<Asset>(std::move(asset));
  file->pMethods = &kFileMethods;
  if (out_flags) *out_flags = SQLITE_OPEN_READONLY;
  return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs*, const char*, int) { return SQLITE_OK; }

int vfs_access(sqlite3_vfs*, const char* name, int kind, int* result) {
  if (kind == SQLITE_ACCESS_READWRITE) {
    *result = 0;
    return SQLITE_OK;
  }
  try {
    *result = AssetManager::instance()->exists(AssetPath(name)) ? 1 : 0;
  } catch (...) {
    *result = 0;
    return SQLITE_IOERR_ACCESS;
  }
  return SQLITE_OK;
}

int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  if (size <= 0) return SQLITE_OK;
  const size_t length = std::min(std::strlen(name), static_cast<size_t>(size) - 1);
  std::memcpy(out, name, length);
  out[length] = '\0';
  return SQLITE_OK;
}

void* vfs_dl_open(sqlite3_vfs* vfs, const char* name) {
  sqlite3_vfs* fallback = default_of(vfs);
  return fallback->xDlOpen ? fallback->xDlOpen(fallback, name) : nullptr;
}

void vfs_dl_error(sqlite3_vfs* vfs, int size, char* message) {
  sqlite3_vfs* fallback = default_of(vfs);
  if (fallback->xDlError) fallback->xDlError(fallback, size, message);
}

void (*vfs_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  sqlite3_vfs* fallback = default_of(vfs);
  return fallback->xDlSym ? fallback->xDlSym(fallback, handle, symbol) : nullptr;
}

void vfs_dl_close(sqlite3_vfs* vfs, void* handle) {
  sqlite3_vfs* fallback = default_of(vfs);
  if (fallback->xDlClose) fallback->xDlClose(fallback, handle);
}

int vfs_randomness(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* fallback = default_of(vfs);
  return fallback->xRandomness(fallback, size, out);
}

int vfs_sleep(sqlite3_vfs* vfs, int microseconds) {
  sqlite3_vfs* fallback = default_of(vfs);
  return fallback->xSleep(fallback, microseconds);
}

int vfs_current_time(sqlite3_vfs* vfs, double* now) {
  sqlite3_vfs* fallback = default_of(vfs);
  return fallback->xCurrentTime(fallback, now);
}

int vfs_get_last_error(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* fallback = default_of(vfs);
  return fallback->xGetLastError(fallback, size, out);
}

int build_and_register() {
  sqlite3_vfs* fallback = sqlite3_vfs_find(nullptr);
  if (!fallback) return SQLITE_ERROR;
  // Never freed: SQLite keeps the record for the life of the process.
  auto* record = static_cast<ArchiveVFS*>(sqlite3_malloc(sizeof(ArchiveVFS)));
  if (!record) return SQLITE_NOMEM;
  std::memset(record, 0, sizeof *record);
  record->default_vfs = fallback;
  sqlite3_vfs& vfs = record->vfs;
  vfs.iVersion = 1;
  // Temporary files are opened by the default VFS in the same memory.
  vfs.szOsFile = std::max(static_cast<int>(sizeof(ArchiveVFSFile)), fallback->szOsFile);
  vfs.mxPathname = fallback->mxPathname;
  vfs.zName = "archive";
  vfs.pAppData = nullptr;
  vfs.xOpen = vfs_open;
  vfs.xDelete = vfs_delete;
  vfs.xAccess = vfs_access;
  vfs.xFullPathname = vfs_full_pathname;
  vfs.xDlOpen = vfs_dl_open;
  vfs.xDlError = vfs_dl_error;
  vfs.xDlSym = vfs_dl_sym;
  vfs.xDlClose = vfs_dl_close;
  vfs.xRandomness = vfs_randomness;
  vfs.xSleep = vfs_sleep;
  vfs.xCurrentTime = vfs_current_time;
  vfs.xGetLastError = vfs_get_last_error;
  return sqlite3_vfs_register(&vfs, 0);
}

}  // namespace

int register_archive_vfs() {
  static std::once_flag once;
  int result = SQLITE_OK;
  std::call_once(once, [&result] { result = build_and_register(); });
  return result;
}

}  // namespace base
