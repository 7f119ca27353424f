// Working-set measurement with the kernel's idle-page tracking.
#pragma once

#include <cstdint>
#include <string>

namespace base {

// Walk modes.
constexpr int32_t kWorkingSetCount = 0;  // count accessed pages
constexpr int32_t kWorkingSetMark = 1;   // mark resident pages idle

// Every path below ("/proc/<pid>/maps", "/proc/<pid>/pagemap",
// "/sys/kernel/mm/page_idle/bitmap") is read under `root`; "" is the
// machine. Failures are logged at ERROR on the log (never standard output)
// and never thrown. Needs privileges: without them sizes read 0.

// Marks every resident page of this process idle.
void working_set_reset(const std::string& root = "");

// Bytes of this process's pages accessed since the last reset: the count of
// present pages whose idle bit is clear, times the page size; 0 when the
// files cannot be used. Not reentrant: the count is process-wide.
int64_t working_set_bytes(const std::string& root = "");

// Walks every mapping of `pid` that lies below the kernel's address range.
// Stops at the first mapping whose files cannot be opened (logged once).
// 0 when the mappings list was read, 1 when it cannot be.
int32_t working_set_walk(int32_t pid, int32_t mode, const std::string& root = "");

// Walks the pages of [start, end): mode 1 sets all 64 bits of the bitmap
// word of each present page's frame (frames of other processes included);
// mode 0 counts present pages whose bit is clear. Pages with frame number 0
// are neither marked nor counted. A seek, read or write failure is logged
// and ends the range. 0 when walked (also after such an end), 2 when the
// page map or the bitmap cannot be opened.
int32_t working_set_walk_range(int32_t pid, uint64_t start, uint64_t end, int32_t mode,
                               const std::string& root = "");

}  // namespace base
