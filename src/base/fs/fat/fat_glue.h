// The FAT engine's lower boundary (kits/fatfs/disk_interface.h) as this
// program serves it: the disk layer over one process-wide storage slot, the
// memory hooks on the base allocator, and a pthread mutex per volume taken
// with a deadline. The disk layer ignores the storage's per-sector answers:
// a storage refuses only sectors past its end, and the engine checks every
// volume against the sector count first. GET_BLOCK_SIZE answers the sector
// size, so formatting aligns the data area to 4096 sectors.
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
