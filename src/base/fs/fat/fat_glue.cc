// One translation unit on purpose: the file system pulls it in through the
// storage slot, which keeps the engine's hooks in every program that links
// the FAT file system, whatever the order of the static libraries.
#include "base/fs/fat/fat_glue.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "base/fs/storage.h"
#include "base/memory.h"
#include "kits/fatfs/disk_interface.h"

namespace base::fs {

namespace {

// A plain pointer without a lock: set it before other threads start using the volume and clear it
// after they stop.
Storage* g_storage = nullptr;
std::atomic<int64_t> g_lock_timeout_ns{kFatLockTimeout.count()};

}  // namespace

void set_fat_storage(Storage* storage) { g_storage = storage; }

Storage* fat_storage() { return g_storage; }

void set_fat_lock_timeout_for_testing(std::chrono::nanoseconds timeout) {
  g_lock_timeout_ns.store(timeout.count());
}

}  // namespace base::fs

namespace fatfs {

using base::fs::g_storage;

DSTATUS disk_status(uint8_t pdrv) {
  if (pdrv != 0) return STA_NODISK;
  if (g_storage == nullptr) return STA_NOINIT;
  return 0;
}

DSTATUS disk_initialize(uint8_t pdrv) {
  // There is no device to start up, so a filled slot is all that counts as ready.
  if (pdrv != 0 || g_storage == nullptr) return STA_NODISK;
  return 0;
}

DRESULT disk_read(uint8_t pdrv, uint8_t* buff, uint32_t sector, unsigned count) {
  if (pdrv != 0) return RES_PARERR;
  base::fs::Storage* storage = g_storage;
  if (storage == nullptr) return RES_NOTRDY;
  for (unsigned i = 0; i < count; ++i) {
    // Sector number and buffer offset advance together: for sector 100, count 3 and 4096-byte
    // sectors, the last pass reads sector 102 into buff + 8192. The cast makes the product size_t
    // wide.
    storage->read(sector + i, buff + static_cast<size_t>(i) * storage->sector_size());
  }
  return RES_OK;
}

DRESULT disk_write(uint8_t pdrv, const uint8_t* buff, uint32_t sector, unsigned count) {
  if (pdrv != 0) return RES_PARERR;
  base::fs::Storage* storage = g_storage;
  if (storage == nullptr) return RES_NOTRDY;
  for (unsigned i = 0; i < count; ++i) {
    storage->write(sector + i, buff + static_cast<size_t>(i) * storage->sector_size());
  }
  return RES_OK;
}

DRESULT disk_ioctl(uint8_t pdrv, uint8_t cmd, void* buff) {
  if (pdrv != 0) return RES_PARERR;
  base::fs::Storage* storage = g_storage;
  if (storage == nullptr) return RES_NOTRDY;
  switch (cmd) {
    // The widths written here must match the variables the engine passes: 32 bits for the sector
    // count and block size, 16 for the sector size.
    case GET_SECTOR_COUNT:
      *static_cast<uint32_t*>(buff) = storage->sector_count();
      break;
    case GET_SECTOR_SIZE:
      *static_cast<uint16_t*>(buff) = static_cast<uint16_t>(storage->sector_size());
      break;
    case GET_BLOCK_SIZE:
      *static_cast<uint32_t*>(buff) = storage->sector_size();
      break;
    // Other commands, such as the engine's sync request, succeed with nothing done; an error here
    // would make its sync and close calls fail.
    default:
      break;
  }
  return RES_OK;
}

void* ff_memalloc(unsigned size) {
  // The engine expects null, never an exception, when memory runs out.
  try {
    return base::detail::alloc(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Pairs with ff_memalloc: blocks come from the base allocator and must go back to it.
void ff_memfree(void* block) { base::free(block); }

int ff_cre_syncobj(uint8_t vol, pthread_mutex_t** lock) {
  auto* mutex = new (std::nothrow) pthread_mutex_t();
  // In these lock hooks 0 means failure and 1 success, the reverse of the pthread convention.
  if (mutex == nullptr) return 0;
  pthread_mutex_init(mutex, nullptr);
  *lock = mutex;
  return 1;
}

int ff_del_syncobj(pthread_mutex_t* lock) {
  if (lock != nullptr) {
    pthread_mutex_destroy(lock);
    delete lock;
  }
  return 1;
}

// Turns the relative timeout into an absolute deadline, split into seconds and nanoseconds. A
// timeout of 1.5 s taken at 7.7 s first gives 8 s and 1,200,000,000 ns, and the carry makes that 9
// s and 200,000,000 ns. Without the carry the wait could be rejected as an invalid time, which the
// engine would see as a lock it did not get.
int ff_req_grant(pthread_mutex_t* lock) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  int64_t ns = base::fs::g_lock_timeout_ns.load();
  deadline.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
  deadline.tv_nsec += static_cast<long>(ns % 1'000'000'000);
  if (deadline.tv_nsec >= 1'000'000'000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1'000'000'000;
  }
  // The deadline was read from the monotonic clock, so the wait must name the same one; changes to
  // the wall clock then neither shorten nor stretch it.
  return pthread_mutex_clocklock(lock, CLOCK_MONOTONIC, &deadline) == 0 ? 1 : 0;
}

void ff_rel_grant(pthread_mutex_t* lock) { pthread_mutex_unlock(lock); }

}  // namespace fatfs
