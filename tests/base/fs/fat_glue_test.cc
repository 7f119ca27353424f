/*
 * Tests the functions FatFs calls to reach its surroundings: disk access, memory and locks. Disk
 * calls go to whichever Storage sits in one global slot, which SlotScope fills for a test and
 * empties afterwards. The tests call these functions directly, without a mounted volume, and check
 * the result codes as well as the data. The lock timeout is global as well, so the test that
 * shortens it also restores it.
 */
#include "base/fs/fat/fat_glue.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/fs/storage.h"
#include "kits/fatfs/disk_interface.h"

namespace base::fs {
namespace {

using namespace fatfs;

constexpr uint32_t kSector = 4096;

// Puts a storage in the slot for the test's scope.
class SlotScope {
 public:
  // The slot holds a bare pointer, so a SlotScope is declared after its storage and clears the
  // slot before that storage is destroyed.
  explicit SlotScope(Storage* storage) { set_fat_storage(storage); }
  ~SlotScope() { set_fat_storage(nullptr); }
};

TEST(FatGlueTest, DiskLayerAnswersPerDriveAndSlot) {
  MemoryStorage storage(8 * kSector, kSector);
  std::vector<uint8_t> buf(kSector, 0);
  uint32_t count = 0;
  struct Case {
    const char* name;
    uint8_t drive;
    bool slot;
    DSTATUS status, initialize;
    DRESULT io;
  };
  // The drive number is checked before the slot, so drive 1 gives RES_PARERR even when the slot is
  // empty. With an empty slot, status and initialize differ: STA_NOINIT against STA_NODISK.
  const Case cases[] = {
      {"drive 1", 1, true, STA_NODISK, STA_NODISK, RES_PARERR},
      {"drive 1, empty slot", 1, false, STA_NODISK, STA_NODISK, RES_PARERR},
      {"empty slot", 0, false, STA_NOINIT, STA_NODISK, RES_NOTRDY},
      {"ready", 0, true, 0, 0, RES_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotScope slot(c.slot ? &storage : nullptr);
    EXPECT_EQ(disk_status(c.drive), c.status);
    EXPECT_EQ(disk_initialize(c.drive), c.initialize);
    EXPECT_EQ(disk_read(c.drive, buf.data(), 0, 1), c.io);
    EXPECT_EQ(disk_write(c.drive, buf.data(), 0, 1), c.io);
    EXPECT_EQ(disk_ioctl(c.drive, GET_SECTOR_COUNT, &count), c.io);
    EXPECT_EQ(disk_ioctl(c.drive, CTRL_SYNC, nullptr), c.io);
  }
}

TEST(FatGlueTest, IoctlAnswersGeometryInTheInterfaceWidths) {
  // 100663296 bytes divided by 4096 gives the 24576 sectors expected below.
  MemoryStorage storage(100663296, kSector);
  SlotScope slot(&storage);
  uint32_t count = 0, block = 0;
  uint16_t size[2] = {0, 0xBEEF};  // the second word must stay untouched
  EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_OK);
  EXPECT_EQ(disk_ioctl(0, GET_SECTOR_SIZE, size), RES_OK);
  EXPECT_EQ(disk_ioctl(0, GET_BLOCK_SIZE, &block), RES_OK);
  EXPECT_EQ(count, 24576u);
  EXPECT_EQ(size[0], 4096);
  EXPECT_EQ(size[1], 0xBEEF);
  EXPECT_EQ(block, 4096u) << "the block size is the sector size in bytes, not 1";
  // An unknown command is accepted, and the null buffer is not a problem for it.
  EXPECT_EQ(disk_ioctl(0, 99, nullptr), RES_OK);
}

TEST(FatGlueTest, MultiSectorTransfersGoSectorBySectorThroughTheStorage) {
  EncryptedMemoryStorage storage(8 * kSector, kSector);
  SlotScope slot(&storage);
  std::vector<uint8_t> in(3 * kSector), out(3 * kSector, 0), one(kSector);
  // The pattern repeats every 1792 bytes, which does not divide 4096, so the three sectors differ
  // and a swapped one would be noticed.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i / 7);
  ASSERT_EQ(disk_write(0, in.data(), 4, 3), RES_OK);
  ASSERT_EQ(disk_read(0, out.data(), 4, 3), RES_OK);
  EXPECT_EQ(out, in);
  // The transfer covered sectors 4 to 6, so sector 5 read directly from the storage must equal the
  // second block of the input.
  ASSERT_TRUE(storage.read(5, one.data()));
  EXPECT_EQ(std::memcmp(one.data(), in.data() + kSector, kSector), 0);
  // Sectors past the end are skipped; the layer still answers RES_OK.
  EXPECT_EQ(disk_read(0, out.data(), 7, 2), RES_OK);
}

TEST(FatGlueTest, MemallocAnswersNullInsteadOfThrowing) {
  void* block = ff_memalloc(64);
  ASSERT_NE(block, nullptr);
  ff_memfree(block);
  ff_memfree(nullptr);
  // In a child with a small address-space limit, a 4 GiB request must come
  // back as null rather than as an exception.
  auto exhausted = [] {
    // The limit is 512 MiB, far below the request. It applies only to the child process that
    // EXPECT_EXIT starts.
    rlimit limit{512u << 20, 512u << 20};
    setrlimit(RLIMIT_AS, &limit);
    void* p = nullptr;
    try {
      p = ff_memalloc(0xFFFFFFF0u);
    } catch (...) {
      std::_Exit(2);
    }
    // The exit code carries the outcome: 0 for null, 1 for a block that was granted, 2 for an
    // exception.
    std::_Exit(p == nullptr ? 0 : 1);
  };
  EXPECT_EXIT(exhausted(), ::testing::ExitedWithCode(0), "");
}

TEST(FatGlueTest, SyncObjectsLockUnlockAndDelete) {
  pthread_mutex_t* m = nullptr;
  ASSERT_EQ(ff_cre_syncobj(0, &m), 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ff_req_grant(m), 1);
  ff_rel_grant(m);
  // A second grant succeeds at once only if the release before it worked.
  EXPECT_EQ(ff_req_grant(m), 1);
  ff_rel_grant(m);
  EXPECT_EQ(ff_del_syncobj(m), 1);
  EXPECT_EQ(ff_del_syncobj(nullptr), 1);
}

TEST(FatGlueTest, ReqGrantGivesUpAfterTheDeadline) {
  EXPECT_EQ(kFatLockTimeout, std::chrono::seconds(10));
  pthread_mutex_t* m = nullptr;
  ASSERT_EQ(ff_cre_syncobj(0, &m), 1);
  set_fat_lock_timeout_for_testing(std::chrono::milliseconds(200));
  std::atomic<bool> held{false}, release{false};
  // The lock is held by another thread, and the wait on held below makes sure it is taken before
  // the clock starts.
  std::thread holder([&] {
    ff_req_grant(m);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ff_rel_grant(m);
  });
  while (!held) std::this_thread::yield();
  auto start = std::chrono::steady_clock::now();
  int granted = ff_req_grant(m);
  auto waited = std::chrono::steady_clock::now() - start;
  // The holder is let go and joined before the results are checked.
  release = true;
  holder.join();
  set_fat_lock_timeout_for_testing(kFatLockTimeout);
  EXPECT_EQ(granted, 0);
  // 190 leaves some slack below the 200 ms timeout, and the upper bound of 5 s stays under the
  // normal 10 s, so the shortened value must have been used.
  EXPECT_GE(waited, std::chrono::milliseconds(190));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(ff_req_grant(m), 1);  // free again once the holder let go
  ff_rel_grant(m);
  ff_del_syncobj(m);
}

}  // namespace
}  // namespace base::fs
