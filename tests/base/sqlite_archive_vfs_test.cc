/*
 * Builds a SQLite database on disk, packs it into an archive and checks that SQLite can read it
 * there through a read-only VFS named "archive". The fixture keeps the original bytes for
 * comparison, loads the archive and registers the VFS before a test opens a connection. Some tests
 * run SQL over such connections, others call the VFS function pointers directly. The final test
 * stands apart from the fixture, because it needs a process in which SQLite has not been
 * initialised.
 */
#include "base/sqlite_archive_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "asset_test_support.h"
#include "kvrx/raw_archive_writer.h"

namespace base {
namespace {

using kvrx::RawArchiveWriter;

// An ASSERT returns only from the function it stands in, so after a failure here the calling test
// carries on.
void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

// The first column of the first row of `sql`, as text; "<error>" when the
// statement fails.
std::string query(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  // A failed prepare leaves the statement null, so there is nothing to finalize on this path.
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
    return std::string("<error> ") + sqlite3_errmsg(db);
  std::string result = "<no row>";
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) {
    // The text belongs to the statement and dies with it, so it is copied into result before the
    // finalize. An SQL NULL comes back as a null pointer and is reported as empty text.
    const unsigned char* text = sqlite3_column_text(statement, 0);
    result = text ? reinterpret_cast<const char*>(text) : "";
  } else if (rc != SQLITE_DONE) {
    result = std::string("<error> ") + sqlite3_errmsg(db);
  }
  sqlite3_finalize(statement);
  return result;
}

// A database made with the default VFS on disk, then packed as data/t.db.
class SqliteArchiveVfsTest : public testing_support::ArchiveDirTest {
 protected:
  void SetUp() override {
    ArchiveDirTest::SetUp();
    const std::string db_path = (dir_.path() / "source.db").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    // 2000 rows take up several database pages, so queries need reads at different offsets, not
    // just at the start of the file.
    exec(db,
         "PRAGMA user_version = 7;"
         "CREATE TABLE numbers(n INTEGER PRIMARY KEY, name TEXT);"
         "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000)"
         " INSERT INTO numbers SELECT x, printf('name %05d', x) FROM c;");
    // Closed before the file is copied, so that the bytes read are those of a finished database.
    sqlite3_close(db);
    std::ifstream in(db_path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    db_bytes_ = bytes.str();

    RawArchiveWriter w;
    // Reserving numbers first lets the directories be filled in afterwards: the file's number goes
    // into data, and data's number into the root, which makes the path data/t.db.
    const int32_t root = w.reserve();
    const int32_t data = w.reserve();
    w.set_directory(data, {{w.add_file(db_bytes_), "t.db"}});
    w.set_directory(root, {{data, "data"}});
    put_archive("db.kvrx", w.finish());
    AssetManager::instance()->load_archive("db.kvrx");
    // This runs before each fixture test in the same process, so registration has to work when
    // repeated.
    ASSERT_EQ(register_archive_vfs(), SQLITE_OK);
  }

  void TearDown() override {
    // Connections are closed while the base fixture is still up. Closing a null handle does
    // nothing.
    for (sqlite3* db : open_) sqlite3_close(db);
    ArchiveDirTest::TearDown();
  }

  sqlite3* open(const char* name, int* rc_out = nullptr) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name, &db, SQLITE_OPEN_READONLY, "archive");
    if (rc_out) *rc_out = rc;
    // SQLite usually returns a handle even when the open fails, and that handle must be closed
    // too. It is therefore recorded before the result is checked, while the caller sees null.
    open_.push_back(db);
    return rc == SQLITE_OK ? db : nullptr;
  }

  std::string db_bytes_;
  // TearDown closes what is listed here, so a test that closes a handle itself has to remove it
  // from the list.
  std::vector<sqlite3*> open_;
};

TEST_F(SqliteArchiveVfsTest, AnswersQueriesFromTheArchive) {
  // A leading slash makes no difference to which asset is found.
  for (const char* name : {"data/t.db", "/data/t.db"}) {
    SCOPED_TRACE(name);
    sqlite3* db = open(name);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(query(db, "SELECT count(*) FROM numbers"), "2000");
    EXPECT_EQ(query(db, "SELECT name FROM numbers WHERE n = 1234"), "name 01234");
    EXPECT_EQ(query(db, "PRAGMA user_version"), "7");
    // Reads succeed but the INSERT must fail, as the database is open read-only.
    EXPECT_NE(query(db, "INSERT INTO numbers VALUES (5000, 'x')").find("<error>"),
              std::string::npos);
  }
}

TEST_F(SqliteArchiveVfsTest, TemporaryFilesGoToTheDefaultVfs) {
  sqlite3* db = open("data/t.db");
  ASSERT_NE(db, nullptr);
  // A tiny cache forces the temporary database out to a file, which SQLite
  // asks the archive VFS for with a null name.
  exec(db,
       "PRAGMA temp_store = FILE; PRAGMA temp.cache_size = 2;"
       "CREATE TEMP TABLE copy AS SELECT n, name, randomblob(200) AS pad FROM numbers;");
  // The sum of 1 to 2000 is 2000 * 2001 / 2 = 2001000. The padding alone is 400,000 bytes, far
  // more than the two-page cache can hold.
  EXPECT_EQ(query(db, "SELECT sum(n) FROM copy"), "2001000");
  // Offset 1999 is the last row, so the whole table has to be sorted first. The sort key is
  // random, so which name comes last is unknown and only its prefix is checked.
  EXPECT_EQ(query(db, "SELECT name FROM copy ORDER BY pad LIMIT 1 OFFSET 1999").substr(0, 5),
            "name ");
}

TEST_F(SqliteArchiveVfsTest, MissingDatabaseCannotBeOpened) {
  int rc = SQLITE_OK;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(open("data/missing.db", &rc), nullptr);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, SQLITE_CANTOPEN);
  EXPECT_NE(log.find("Unable to find asset \"data/missing.db\""), std::string::npos) << log;
}

TEST_F(SqliteArchiveVfsTest, TwoOpensAreIndependent) {
  sqlite3* first = open("data/t.db");
  sqlite3* second = open("data/t.db");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(query(first, "SELECT max(n) FROM numbers"), "2000");
  sqlite3_close(first);
  // Without this, TearDown would close the first handle a second time.
  open_.erase(open_.begin());
  EXPECT_EQ(query(second, "SELECT min(n) FROM numbers"), "1");
}

TEST_F(SqliteArchiveVfsTest, RegisteringAgainIsHarmless) {
  EXPECT_EQ(register_archive_vfs(), SQLITE_OK);
  EXPECT_NE(sqlite3_vfs_find("archive"), nullptr);
  // A null name finds the default VFS. The archive VFS must not take that place, because the
  // fixture creates its source database through the default one.
  EXPECT_NE(sqlite3_vfs_find(nullptr), sqlite3_vfs_find("archive"));
}

// The file and VFS methods called directly, as SQLite would.
TEST_F(SqliteArchiveVfsTest, FileMethodsFollowTheAssetBytes) {
  sqlite3_vfs* vfs = sqlite3_vfs_find("archive");
  ASSERT_NE(vfs, nullptr);
  // The caller provides szOsFile bytes for the open file, and they must stay in place until
  // xClose.
  std::vector<char> memory(static_cast<size_t>(vfs->szOsFile));
  auto* file = reinterpret_cast<sqlite3_file*>(memory.data());
  int out_flags = 0;
  ASSERT_EQ(vfs->xOpen(vfs, "data/t.db", file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB,
                       &out_flags),
            SQLITE_OK);
  // The open asked for read-write access; the returned flags report that only reading was granted.
  EXPECT_EQ(out_flags, SQLITE_OPEN_READONLY);
  const sqlite3_io_methods* m = file->pMethods;
  const int64_t length = static_cast<int64_t>(db_bytes_.size());

  sqlite3_int64 size = 0;
  EXPECT_EQ(m->xFileSize(file, &size), SQLITE_OK);
  EXPECT_EQ(size, length);

  char buffer[16];
  // A read that runs past the end copies what exists and zeroes the rest: at length - 4, 4 bytes
  // are copied and 12 zeroed. Starting exactly at the end is still a short read, but starting
  // beyond it is a plain read error.
  const struct {
    int64_t offset;
    int rc;
    int copied;  // bytes that must equal the asset's; the rest must be 0
  } reads[] = {
      {0, SQLITE_OK, 16},
      {length - 4, SQLITE_IOERR_SHORT_READ, 4},
      {length, SQLITE_IOERR_SHORT_READ, 0},
      {length + 1, SQLITE_IOERR_READ, -1},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.offset);
    // The fill pattern is not zero, so bytes the read failed to clear would show.
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(m->xRead(file, buffer, sizeof buffer, r.offset), r.rc);
    // The buffer is not checked after a plain error. Continuing here also keeps substr from
    // throwing for an offset beyond the end.
    if (r.copied < 0) continue;
    EXPECT_EQ(std::string(buffer, r.copied), db_bytes_.substr(r.offset, r.copied));
    EXPECT_EQ(std::string(buffer + r.copied, sizeof buffer - r.copied),
              std::string(sizeof buffer - r.copied, '\0'));
  }
  EXPECT_EQ(m->xWrite(file, buffer, 4, 0), SQLITE_IOERR_WRITE);
  EXPECT_EQ(m->xTruncate(file, 0), SQLITE_IOERR_TRUNCATE);
  // This flag tells SQLite that the file cannot change while it is open.
  EXPECT_EQ(m->xDeviceCharacteristics(file), SQLITE_IOCAP_IMMUTABLE);
  // Starts at 1 so that the check below proves the method stored its answer.
  int reserved = 1;
  EXPECT_EQ(m->xCheckReservedLock(file, &reserved), SQLITE_OK);
  EXPECT_EQ(reserved, 0);
  EXPECT_EQ(m->xSectorSize(file), 0);
  EXPECT_EQ(m->xClose(file), SQLITE_OK);

  int answer = -1;
  EXPECT_EQ(vfs->xAccess(vfs, "data/t.db", SQLITE_ACCESS_EXISTS, &answer), SQLITE_OK);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(vfs->xAccess(vfs, "data/t.db", SQLITE_ACCESS_READWRITE, &answer), SQLITE_OK);
  EXPECT_EQ(answer, 0);
  // SQLite looks for a journal left by an interrupted write; the answer 0 means there is nothing
  // to roll back.
  EXPECT_EQ(vfs->xAccess(vfs, "data/t.db-journal", SQLITE_ACCESS_EXISTS, &answer), SQLITE_OK);
  EXPECT_EQ(answer, 0);

  char path[8];
  EXPECT_EQ(vfs->xFullPathname(vfs, "data/t.db", sizeof path, path), SQLITE_OK);
  // The 8-byte buffer holds 7 characters and the terminator, so the name is cut to fit and the
  // call still succeeds.
  EXPECT_STREQ(path, "data/t.");
}

// SQLite's start-up configuration (the console points its allocator at the
// program's) must come before the first registration, which initialises
// SQLite. Run in a fresh process so no earlier test has initialised it.
size_t g_allocations = 0;
// Each block begins with an 8-byte word holding its size, and the caller gets the address just
// after it. A request for 16 bytes allocates 24. The other functions step back one word to find
// the start of the block.
void* counting_malloc(int n) {
  ++g_allocations;
  auto* block = static_cast<sqlite3_int64*>(std::malloc(static_cast<size_t>(n) + 8));
  if (!block) return nullptr;
  *block = n;
  return block + 1;
}
void counting_free(void* p) {
  if (p) std::free(static_cast<sqlite3_int64*>(p) - 1);
}
void* counting_realloc(void* p, int n) {
  if (!p) return counting_malloc(n);
  auto* block = static_cast<sqlite3_int64*>(
      std::realloc(static_cast<sqlite3_int64*>(p) - 1, static_cast<size_t>(n) + 8));
  // When realloc fails, the old block and its stored size remain valid, so nothing is changed.
  if (!block) return nullptr;
  *block = n;
  return block + 1;
}
int counting_size(void* p) { return p ? static_cast<int>(static_cast<sqlite3_int64*>(p)[-1]) : 0; }
// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
int counting_roundup(int n) { return (n + 7) & ~7; }
int counting_init(void*) { return SQLITE_OK; }
void counting_shutdown(void*) {}

// Each step has its own exit code, so the status of the child process tells which one failed.
int configure_then_register() {
  static const sqlite3_mem_methods kMethods = {counting_malloc, counting_free, counting_realloc,
                                               counting_size,  counting_roundup, counting_init,
                                               counting_shutdown, nullptr};
  // SQLite accepts this setting only before it is initialised, so the call has to come ahead of
  // the registration.
  if (sqlite3_config(SQLITE_CONFIG_MALLOC, &kMethods) != SQLITE_OK) return 1;
  if (register_archive_vfs() != SQLITE_OK) return 2;
  if (g_allocations == 0) return 3;  // the VFS record came from our allocator
  // Too late now: SQLite is initialised.
  if (sqlite3_config(SQLITE_CONFIG_MALLOC, &kMethods) != SQLITE_MISUSE) return 4;
  return 0;
}

TEST(SqliteArchiveVfsOrderTest, ConfigureBeforeRegistering) {
  // Threadsafe death tests re-execute the test program, which qemu-user
  // cannot do on a host without binfmt_misc registration.
  if (getenv("VELTRIX_QEMU_CPU") != nullptr) GTEST_SKIP() << "needs re-execution";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child ends through _Exit, which skips static destructors and exit handlers, so its status
  // is exactly the value returned.
  EXPECT_EXIT(std::_Exit(configure_then_register()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace base
