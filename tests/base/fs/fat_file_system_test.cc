/*
 * Exercises FATFileSystem on volumes held in memory, from formatting to errors. Most tests share a
 * fixture that formats a fresh encrypted 96 MiB storage and mounts it, so each starts with an
 * empty volume and known cluster counts. They write through File objects and read back through new
 * ones, covering modes, names, directories, seeking, large files, threads and a blocked volume
 * lock. The remaining tests build their own storage or exception to pin what a caller sees on
 * failure.
 */
#include "base/fs/fat/fat_file_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/fs/fat/fat_glue.h"
#include "base/fs/fat/fatfs_exception.h"
#include "base/fs/storage.h"
#include "base/logging.h"
#include "kits/fatfs/fatfs.h"
#include "fat_test_util.h"

namespace base::fs {
namespace {

using testing::get_file;
using testing::kSector;
using testing::kVolume96MiB;
using testing::listing;
using testing::pattern_bytes;
using testing::put_file;
using Names = std::vector<std::string>;

// A formatted 96 MiB encrypted volume, as the workloads make it.
class FatFileSystemTest : public ::testing::Test {
 protected:
  // The storage has to be formatted before the file system is put on it.
  void SetUp() override {
    storage_ = std::make_unique<EncryptedMemoryStorage>(kVolume96MiB, kSector);
    ASSERT_TRUE(FATFileSystem::mkfs(storage_.get()));
    fs_ = std::make_unique<FATFileSystem>(storage_.get());
  }
  // The file system works through a bare pointer to the storage, so it is destroyed first.
  void TearDown() override {
    fs_.reset();
    storage_.reset();
  }

  std::unique_ptr<EncryptedMemoryStorage> storage_;
  std::unique_ptr<FATFileSystem> fs_;
};

TEST_F(FatFileSystemTest, FreshVolumeReportsFreeSpaceBelowItsSizeAndLogsSectors) {
  // The sector counts are looked for in captured stderr, so logging is set up before the capture
  // begins.
  logging::InitLogging(nullptr, logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG);
  ::testing::internal::CaptureStderr();
  uint32_t free_bytes = fs_->free_space();
  std::string log = ::testing::internal::GetCapturedStderr();
  // 96 MiB is 24576 sectors of 4096 bytes. A cluster is one sector here, so 20480 free clusters
  // make 83886080 bytes.
  EXPECT_LT(free_bytes, kVolume96MiB);
  // The data area starts on a 4096-sector boundary: 24576 - 4096 clusters.
  EXPECT_EQ(free_bytes, 20480u * 4096u);
  // Two bare numbers: the data sectors, then the free sectors (equal here).
  size_t first = log.find("] 20480\n");
  ASSERT_NE(first, std::string::npos) << log;
  // The second search starts one character after the first hit, so a single log line cannot
  // satisfy both.
  EXPECT_NE(log.find("] 20480\n", first + 1), std::string::npos) << log;

  ASSERT_TRUE(put_file(*fs_, "/f.bin", std::string(10000, 'x')));
  // 10000 bytes need three clusters, since two hold only 8192. The new entry in the root directory
  // costs none.
  EXPECT_EQ(fs_->free_space(), (20480u - 3u) * 4096u);
}

// Mode 1 reads an existing file, mode 2 creates a file for writing, and mode 3 does both and
// empties what was there. After "abc" is written, a seek to 1 reads back "bc" through the same
// object.
TEST_F(FatFileSystemTest, OpenModesCreateTruncateAndRefuse) {
  ASSERT_TRUE(put_file(*fs_, "/a.txt", "hello world"));
  EXPECT_EQ(get_file(*fs_, "/a.txt"), "hello world");

  {  // mode 3 of an existing file empties it and reads back what it wrote
    std::unique_ptr<File> f(fs_->open("/a.txt", 3));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size(), 0);
    EXPECT_EQ(f->write("abc", 3), 3);
    EXPECT_TRUE(f->seek(1));
    char c[2] = {};
    EXPECT_EQ(f->read(c, 2), 2);
    EXPECT_EQ(std::string(c, 2), "bc");
  }
  EXPECT_EQ(get_file(*fs_, "/a.txt"), "abc");

  ASSERT_TRUE(fs_->create_directory("/dir"));
  struct Case {
    const char* path;
    unsigned mode;
  };
  // Refused here are missing files and parents, directories opened as files, a character that FAT
  // names may not hold, and a path leading through a file. A refusal is a null pointer, not an
  // exception.
  for (const Case& c : {Case{"/missing.txt", 1}, Case{"/nodir/x.txt", 1}, Case{"/nodir/x.txt", 2},
                        Case{"/dir", 1}, Case{"/dir", 2}, Case{"/", 1}, Case{"/bad?name", 2},
                        Case{"/a.txt/x", 2}}) {
    SCOPED_TRACE(::testing::Message() << c.path << " mode " << c.mode);
    EXPECT_EQ(fs_->open(c.path, c.mode), nullptr);
  }
  {  // a file open for reading only cannot be written
    std::unique_ptr<File> f(fs_->open("/a.txt", 1));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->write("zz", 2), 0);
  }
  // The refused write must leave the stored bytes as they were.
  EXPECT_EQ(get_file(*fs_, "/a.txt"), "abc");
}

TEST_F(FatFileSystemTest, QueriesAnswerPerObjectKind) {
  ASSERT_TRUE(fs_->create_directory("/d"));
  ASSERT_TRUE(put_file(*fs_, "/d/f.txt", "x"));
  struct Case {
    const char* path;
    bool exists, is_file, is_directory;
    uint32_t mode;
  };
  // Look-ups ignore case, accept a path without its leading slash and resolve "." and "..". The
  // root has no directory entry of its own in FAT, yet it must answer as a directory like the
  // others.
  const Case cases[] = {
      {"/d", true, false, true, 0777},       {"/d/f.txt", true, true, false, 0666},
      {"/D/F.TXT", true, true, false, 0666}, {"d/f.txt", true, true, false, 0666},
      {"/d/./../d/f.txt", true, true, false, 0666},
      {"/missing", false, false, false, 0},  {"/d/missing", false, false, false, 0},
      {"/missing/f", false, false, false, 0}, {"/", true, false, true, 0777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fs_->exists(c.path), c.exists);
    EXPECT_EQ(fs_->is_file(c.path), c.is_file);
    EXPECT_EQ(fs_->is_directory(c.path), c.is_directory);
    EXPECT_EQ(fs_->mode(c.path), c.mode);
  }
}

TEST_F(FatFileSystemTest, DirectoriesCreateListAndRemove) {
  EXPECT_TRUE(fs_->create_directory("/d"));
  EXPECT_FALSE(fs_->create_directory("/d")) << "exists already";
  EXPECT_FALSE(fs_->create_directory("/x/y")) << "one level only";
  EXPECT_TRUE(fs_->create_directory("/d/sub"));
  ASSERT_TRUE(put_file(*fs_, "/d/a file with a long name.txt", "1"));
  ASSERT_TRUE(put_file(*fs_, "/d/B.TXT", "2"));

  // The names are expected in byte order, where "B" comes before "a", and not in the order of
  // creation. Directories carry a trailing slash.
  EXPECT_EQ(listing(*fs_, "/d"), (Names{"B.TXT", "a file with a long name.txt", "sub/"}));
  EXPECT_EQ(listing(*fs_, "/d/sub"), Names{}) << "no \".\" or \"..\"";
  EXPECT_EQ(listing(*fs_, "/"), Names{"d/"});
  EXPECT_EQ(fs_->open_directory("/d/B.TXT"), nullptr);
  EXPECT_EQ(fs_->open_directory("/nothing"), nullptr);
  EXPECT_TRUE(fs_->list("/d").empty());

  // A refused removal must leave the directory and its files intact, which the next two checks
  // confirm.
  EXPECT_FALSE(fs_->remove_directory("/d")) << "not empty";
  EXPECT_TRUE(fs_->is_directory("/d"));
  EXPECT_EQ(get_file(*fs_, "/d/B.TXT"), "2");
  // The directory has to be emptied before it can go, so its files and subdirectory are removed
  // first.
  EXPECT_TRUE(fs_->remove("/d/B.TXT"));
  EXPECT_FALSE(fs_->remove("/d/B.TXT"));
  EXPECT_TRUE(fs_->remove("/d/a file with a long name.txt"));
  EXPECT_TRUE(fs_->remove("/d/sub")) << "remove takes an empty directory";
  EXPECT_TRUE(fs_->remove_directory("/d"));
  EXPECT_FALSE(fs_->exists("/d"));
  EXPECT_FALSE(fs_->remove_directory("/"));
  // Directories occupy clusters as files do, so the full count returns only if both kinds were
  // released.
  EXPECT_EQ(fs_->free_space(), 20480u * 4096u) << "every cluster came back";
}

TEST_F(FatFileSystemTest, LongNamesKeepCaseUnicodeAndStayDistinct) {
  const Names names = {"Readme.md", "lower.txt", "UPPER.TXT", "Ünïcødé ✓ name.txt", "emoji 😀.bin",
                       "name with spaces", ".hidden", "a.b.c.d", "x+y=z[1].txt"};
  // Each file holds its own name, so a look-up that lands on the wrong entry shows up in the
  // content.
  for (const auto& n : names) ASSERT_TRUE(put_file(*fs_, "/" + n, n)) << n;
  // Many names sharing their first characters need numbered short names.
  Names expected = names;
  // These 40 names differ only in their number, far behind the few characters a short name can
  // keep.
  for (int i = 0; i < 40; ++i) {
    std::string n = "Long file name number " + std::to_string(i) + ".data";
    ASSERT_TRUE(put_file(*fs_, "/" + n, n)) << n;
    expected.push_back(n);
  }
  // Sorted to match the byte order in which the listing is compared.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(*fs_, "/"), expected);
  for (const auto& n : expected) EXPECT_EQ(get_file(*fs_, "/" + n), n);
  EXPECT_EQ(get_file(*fs_, "/readme.MD"), "Readme.md") << "look-ups ignore case";
  EXPECT_EQ(get_file(*fs_, "/üNÏCØDÉ ✓ NAME.TXT"), "Ünïcødé ✓ name.txt");
  // 255 characters is the longest name accepted; one more is refused.
  EXPECT_FALSE(put_file(*fs_, "/" + std::string(256, 'n'), "too long"));
  EXPECT_TRUE(put_file(*fs_, "/" + std::string(255, 'n'), "longest"));
}

// The file is created under one spelling, found under the other, then overwritten under the other.
// Reading "second" through the first spelling proves that both reach the same entry.
TEST_F(FatFileSystemTest, CaseBlindNamesBeyondAsciiFindAndReplaceOneEntry) {
  struct Case {
    const char* created;
    const char* other_case;
  };
  // Some pairs are more than a plain shift between cases. Final ς and Σ must match, ß has no
  // single-letter capital in the pair and stays as it is, and ÿ lies inside Latin-1 while Ÿ lies
  // outside it.
  const Case cases[] = {
      {"λόγος.txt", "ΛΌΓΟΣ.TXT"}, {"ΏΡΑ", "ώρα"},         {"café", "CAFÉ"},
      {"Straße.md", "STRAßE.MD"}, {"привет", "ПРИВЕТ"},  {"Łódź ōsaka", "łÓDŹ ŌSAKA"},
      {"ÿes", "Ÿes"},             {"ỳ.txt", "Ỳ.TXT"},    {"Müller", "mÜLLER"},
  };
  Names expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.created);
    ASSERT_TRUE(put_file(*fs_, std::string("/") + c.created, "first"));
    EXPECT_EQ(get_file(*fs_, std::string("/") + c.other_case), "first");
    ASSERT_TRUE(put_file(*fs_, std::string("/") + c.other_case, "second"));
    EXPECT_EQ(get_file(*fs_, std::string("/") + c.created), "second");
    // Only the spelling used at creation is expected, since replacing a file does not rename it.
    expected.push_back(c.created);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(*fs_, "/"), expected) << "replacing keeps one entry and its name";
}

// The same call depends on the mode. For reading, a seek to 100 in a ten-byte file succeeds but
// stops at 10, and a negative position fails. For writing, a seek to 9000 extends the file at
// once, so three more bytes make 9003, with zeros before them.
TEST_F(FatFileSystemTest, SeekStopsAtTheEndForReadingAndGrowsWithZerosForWriting) {
  ASSERT_TRUE(put_file(*fs_, "/f", "0123456789"));
  {
    std::unique_ptr<File> f(fs_->open("/f", 1));
    EXPECT_TRUE(f->seek(4));
    char c;
    EXPECT_EQ(f->read(&c, 1), 1);
    EXPECT_EQ(c, '4');
    EXPECT_EQ(f->tell(), 5);
    EXPECT_TRUE(f->seek(100));
    EXPECT_EQ(f->tell(), 10);
    EXPECT_EQ(f->read(&c, 1), 0);
    EXPECT_FALSE(f->seek(-1));
  }
  {
    std::unique_ptr<File> f(fs_->open("/g", 3));
    EXPECT_TRUE(f->seek(9000));  // across two sector boundaries
    EXPECT_EQ(f->size(), 9000);
    EXPECT_EQ(f->write("end", 3), 3);
  }
  std::string g = get_file(*fs_, "/g");
  EXPECT_EQ(g, std::string(9000, '\0') + "end");
}

TEST_F(FatFileSystemTest, LargeFilesRoundTripInUnevenPieces) {
  // The odd 123 bytes on top of 3 MiB make the file end inside a sector.
  const std::string data = pattern_bytes(3 * 1024 * 1024 + 123, 7);
  {
    std::unique_ptr<File> f(fs_->open("/big.bin", 2));
    ASSERT_TRUE(f);
    size_t pos = 0;
    // The sizes mix partial and whole sectors. 1 and 4095 together fill the first sector, 4096 and
    // 12288 then run from boundary to boundary, and 5000 leaves the position inside a sector for
    // the pieces that follow.
    const size_t pieces[] = {1, 4095, 4096, 12288, 5000, 65536 + 17, 300000};
    for (size_t i = 0; pos < data.size(); ++i) {
      // The last piece is cut to what remains, so the loop ends exactly at the end of the data.
      size_t n = std::min(pieces[i % 7], data.size() - pos);
      ASSERT_EQ(f->write(data.data() + pos, static_cast<int>(n)), static_cast<int>(n));
      pos += n;
    }
  }
  std::unique_ptr<File> f(fs_->open("/big.bin", 1));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size(), static_cast<int>(data.size()));
  std::string back(data.size(), '\0');
  size_t pos = 0;
  // The read sizes differ from the write sizes, so the pieces do not line up. Starting with 777
  // makes the 8192-byte read begin inside a sector.
  const size_t pieces[] = {777, 8192, 100000, 3, 40960};
  for (size_t i = 0; pos < back.size(); ++i) {
    size_t n = std::min(pieces[i % 5], back.size() - pos);
    ASSERT_EQ(f->read(back.data() + pos, static_cast<int>(n)), static_cast<int>(n));
    pos += n;
  }
  // Compared as a boolean so that a failure does not print megabytes of data.
  EXPECT_TRUE(back == data);
  // The read at 4095 takes one byte from the first sector and four from the second. The last
  // offset leaves exactly five bytes.
  for (int offset : {0, 1, 4095, 4096, 2000000, static_cast<int>(data.size()) - 5}) {
    SCOPED_TRACE(offset);
    char buf[5];
    ASSERT_TRUE(f->seek(offset));
    ASSERT_EQ(f->read(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), data.substr(offset, 5));
  }
}

// The object is deleted without a call to close, and the data must still be found when the file is
// opened again.
TEST_F(FatFileSystemTest, DeletingAnOpenFileObjectClosesAndKeepsItsData) {
  File* f = fs_->open("/kept.txt", 2);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->write("kept", 4), 4);
  delete f;
  EXPECT_EQ(get_file(*fs_, "/kept.txt"), "kept");
  File* g = fs_->open("/kept.txt", 1);
  g->close();
  delete g;  // a second close
}

// Each thread keeps to its own directory and files, so what they share is the volume itself: its
// root directory, its cluster allocation and its lock.
TEST_F(FatFileSystemTest, EightThreadsWriteTheirOwnFilesOnOneVolume) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<bool> ok(kThreads, false);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &ok] {
      std::string dir = "/thread " + std::to_string(t);
      if (!fs_->create_directory(dir)) return;
      bool good = true;
      for (int i = 0; i < 4 && good; ++i) {
        // The seed t * 10 + i is different for each file because i stays below 4. A block that
        // ends up in another file therefore shows in the comparison.
        std::string data = pattern_bytes(50000 + 3000 * i, static_cast<uint32_t>(t * 10 + i));
        std::unique_ptr<File> f(fs_->open(dir + "/file " + std::to_string(i), 2));
        if (!f) return;
        // Writing in steps of 1000 bytes gives the threads many chances to interleave.
        for (size_t pos = 0; pos < data.size(); pos += 1000) {
          int n = static_cast<int>(std::min<size_t>(1000, data.size() - pos));
          good = good && f->write(data.data() + pos, n) == n;
        }
      }
      ok[t] = good;
    });
  }
  // The files are read back only after all threads have finished.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(ok[t]);
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(get_file(*fs_, "/thread " + std::to_string(t) + "/file " + std::to_string(i)) ==
                  pattern_bytes(50000 + 3000 * i, static_cast<uint32_t>(t * 10 + i)));
    }
  }
}

TEST_F(FatFileSystemTest, CallsFailWhenTheVolumeLockIsHeldTooLong) {
  fatfs::FATFS* volume = nullptr;
  uint32_t nclst = 0;
  // This call serves to obtain the volume object, whose lock is needed below. It has to come
  // before the lock is taken, because it takes the same lock itself.
  ASSERT_EQ(fatfs::f_getfree("", &nclst, &volume), fatfs::FR_OK);
  set_fat_lock_timeout_for_testing(std::chrono::milliseconds(100));
  ASSERT_EQ(pthread_mutex_lock(volume->lock), 0);
  // The calls run on a second thread because this one holds the lock. Each waits for the shortened
  // timeout and then fails in its own way: false, null or an exception.
  std::thread other([this] {
    EXPECT_FALSE(fs_->exists("/"));
    EXPECT_EQ(fs_->open("/x", 2), nullptr);
    EXPECT_THROW(fs_->free_space(), FATFSException);
  });
  other.join();
  pthread_mutex_unlock(volume->lock);
  // The timeout is shared by later tests, so the normal value is put back.
  set_fat_lock_timeout_for_testing(kFatLockTimeout);
  EXPECT_TRUE(fs_->exists("/"));
}

// The message has the form file:line, call, "returned" and result code. Only the constructor runs
// during the capture, so the log line must come from it.
TEST(FatFileSystemErrorsTest, ExceptionMessageNamesCallAndResult) {
  logging::InitLogging(nullptr, logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG);
  ::testing::internal::CaptureStderr();
  FATFSException e("f_mount(&fs_, \"\", 0)", 15, "src/base/fs/fat/fat_file_system.cc", 12);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_STREQ(e.what(), "src/base/fs/fat/fat_file_system.cc:12 f_mount(&fs_, \"\", 0) returned 15");
  EXPECT_NE(log.find("ERROR"), std::string::npos);
  EXPECT_NE(log.find(e.what()), std::string::npos);
}

TEST(FatFileSystemErrorsTest, UnformattedStorageFailsCleanly) {
  MemoryStorage storage(20 * 1024 * 1024, kSector);
  // The contents are cleared explicitly, so that no boot sector can be found.
  std::memset(storage.data(), 0, storage.total_size());
  // Construction succeeds even without a file system; the failure appears with the first call that
  // needs the volume.
  FATFileSystem fs(&storage);
  EXPECT_EQ(fs.open("/a", 2), nullptr);
  EXPECT_FALSE(fs.exists("/"));
  EXPECT_FALSE(fs.create_directory("/d"));
  try {
    fs.free_space();
    ADD_FAILURE() << "free_space must throw";
  } catch (const FATFSException& e) {
    // 13 is FatFs's FR_NO_FILESYSTEM. The text of the failed call is part of the message, so
    // changing that call's wording also changes this check.
    EXPECT_NE(std::string(e.what()).find("f_getfree(\"\", &nclst, &fs) returned 13"), std::string::npos) << e.what();
  }
}

TEST(FatFileSystemErrorsTest, MkfsRefusesAStorageTooSmallForTheAlignment) {
  // 16 MiB is 4096 sectors, exactly the alignment of the data area, so no sector would be left for
  // data.
  MemoryStorage storage(16 * 1024 * 1024, kSector);
  EXPECT_FALSE(FATFileSystem::mkfs(&storage));
}

}  // namespace
}  // namespace base::fs
