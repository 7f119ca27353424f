// The SQLite file-system layer "archive": databases read in place from the
// loaded resource archives.
#pragma once

namespace base {

// Registers, once per process, the SQLite VFS "archive" (not as the
// default). Open a database with sqlite3_open_v2(<asset path>, &db,
// SQLITE_OPEN_READONLY, "archive"): the file is the asset of that path,
// held in memory from open to close, immutable and read-only (writes and
// truncation fail; SQLite takes no locks and looks for no journal).
// Temporary files (SQLite asks for them with a null name) are handed to the
// default VFS, so statements that spill to disk still work.
//
// Order matters: registering initialises SQLite, after which sqlite3_config
// (e.g. SQLITE_CONFIG_MALLOC at start-up) answers SQLITE_MISUSE. Configure
// SQLite before the first call.
//
// The first call answers sqlite3_vfs_register's result, or SQLITE_NOMEM when
// the VFS record cannot be allocated; it is not retried. Every later call
// answers SQLITE_OK at once. Safe to call from several threads.
int register_archive_vfs();

}  // namespace base
