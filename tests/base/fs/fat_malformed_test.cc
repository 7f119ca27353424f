// Damaged volumes: every call must end, fail cleanly and touch no memory
// outside the storage (the sanitizer build checks the last part).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/fs/fat/fat_file_system.h"
#include "base/fs/fat/fatfs_exception.h"
#include "base/fs/storage.h"
#include "kits/fatfs/fatfs.h"
#include "fat_test_util.h"

namespace base::fs {
namespace {

using namespace testing;

uint16_t ld16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void st16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void st32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A formatted plain volume holding "/f.txt".
std::unique_ptr<MemoryStorage> formatted(uint32_t bytes) {
  auto storage = std::make_unique<MemoryStorage>(bytes, kSector);
  EXPECT_TRUE(FATFileSystem::mkfs(storage.get()));
  FATFileSystem fs(storage.get());
  EXPECT_TRUE(put_file(fs, "/f.txt", "content"));
  return storage;
}

TEST(FatMalformedTest, DamagedBootSectorsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(uint8_t*)> damage;
  };
  const Case cases[] = {
      {"garbage", [](uint8_t* b) { for (int i = 0; i < 4096; ++i) b[i] = static_cast<uint8_t>(i * 97 + 13); }},
      {"no signature", [](uint8_t* b) { b[510] = 0; }},
      {"512-byte sectors", [](uint8_t* b) { st16(b + 11, 512); }},
      {"no sectors per cluster", [](uint8_t* b) { b[13] = 0; }},
      {"three sectors per cluster", [](uint8_t* b) { b[13] = 3; }},
      {"no reserved sectors", [](uint8_t* b) { st16(b + 14, 0); }},
      {"no FAT", [](uint8_t* b) { b[16] = 0; }},
      {"FAT too small", [](uint8_t* b) { st16(b + 22, 1); }},
      {"no root entries", [](uint8_t* b) { st16(b + 17, 0); }},
      {"larger than the disk", [](uint8_t* b) { st16(b + 19, 0); st32(b + 32, 0x7FFFFFFF); }},
      {"areas beyond the volume", [](uint8_t* b) { st16(b + 14, 0xFFFF); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto storage = formatted(kVolume96MiB);
    c.damage(storage->data());
    FATFileSystem fs(storage.get());
    EXPECT_FALSE(fs.exists("/f.txt"));
    EXPECT_EQ(fs.open("/f.txt", 1), nullptr);
    EXPECT_EQ(fs.open("/new.txt", 2), nullptr);
    EXPECT_EQ(fs.open_directory("/"), nullptr);
    EXPECT_THROW(fs.free_space(), FATFSException);
  }
}

// A FAT16 volume on plain memory, with access to its FAT and root entries.
class DamagedChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_ = std::make_unique<MemoryStorage>(kVolume96MiB, kSector);
    ASSERT_TRUE(FATFileSystem::mkfs(storage_.get()));
    const uint8_t* b = storage_->data();
    fat_ = storage_->data() + static_cast<size_t>(ld16(b + 14)) * kSector;
    root_ = fat_ + static_cast<size_t>(ld16(b + 22)) * b[16] * kSector;
    fs_ = std::make_unique<FATFileSystem>(storage_.get());
  }

  // Root entry of an 8.3 name such as "FILE    BIN".
  uint8_t* root_entry(const char* sfn) {
    for (uint8_t* e = root_; e[0] != 0; e += 32) {
      if (std::memcmp(e, sfn, 11) == 0) return e;
    }
    ADD_FAILURE() << "no entry " << sfn;
    return root_;
  }
  uint16_t next(uint16_t c) { return ld16(fat_ + 2 * c); }
  void link(uint16_t c, uint16_t to) { st16(fat_ + 2 * c, to); }
  // The last cluster of the chain starting at `c`.
  uint16_t last(uint16_t c) {
    while (next(c) < 0xFFF8) c = next(c);
    return c;
  }
  // Forgets cached state: the volume mounts again from the patched bytes.
  void remount() {
    fs_.reset();
    fs_ = std::make_unique<FATFileSystem>(storage_.get());
  }

  std::unique_ptr<MemoryStorage> storage_;
  std::unique_ptr<FATFileSystem> fs_;
  uint8_t* fat_ = nullptr;
  uint8_t* root_ = nullptr;
};

TEST_F(DamagedChainTest, LoopingChainsFailReadsAndSeeksButStillRemove) {
  // /a.bin and /b.bin hold 5 clusters each; every looping file then claims
  // 40 clusters, which repeating the loop would serve.
  struct Case {
    const char* name;
    std::function<void(uint16_t a, uint16_t b)> close_loop;
    bool b_loops;
    uint32_t lost;  // clusters no chain reaches any more, so never freed
  };
  const Case cases[] = {
      {"back to its start", [this](uint16_t a, uint16_t) { link(last(a), a); }, false, 0},
      {"into its middle", [this](uint16_t a, uint16_t) { link(last(a), next(next(a))); }, false, 0},
      {"onto itself", [this](uint16_t a, uint16_t) { link(a, a); }, false, 4},
      {"through the other file", [this](uint16_t a, uint16_t b) { link(last(a), b); link(last(b), a); },
       true, 0},
  };
  const std::string data_a = pattern_bytes(5 * 4096, 3);
  const std::string data_b = pattern_bytes(5 * 4096, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_.reset();
    ASSERT_TRUE(FATFileSystem::mkfs(storage_.get()));
    remount();
    const uint32_t fresh = fs_->free_space();
    ASSERT_TRUE(put_file(*fs_, "/a.bin", data_a));
    ASSERT_TRUE(put_file(*fs_, "/b.bin", data_b));
    fs_.reset();
    uint8_t* a = root_entry("A       BIN");
    uint8_t* b = root_entry("B       BIN");
    c.close_loop(ld16(a + 26), ld16(b + 26));
    st32(a + 28, 40 * 4096);
    if (c.b_loops) st32(b + 28, 40 * 4096);
    remount();

    fatfs::FIL file{};
    ASSERT_EQ(fatfs::f_open(&file, "/a.bin", fatfs::FA_READ), fatfs::FR_OK);
    std::string back(40 * 4096, '\0');
    unsigned done = 0;
    EXPECT_EQ(fatfs::f_read(&file, back.data(), static_cast<unsigned>(back.size()), &done), fatfs::FR_INT_ERR);
    EXPECT_EQ(fatfs::f_lseek(&file, 39 * 4096 + 5), fatfs::FR_INT_ERR);
    fatfs::f_close(&file);
    if (c.b_loops) {
      std::unique_ptr<File> f(fs_->open("/b.bin", 1));
      ASSERT_TRUE(f);
      EXPECT_LT(f->read(back.data(), static_cast<int>(back.size())), 40 * 4096);
    } else {
      EXPECT_TRUE(get_file(*fs_, "/b.bin") == data_b);
    }

    EXPECT_TRUE(fs_->remove("/a.bin"));
    EXPECT_TRUE(fs_->remove("/b.bin"));
    EXPECT_EQ(fs_->free_space(), fresh - c.lost * 4096);
  }
}

TEST_F(DamagedChainTest, ChainIntoAFreeClusterGivesAShortRead) {
  const std::string data = pattern_bytes(3 * 4096, 4);
  ASSERT_TRUE(put_file(*fs_, "/file.bin", data));
  fs_.reset();
  uint16_t first = ld16(root_entry("FILE    BIN") + 26);
  link(next(first), 0);  // the second cluster now leads nowhere
  remount();
  std::unique_ptr<File> f(fs_->open("/file.bin", 1));
  ASSERT_TRUE(f);
  std::string back(data.size(), '\0');
  EXPECT_EQ(f->read(back.data(), static_cast<int>(back.size())), 2 * 4096);
  EXPECT_EQ(f->read(back.data(), 10), 0);
  EXPECT_FALSE(f->seek(1)) << "the error sticks to the file";
}

TEST_F(DamagedChainTest, AStrayReservedEntryDoesNotStopAllocation) {
  // 1 is reserved: no chain links to it and no allocation may take it.
  fs_.reset();
  link(10, 1);
  remount();
  const std::string data = pattern_bytes(20 * 4096, 6);
  ASSERT_TRUE(put_file(*fs_, "/file.bin", data)) << "allocation passes cluster 10";
  EXPECT_TRUE(fs_->create_directory("/dir"));
  EXPECT_TRUE(get_file(*fs_, "/file.bin") == data);
  EXPECT_EQ(next(10), 1) << "the stray entry is left alone";
}

TEST_F(DamagedChainTest, CyclicDirectoryChainEndsLookupsListingAndGrowth) {
  // Exactly two full clusters: ".", ".." and 254 short names.
  ASSERT_TRUE(fs_->create_directory("/DIR"));
  for (int i = 0; i < 254; ++i) ASSERT_TRUE(put_file(*fs_, "/DIR/F" + std::to_string(i), "x"));
  fs_.reset();
  uint16_t first = ld16(root_entry("DIR        ") + 26);
  ASSERT_LT(next(first), 0xFFF8);
  ASSERT_GE(next(next(first)), 0xFFF8);
  link(last(first), first);
  remount();
  EXPECT_FALSE(fs_->exists("/DIR/missing"));
  EXPECT_EQ(fs_->open("/DIR/new file", 2), nullptr) << "a cyclic directory cannot grow";
  EXPECT_EQ(get_file(*fs_, "/DIR/F7"), "x");
  size_t n = 0;
  std::unique_ptr<Directory> dir(fs_->open_directory("/DIR"));
  ASSERT_TRUE(dir);
  while (dir->next() != nullptr) ++n;
  EXPECT_GE(n, 254u);
  EXPECT_LE(n, 65536u);
  EXPECT_FALSE(fs_->remove_directory("/DIR"));
}

// A FAT32 volume on plain memory holding "/existing.txt", with access to
// its FAT, free-space record and root directory.
class DamagedFat32Test : public ::testing::Test {
 protected:
  void format() {
    storage_ = std::make_unique<MemoryStorage>(300u << 20, kSector);
    ASSERT_TRUE(FATFileSystem::mkfs(storage_.get()));
    {
      FATFileSystem fs(storage_.get());
      ASSERT_TRUE(put_file(fs, "/existing.txt", "kept"));
    }
    uint8_t* b = storage_->data();
    ASSERT_EQ(std::string(reinterpret_cast<char*>(b) + 82, 8), "FAT32   ");
    fat_ = b + static_cast<size_t>(ld16(b + 14)) * kSector;
    free_info_ = b + static_cast<size_t>(ld16(b + 48)) * kSector;
    uint32_t data = ld16(b + 14) + b[16] * ld32(b + 36);
    root_cluster_ = ld32(b + 44);
    root_ = b + static_cast<size_t>(data + (root_cluster_ - 2) * b[13]) * kSector;
  }
  static uint32_t ld32(const uint8_t* p) { return ld16(p) | (static_cast<uint32_t>(ld16(p + 2)) << 16); }

  std::unique_ptr<MemoryStorage> storage_;
  uint8_t* fat_ = nullptr;
  uint8_t* free_info_ = nullptr;
  uint8_t* root_ = nullptr;
  uint32_t root_cluster_ = 0;
};

TEST_F(DamagedFat32Test, AFileJustCreatedCanBeFoundAndRemoved) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const Case cases[] = {
      // With no allocation hint (a valid state of the record) the search
      // starts at cluster 2, the root.
      {"root cluster marked free", [this] {
         st32(fat_ + 4 * root_cluster_, 0);
         st32(free_info_ + 492, 0xFFFFFFFF);
       }},
      // Entries after the end mark are free whatever they hold; the new
      // name's two entries must go there, not after them where look-ups
      // never reach, and what follows must not come to light.
      {"entries after the end mark", [this] {
         ASSERT_NE(root_[0], 0);
         ASSERT_EQ(root_[32], 0);
         root_[64] = 0x9A;
         root_[96] = 0x9A;
       }},
  };
  const std::string data = pattern_bytes(10000, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    format();
    c.damage();
    FATFileSystem fs(storage_.get());
    ASSERT_TRUE(put_file(fs, "/new file.txt", data));
    EXPECT_EQ(listing(fs, "/"), (Names{"existing.txt", "new file.txt"}));
    EXPECT_TRUE(get_file(fs, "/new file.txt") == data);
    EXPECT_TRUE(fs.remove("/new file.txt"));
    EXPECT_EQ(listing(fs, "/"), Names{"existing.txt"});
    EXPECT_EQ(get_file(fs, "/existing.txt"), "kept");
  }
}

}  // namespace
}  // namespace base::fs
