#include "base/gadget/working_set.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <new>

#include <fmt/format.h>

#include "base/logging.h"

namespace base {
namespace {

// Mappings above this address belong to the kernel (the vsyscall page).
constexpr uint64_t kKernelAddressStart = 0xffff880000000000ULL;
constexpr uint64_t kFrameMask = 0x7FFFFFFFFFFFFFULL;  // bits 0-54 of a page-map entry
constexpr int32_t kRangeNotOpened = 2;

// Accessed pages of the current count; one measurement at a time.
int32_t g_accessed_pages = 0;

// Closes both descriptors on every path.
class FilePair {
 public:
  ~FilePair() {
    if (pagemap >= 0) close(pagemap);
    if (bitmap >= 0) close(bitmap);
  }
  int pagemap = -1;
  int bitmap = -1;
};

}  // namespace

int32_t working_set_walk_range(int32_t pid, uint64_t start, uint64_t end, int32_t mode,
                               const std::string& root) {
  const uint64_t page_size = static_cast<uint64_t>(getpagesize());
  std::string pagemap_path;
  try {
    pagemap_path = fmt::format("{}/proc/{}/pagemap", root, pid);
  } catch (const std::bad_alloc&) {
    LOG(ERROR) << "Cannot allocate memory";
    return kRangeNotOpened;
  }
  FilePair files;
  files.pagemap = open(pagemap_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (files.pagemap < 0) {
    LOG(ERROR) << "Cannot read pagemap file";
    return kRangeNotOpened;
  }
  const std::string bitmap_path = root + "/sys/kernel/mm/page_idle/bitmap";
  files.bitmap = open(bitmap_path.c_str(),
                      (mode == kWorkingSetMark ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
  if (files.bitmap < 0) {
    LOG(ERROR) << "Cannot read idlemap file";
    return kRangeNotOpened;
  }

  for (uint64_t address = start; address < end; address += page_size) {
    // (address / page size) * 8 rather than (address * 8) / page size: the
    // same offset for page-aligned addresses, without overflow.
    const off_t entry_offset = static_cast<off_t>((address / page_size) * 8);
    if (lseek(files.pagemap, entry_offset, SEEK_SET) == static_cast<off_t>(-1)) {
      LOG(ERROR) << "Cannot seek pagemap file";
      break;
    }
    uint64_t entry = 0;
    if (read(files.pagemap, &entry, sizeof(entry)) != static_cast<ssize_t>(sizeof(entry))) {
      LOG(ERROR) << "Cannot read pagemap file";
      break;
    }
    const uint64_t frame = entry & kFrameMask;
    if (frame == 0) continue;  // not present, or the frame is hidden from us
    const off_t word_offset = static_cast<off_t>((frame / 64) * 8);
    if (lseek(files.bitmap, word_offset, SEEK_SET) == static_cast<off_t>(-1)) {
      LOG(ERROR) << "Cannot seek idlemap file";
      break;
    }
    if (mode == kWorkingSetMark) {
      const uint64_t all_idle = ~0ULL;
      if (write(files.bitmap, &all_idle, sizeof(all_idle)) <= 0) {
        LOG(ERROR) << "Cannot write idlemap file";
        break;
      }
    } else {
      uint64_t word = 0;
      if (read(files.bitmap, &word, sizeof(word)) <= 0) {
        LOG(ERROR) << "Cannot read idlemap file";
        break;
      }
      if ((word & (1ULL << (frame % 64))) == 0) ++g_accessed_pages;
    }
  }
  return 0;
}

int32_t working_set_walk(int32_t pid, int32_t mode, const std::string& root) {
  std::string maps_path;
  try {
    maps_path = fmt::format("{}/proc/{}/maps", root, pid);
  } catch (const std::bad_alloc&) {
    LOG(ERROR) << "Cannot allocate memory";
    return 1;
  }
  std::ifstream maps(maps_path);
  if (!maps.is_open()) {
    LOG(ERROR) << "Cannot read maps file";
    return 1;
  }
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx", &start, &end) != 2) continue;
    if (start > kKernelAddressStart) continue;
    // Files that cannot be opened for one mapping cannot be opened for the
    // next either: the range has logged why, and the walk ends here instead
    // of repeating it for every mapping.
    if (working_set_walk_range(pid, start, end, mode, root) == kRangeNotOpened) break;
  }
  return 0;
}

void working_set_reset(const std::string& root) {
  working_set_walk(static_cast<int32_t>(getpid()), kWorkingSetMark, root);
}

int64_t working_set_bytes(const std::string& root) {
  g_accessed_pages = 0;
  working_set_walk(static_cast<int32_t>(getpid()), kWorkingSetCount, root);
  return static_cast<int64_t>(g_accessed_pages) * static_cast<int64_t>(getpagesize());
}

}  // namespace base
