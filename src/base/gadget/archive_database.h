// Read-only SQLite databases inside the resource archives, and prepared
// statements whose failures are reported the one way every lookup of the
// device and reference-score databases reports them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace gadget {

// Registers the "archive" SQLite layer if needed and opens the asset at
// `path` read-only through it. On failure logs one ERROR line
// "sqlite3_open() failed with error code <n>", closes the half-opened
// handle and answers null.
sqlite3* open_archive_database(const char* path);

// One prepared statement, finalized when the object goes. Every failing
// prepare or bind (a result other than SQLITE_OK or SQLITE_DONE) logs two
// ERROR lines, "<call> failed <code>" and then the database's message,
// finalizes the statement and throws std::runtime_error with that message.
// `call` is the text that names the failing call in the first line.
class Statement {
 public:
  // Prepares `length` bytes of `sql` (-1: up to its NUL) on `db`. A null
  // `db` fails like any other prepare.
  Statement(sqlite3* db, const char* sql, int length, const char* call);
  ~Statement();

  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind_int(int index, int32_t value, const char* call);
  // Binds without copying: `text` must stay alive while the statement runs.
  void bind_text(int index, std::string_view text, const char* call);

  // Runs to the next row: true when one is there; false at the end and on
  // an error of the step itself.
  bool step();
  // Rewinds for another run; bindings stay until bound again.
  void reset();

  // Columns of the current row, by position.
  int32_t column_int(int column) const;
  // A NULL column reads as the empty text.
  std::string column_text(int column) const;

 private:
  [[noreturn]] void fail(int result, const char* call);

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace gadget
