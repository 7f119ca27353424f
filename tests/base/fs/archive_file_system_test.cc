/*
 * Builds small archives in memory with RawArchiveWriter and checks how ArchiveFileSystem presents
 * them as a read-only tree. The fixture writes directory records, wraps the finished bytes in a
 * MemoryArchiveIO and an Archive, and places the file system on top. Its tests then go through
 * path look-ups, listings, refused changes, and reads and seeks on a ten-byte file. A last test
 * without the fixture builds broken directories of its own, to show that a listing and a direct
 * look-up treat a bad record differently.
 */
#include "base/fs/archive_file_system.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/archive/archive.h"
#include "base/archive/memory_archive_io.h"
#include "kvrx/raw_archive_writer.h"

namespace base::fs {
namespace {

using Names = std::vector<std::string>;

// root: ".", "..", "zeta.txt", "docs/" {".", "..", "readme.txt"}, "empty.txt"
// (records deliberately not in name order).
class ArchiveFileSystemTest : public ::testing::Test {
 protected:
  // The two directories name each other, docs through its ".." record, so both numbers are
  // reserved before either set of records is written.
  void SetUp() override {
    kvrx::RawArchiveWriter w;
    const int32_t root = w.reserve();
    const int32_t docs = w.reserve();
    const int32_t zeta = w.add_file("0123456789");
    const int32_t readme = w.add_file("read me");
    const int32_t empty = w.add_file("");
    w.set_directory(root, {{root, "."}, {root, ".."}, {zeta, "zeta.txt"}, {docs, "docs"}, {empty, "empty.txt"}});
    w.set_directory(docs, {{docs, "."}, {root, ".."}, {readme, "readme.txt"}});
    archive_ = std::make_unique<Archive>(std::make_unique<MemoryArchiveIO>(w.finish()), "test");
    // The file system gets a bare pointer, so the archive has to outlive it.
    fs_ = std::make_unique<ArchiveFileSystem>(archive_.get());
  }

  std::unique_ptr<File> open_zeta() { return std::unique_ptr<File>(fs_->open("/zeta.txt", 1)); }

  // Members are destroyed in reverse order, so fs_ goes before the archive it points to. Keep this
  // order.
  std::unique_ptr<Archive> archive_;
  std::unique_ptr<ArchiveFileSystem> fs_;
};

// Only mode 1 opens a file. Mode 3 is refused too, although it includes the bit of mode 1, and so
// is a path that tries to descend through a file.
TEST_F(ArchiveFileSystemTest, OpensOnlyFilesAndOnlyForReading) {
  struct Case {
    const char* path;
    unsigned mode;
    bool opens;
  } cases[] = {
      {"/zeta.txt", 1, true},  {"/docs/readme.txt", 1, true}, {"/zeta.txt", 3, false},
      {"/zeta.txt", 2, false}, {"/zeta.txt", 0, false},       {"/docs", 1, false},
      {"/missing", 1, false},  {"/zeta.txt/x", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " mode " + std::to_string(c.mode));
    std::unique_ptr<File> file(fs_->open(c.path, c.mode));
    EXPECT_EQ(file != nullptr, c.opens);
  }
}

// The permission bits carry no write bit for either kind, and a path that is not found gives 0. A
// trailing slash on a directory makes no difference.
TEST_F(ArchiveFileSystemTest, QueriesAnswerFromTheExtentFound) {
  struct Case {
    const char* path;
    bool exists, is_file, is_directory;
    uint32_t mode;
  } cases[] = {
      {"/", true, false, true, 0555},
      {"/docs", true, false, true, 0555},
      {"/docs/", true, false, true, 0555},
      {"/zeta.txt", true, true, false, 0444},
      {"/docs/readme.txt", true, true, false, 0444},
      {"/missing", false, false, false, 0},
      {"/docs/missing", false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fs_->exists(c.path), c.exists);
    EXPECT_EQ(fs_->is_file(c.path), c.is_file);
    EXPECT_EQ(fs_->is_directory(c.path), c.is_directory);
    EXPECT_EQ(fs_->mode(c.path), c.mode);
  }
}

// The order is that of the records, not alphabetical: zeta.txt comes before docs. A file and a
// missing path both give an empty list, so the result alone cannot tell them from an empty
// directory.
TEST_F(ArchiveFileSystemTest, ListGivesRecordNamesInStoredOrderWithoutDots) {
  EXPECT_EQ(fs_->list("/"), (Names{"zeta.txt", "docs", "empty.txt"}));
  EXPECT_EQ(fs_->list("/docs"), Names{"readme.txt"});
  EXPECT_EQ(fs_->list("/zeta.txt"), Names{});
  EXPECT_EQ(fs_->list("/missing"), Names{});
}

TEST_F(ArchiveFileSystemTest, DirectoryReturnsEveryRecordDotsIncluded) {
  std::unique_ptr<Directory> dir(fs_->open_directory("/"));
  ASSERT_TRUE(dir);
  Names seen;
  // Each entry is used before the next call and is not deleted here. The suffixes record the kind,
  // "/" for a directory and "*" for a file, so one comparison checks names, order and kinds.
  while (DirectoryEntry* e = dir->next())
    seen.push_back(e->name() + (e->is_directory() ? "/" : "") + (e->is_file() ? "*" : ""));
  EXPECT_EQ(seen, (Names{"./", "../", "zeta.txt*", "docs/", "empty.txt*"}));
  EXPECT_EQ(dir->next(), nullptr);

  EXPECT_EQ(std::unique_ptr<Directory>(fs_->open_directory("/zeta.txt")), nullptr);
  EXPECT_EQ(std::unique_ptr<Directory>(fs_->open_directory("/missing")), nullptr);
}

TEST_F(ArchiveFileSystemTest, ChangesAreRefusedAndChangeNothing) {
  EXPECT_FALSE(fs_->remove("/zeta.txt"));
  EXPECT_FALSE(fs_->remove_directory("/docs"));
  EXPECT_FALSE(fs_->create_directory("/new"));
  // A refused write reports 0 bytes rather than a negative number.
  EXPECT_EQ(open_zeta()->write("x", 1), 0);
  EXPECT_TRUE(fs_->is_file("/zeta.txt"));
  EXPECT_TRUE(fs_->is_directory("/docs"));
  EXPECT_FALSE(fs_->exists("/new"));
}

// Reading 4 of 10 bytes moves the position to 4. Sizes of 0 and -5 return 0 and leave it there, a
// request for 100 gets the remaining 6, and the next one gets 0.
TEST_F(ArchiveFileSystemTest, ReadPastTheEndIsClampedAndThenGivesZero) {
  std::unique_ptr<File> file = open_zeta();
  EXPECT_EQ(file->size(), 10);
  char buf[100] = {};
  EXPECT_EQ(file->read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(file->read(buf, 0), 0);
  EXPECT_EQ(file->read(buf, -5), 0);
  EXPECT_EQ(file->tell(), 4);
  EXPECT_EQ(file->read(buf, 100), 6);
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(file->tell(), 10);
  EXPECT_EQ(file->read(buf, 100), 0);

  std::unique_ptr<File> empty(fs_->open("/empty.txt", 1));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0);
  EXPECT_EQ(empty->read(buf, 100), 0);
}

// Seeking reports success even for a position out of range. Both 11 and -1 land on 10, the file
// size, where nothing is left to read, while 9 leaves one byte.
TEST_F(ArchiveFileSystemTest, SeekOutsideTheFileGoesToTheEnd) {
  struct Case {
    int seek_to;
    int position;
    const char* next_two;
  } cases[] = {
      {0, 0, "01"}, {3, 3, "34"}, {9, 9, "9"}, {10, 10, ""}, {11, 10, ""}, {-1, 10, ""}, {1 << 30, 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seek_to);
    std::unique_ptr<File> file = open_zeta();
    EXPECT_TRUE(file->seek(c.seek_to));
    EXPECT_EQ(file->tell(), c.position);
    char buf[2];
    int n = file->read(buf, 2);
    // The count is checked first because a negative one would turn into a huge string length.
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), c.next_two);
  }
}

// A record naming no extent (outside the table, or an empty slot) cannot
// say what it is; the listing stops there and stays stopped.
TEST(ArchiveFileSystemListingTest, RecordWithoutAnExtentEndsTheListing) {
  for (bool empty_slot : {false, true}) {
    SCOPED_TRACE(empty_slot ? "empty slot" : "outside the table");
    kvrx::RawArchiveWriter w;
    const int32_t root = w.reserve();
    const int32_t slot = w.reserve();  // never filled: an empty slot
    const int32_t file = w.add_file("x");
    // 99 lies outside a table that holds just the three extents made above. The good record after
    // the bad one shows where the listing stops.
    w.set_directory(root, {{root, "."}, {empty_slot ? slot : 99, "bad"}, {file, "after"}});
    Archive archive(std::make_unique<MemoryArchiveIO>(w.finish()), "test");
    ArchiveFileSystem fs(&archive);

    std::unique_ptr<Directory> dir(fs.open_directory("/"));
    ASSERT_TRUE(dir);
    DirectoryEntry* first = dir->next();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name(), ".");
    EXPECT_EQ(dir->next(), nullptr);
    EXPECT_EQ(dir->next(), nullptr);
    // A look-up by path is not cut short as the listing is: the bad name does not exist, but the
    // file stored after it is still found.
    EXPECT_FALSE(fs.exists("/bad"));
    EXPECT_TRUE(fs.is_file("/after"));
  }
}

}  // namespace
}  // namespace base::fs
