// The FAT engine's lower boundary as this program serves it: the disk layer
// over one process-wide storage slot, memory hooks on the base allocator,
// and one pthread mutex per volume with a lock deadline. The functions
// themselves are the ones declared in kits/fatfs/disk_interface.h:
//
// disk_status: drive other than 0 STA_NODISK, empty slot STA_NOINIT, else 0.
// disk_initialize: drive other than 0 or empty slot STA_NODISK, else 0.
// disk_read/disk_write: drive other than 0 RES_PARERR, empty slot
//   RES_NOTRDY, else every sector through Storage::read/write and RES_OK
//   (the per-sector answers are not looked at).
// disk_ioctl: the same refusals; GET_SECTOR_COUNT the sector count (uint32),
//   GET_SECTOR_SIZE the sector size (uint16), GET_BLOCK_SIZE the sector size
//   (uint32; so formatting aligns areas to that many sectors); every other
//   command does nothing and answers RES_OK.
// ff_memalloc: base::detail::alloc, null instead of std::bad_alloc.
// ff_memfree: base::free.
// ff_cre_syncobj: a default mutex on the heap (1), or 0 when out of memory.
// ff_del_syncobj: deletes a non-null mutex, answers 1.
// ff_req_grant: locks with a deadline of now + the lock timeout on the
//   monotonic clock; 1 when taken, 0 on timeout or error.
// ff_rel_grant: unlocks.
#pragma once

#include <chrono>

namespace base::fs {

class Storage;

// How long ff_req_grant waits for a volume's lock.
inline constexpr std::chrono::nanoseconds kFatLockTimeout{10'000'000'000};

// The storage slot the disk layer serves; null when no volume is active.
void set_fat_storage(Storage* storage);
Storage* fat_storage();

// Test only: replaces the lock deadline (pass kFatLockTimeout to restore).
void set_fat_lock_timeout_for_testing(std::chrono::nanoseconds timeout);

}  // namespace base::fs
