/*
 * Opens archived databases for reading and wraps prepared statements. A caller prepares, binds,
 * steps through the rows while reading columns, and calls reset before binding again, since SQLite
 * refuses a bind on a statement that is still running. The connection is only borrowed: the
 * destructor finalizes the statement and leaves the database open.
 */
#include "base/gadget/archive_database.h"

#include <stdexcept>

#include "base/logging.h"
#include "base/sqlite_archive_vfs.h"

namespace gadget {

sqlite3* open_archive_database(const char* path) {
  base::register_archive_vfs();
  sqlite3* db = nullptr;
  const int result = sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, "archive");
  if (result != SQLITE_OK) {
    LOG(ERROR) << "sqlite3_open() failed with error code " << result;
    // SQLite usually hands out a handle even when opening fails, and closing null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

Statement::Statement(sqlite3* db, const char* sql, int length, const char* call) : db_(db) {
  const int result = sqlite3_prepare_v2(db, sql, length, &stmt_, nullptr);
  if (result != SQLITE_OK && result != SQLITE_DONE) fail(result, call);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::bind_int(int index, int32_t value, const char* call) {
  const int result = sqlite3_bind_int(stmt_, index, value);
  if (result != SQLITE_OK && result != SQLITE_DONE) fail(result, call);
}

void Statement::bind_text(int index, std::string_view text, const char* call) {
  const int result = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.length()),
                                       SQLITE_STATIC);
  if (result != SQLITE_OK && result != SQLITE_DONE) fail(result, call);
}

bool Statement::step() { return sqlite3_step(stmt_) == SQLITE_ROW; }

void Statement::reset() { sqlite3_reset(stmt_); }

int32_t Statement::column_int(int column) const { return sqlite3_column_int(stmt_, column); }

std::string Statement::column_text(int column) const {
  // The text is fetched before its byte count, because fetching may convert the value and change
  // its length.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (!text) return std::string();
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

// Finalizes here because a throwing constructor gets no destructor call. After a failed bind the
// destructor does run, and the null pointer makes its finalize a no-op.
void Statement::fail(int result, const char* call) {
  // Copied before finalizing: the message belongs to the connection.
  const std::string message = sqlite3_errmsg(db_);
  LOG(ERROR) << call << " failed " << result;
  LOG(ERROR) << message;
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  throw std::runtime_error(message);
}

}  // namespace gadget
