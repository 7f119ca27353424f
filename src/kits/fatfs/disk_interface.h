// The lower boundary of the FAT engine: functions the engine calls and its
// user defines (one disk, drive 0, sectors of kSectorSize bytes; memory for
// working buffers; one lock per volume).
#pragma once

#include <pthread.h>

#include <cstdint>

namespace fatfs {

// Disk status bits.
using DSTATUS = uint8_t;
inline constexpr DSTATUS STA_NOINIT = 0x01;   // not initialised
inline constexpr DSTATUS STA_NODISK = 0x02;   // no medium
inline constexpr DSTATUS STA_PROTECT = 0x04;  // write protected

// Disk results.
enum DRESULT : int {
  RES_OK = 0,
  RES_ERROR = 1,
  RES_WRPRT = 2,
  RES_NOTRDY = 3,
  RES_PARERR = 4,
};

// disk_ioctl commands and the type each one writes to `data`.
inline constexpr uint8_t CTRL_SYNC = 0;         // nothing
inline constexpr uint8_t GET_SECTOR_COUNT = 1;  // uint32_t sectors
inline constexpr uint8_t GET_SECTOR_SIZE = 2;   // uint16_t bytes
inline constexpr uint8_t GET_BLOCK_SIZE = 3;    // uint32_t erase block in sectors

// The engine only ever passes drive 0.
DSTATUS disk_status(uint8_t drive);
DSTATUS disk_initialize(uint8_t drive);
DRESULT disk_read(uint8_t drive, uint8_t* data, uint32_t sector, unsigned count);
DRESULT disk_write(uint8_t drive, const uint8_t* data, uint32_t sector, unsigned count);
DRESULT disk_ioctl(uint8_t drive, uint8_t cmd, void* data);

// Working buffers; ff_memalloc answers null when memory is exhausted and
// must not throw.
void* ff_memalloc(unsigned size);
void ff_memfree(void* block);

// The volume lock: create (1 = done, 0 = failed), delete (answers 1), take
// (1 = taken, 0 = not granted in time: the call fails with FR_TIMEOUT) and
// give back.
int ff_cre_syncobj(uint8_t volume, pthread_mutex_t** lock);
int ff_del_syncobj(pthread_mutex_t* lock);
int ff_req_grant(pthread_mutex_t* lock);
void ff_rel_grant(pthread_mutex_t* lock);

}  // namespace fatfs
