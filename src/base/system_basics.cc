/*
 * Asks the kernel about processors, memory and page size, and moves the calling thread between
 * processor 0 and its earlier affinity. The count and page size helpers turn a failed sysconf
 * answer of -1 into a usable minimum. Pinning and restoring share one saved set that is filled at
 * most once.
 */
#include "base/system_basics.h"

#include <sched.h>
#include <sys/sysinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace base {
namespace {

constexpr int kMinPageSize = 4096;

// The size of the processor set passed to the kernel: 1024 processors.
static_assert(sizeof(cpu_set_t) == 128);

// Written once by the main thread before any worker exists: no lock.
bool g_affinity_saved = false;
cpu_set_t g_saved_affinity;

// Passing this id to the sched_ calls affects the calling thread alone, not the whole process.
pid_t current_tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

}  // namespace

int threads_from_count(long reported) {
  return reported < 1 ? 1 : static_cast<int>(reported);
}

uint64_t memory_size_from(uint64_t total_units, uint64_t unit_bytes) {
  return total_units * unit_bytes;
}

int page_size_from(long reported) {
  return reported < kMinPageSize ? kMinPageSize : static_cast<int>(reported);
}

int threads_available() { return threads_from_count(sysconf(_SC_NPROCESSORS_ONLN)); }

uint64_t memory_size() {
  struct sysinfo info;
  if (sysinfo(&info) != 0) return 0;
  // totalram counts units of mem_unit bytes: 4194304 units of 4096 bytes are 16 GiB.
  return memory_size_from(info.totalram, info.mem_unit);
}

int page_size() { return page_size_from(sysconf(_SC_PAGESIZE)); }

void save_thread_affinity() {
  if (g_affinity_saved) return;
  CPU_ZERO(&g_saved_affinity);
  sched_getaffinity(current_tid(), sizeof(g_saved_affinity), &g_saved_affinity);
  g_affinity_saved = true;
}

int pin_thread_to_first_cpu() {
  // Must come before the set is narrowed, or a later restore would give back processor 0 only.
  save_thread_affinity();
  cpu_set_t first;
  CPU_ZERO(&first);
  CPU_SET(0, &first);
  return sched_setaffinity(current_tid(), sizeof(first), &first);
}

int restore_thread_affinity() {
  save_thread_affinity();
  return sched_setaffinity(current_tid(), sizeof(g_saved_affinity), &g_saved_affinity);
}

}  // namespace base
