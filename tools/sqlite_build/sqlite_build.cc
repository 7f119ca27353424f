// sqlite_build <input.sql> <output.db>
// Runs the SQL text on a new database and writes it compacted to the output.
// The same text gives the same bytes: the page size and encoding are fixed,
// SQLite writes no timestamps, and the file is rebuilt by VACUUM INTO so no
// free pages or leftovers of the load remain.
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int fail(sqlite3* db, const std::string& what) {
  std::fprintf(stderr, "sqlite_build: %s: %s\n", what.c_str(), db ? sqlite3_errmsg(db) : "");
  sqlite3_close(db);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sqlite_build <input.sql> <output.db>\n");
    return 2;
  }
  const std::string input = argv[1];
  const std::string output = argv[2];

  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "sqlite_build: cannot read %s\n", input.c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::string sql = text.str();

  // The load runs in memory; only the compacted copy touches the disk.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK)
    return fail(db, "open");
  char* message = nullptr;
  if (sqlite3_exec(db, "PRAGMA page_size = 4096; PRAGMA encoding = 'UTF-8';", nullptr, nullptr,
                   &message) != SQLITE_OK) {
    std::string what = std::string("settings: ") + (message ? message : "");
    sqlite3_free(message);
    return fail(db, what);
  }
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string what = input + ": " + (message ? message : "");
    sqlite3_free(message);
    return fail(db, what);
  }

  // VACUUM INTO refuses an existing file; write beside the output and rename
  // so a failed run leaves no half-written database behind.
  const std::string temporary = output + ".tmp";
  std::remove(temporary.c_str());
  sqlite3_stmt* vacuum = nullptr;
  if (sqlite3_prepare_v2(db, "VACUUM INTO ?", -1, &vacuum, nullptr) != SQLITE_OK)
    return fail(db, "prepare VACUUM INTO");
  sqlite3_bind_text(vacuum, 1, temporary.c_str(), -1, SQLITE_TRANSIENT);
  const int stepped = sqlite3_step(vacuum);
  sqlite3_finalize(vacuum);
  if (stepped != SQLITE_DONE) {
    std::remove(temporary.c_str());
    return fail(db, "VACUUM INTO " + temporary);
  }
  sqlite3_close(db);
  if (std::rename(temporary.c_str(), output.c_str()) != 0) {
    std::perror(("sqlite_build: rename to " + output).c_str());
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}
