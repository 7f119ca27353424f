/*
 * Exercises the allocation wrappers and the queries for page size, memory size, thread count and
 * thread affinity. The wrappers fail in two ways: alloc and aligned_alloc throw, while calloc and
 * realloc return null. Aligned blocks go back through aligned_free and the others through
 * base::free. The system queries are checked loosely on the live machine and exactly through
 * helpers that take the reported number as an argument. The affinity tests change the calling
 * thread and rely on the saved set to put it back.
 */
#include "base/memory.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "base/system_basics.h"

namespace base {
namespace {

constexpr size_t kHuge = std::numeric_limits<size_t>::max();

TEST(MemoryTest, AllocThrowsWhenSizeCannotBeMet) {
  EXPECT_THROW(detail::alloc(kHuge), std::bad_alloc);
  // kHuge - 4095 is already a multiple of 4096, so this request needs no rounding and fails purely
  // on its size.
  EXPECT_THROW(detail::aligned_alloc(kHuge - 4095, 4096), std::bad_alloc);
  // Rounding the size up to the alignment would wrap around.
  EXPECT_THROW(detail::aligned_alloc(kHuge, 4096), std::bad_alloc);
}

TEST(MemoryTest, CallocAndReallocReportFailureByNull) {
  // The product overflows size_t here and must be detected, not wrapped. In the next case nothing
  // overflows, but the size still cannot be met.
  EXPECT_EQ(detail::calloc(kHuge, 2), nullptr);
  EXPECT_EQ(detail::calloc(kHuge / 2, 1), nullptr);

  char* block = static_cast<char*>(detail::alloc(16));
  std::memcpy(block, "still here", 11);
  // A failed realloc leaves the old block valid and still owned by the caller. The result is
  // therefore not assigned to `block`, which would lose the only pointer to it.
  EXPECT_EQ(detail::realloc(block, kHuge / 2), nullptr);
  EXPECT_STREQ(block, "still here");
  block = static_cast<char*>(detail::realloc(block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "still here");
  base::free(block);
  base::free(nullptr);
}

TEST(MemoryTest, CallocZeroFills) {
  // The owner frees the block even when an ASSERT below leaves the test early.
  std::unique_ptr<unsigned char, detail::Deleter> block(
      static_cast<unsigned char*>(detail::calloc(1000, 4)));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 4000; ++i) ASSERT_EQ(block.get()[i], 0) << i;
}

// Sizes such as 100 at 64 and 280001 at the page size are not multiples of their alignment and
// must work all the same. Size 0 must also give a non-null block that can be freed.
TEST(MemoryTest, AlignedAllocHonoursAlignmentForAnySize) {
  const size_t page = static_cast<size_t>(page_size());
  struct Case {
    size_t size, alignment;
  } cases[] = {
      {64 * 3, 64}, {100, 64}, {1000, 256}, {page * 2, page}, {280001, page}, {0, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " at " << c.alignment);
    void* block = detail::aligned_alloc(c.size, c.alignment);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.alignment, 0u);
    std::memset(block, 1, c.size);
    aligned_free(block);
  }
  aligned_free(nullptr);
}

// jemalloc must be the allocator of every program, with the options compiled
// into it; sanitizer builds use the system allocator instead.
TEST(MemoryTest, JemallocIsTheConfiguredAllocator) {
  using Mallctl = int (*)(const char*, void*, size_t*, void*, size_t);
  // Looking the function up at run time lets the test link whether or not jemalloc is present.
  auto mallctl = reinterpret_cast<Mallctl>(dlsym(RTLD_DEFAULT, "mallctl"));
  if (mallctl == nullptr) GTEST_SKIP() << "system allocator (sanitizer build)";

  unsigned narenas = 0;
  // mallctl checks that the length matches the option's own type, so it is set again before the
  // size_t option is read.
  size_t length = sizeof(narenas);
  ASSERT_EQ(mallctl("opt.narenas", &narenas, &length, nullptr, 0), 0);
  EXPECT_EQ(narenas, 4u);

  size_t threshold = 0;
  length = sizeof(threshold);
  ASSERT_EQ(mallctl("opt.oversize_threshold", &threshold, &length, nullptr, 0), 0);
  EXPECT_EQ(threshold, 100663296u);
}

TEST(SystemBasicsTest, PageSizeIsNeverBelow4096) {
  EXPECT_GE(page_size(), 4096);
  // A power of two has a single bit set, so 16384 & 16383 is 0.
  EXPECT_EQ(page_size() & (page_size() - 1), 0);
  struct Case {
    long reported;
    int page;
  } cases[] = {{16384, 16384}, {65536, 65536}, {4096, 4096}, {1024, 4096}, {0, 4096}, {-1, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    EXPECT_EQ(page_size_from(c.reported), c.page);
  }
}

TEST(SystemBasicsTest, MemorySizeIsUnitsTimesUnit) {
  EXPECT_EQ(memory_size_from(1'000'000, 4096), 4'096'000'000u);
  // 24ull << 30 is 25769803776, which does not fit in 32 bits, so the result has to be 64 bits
  // wide.
  EXPECT_EQ(memory_size_from(24ull << 30, 1), 24ull << 30);
  EXPECT_GT(memory_size(), 0u);
}

TEST(SystemBasicsTest, ThreadsAvailableIsAtLeastOne) {
  EXPECT_GE(threads_available(), 1);
  // A count below one, including a reported -1, becomes 1, so callers can start or divide work by
  // the result.
  struct Case {
    long reported;
    int threads;
  } cases[] = {{16, 16}, {1, 1}, {0, 1}, {-1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    EXPECT_EQ(threads_from_count(c.reported), c.threads);
  }
}

bool same_affinity(const cpu_set_t& a, const cpu_set_t& b) {
  return CPU_EQUAL(&a, &b);
}

cpu_set_t current_affinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Process id 0 means the calling thread.
  sched_getaffinity(0, sizeof(set), &set);
  return set;
}

// Runs on the test's main thread, whose affinity is the one saved first.
TEST(SystemBasicsTest, SecondSaveKeepsTheFirstSet) {
  cpu_set_t original = current_affinity();
  save_thread_affinity();

  // Narrow the thread to one allowed processor, then save again.
  int last = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &original)) last = cpu;
  ASSERT_GE(last, 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(last, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  // If this second save replaced the first, the restore below would give back only the one
  // processor.
  save_thread_affinity();

  EXPECT_EQ(restore_thread_affinity(), 0);
  EXPECT_TRUE(same_affinity(current_affinity(), original));
}

TEST(SystemBasicsTest, PinsToFirstProcessorAndRestores) {
  cpu_set_t original = current_affinity();
  if (!CPU_ISSET(0, &original)) GTEST_SKIP() << "processor 0 is not allowed here";
  // This test makes no save of its own, so the set restored below must have been recorded by the
  // pin call or earlier.
  ASSERT_EQ(pin_thread_to_first_cpu(), 0);
  cpu_set_t pinned = current_affinity();
  EXPECT_EQ(CPU_COUNT(&pinned), 1);
  EXPECT_TRUE(CPU_ISSET(0, &pinned));
  EXPECT_EQ(restore_thread_affinity(), 0);
  EXPECT_TRUE(same_affinity(current_affinity(), original));
}

}  // namespace
}  // namespace base
