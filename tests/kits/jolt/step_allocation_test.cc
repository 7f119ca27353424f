// Heap allocations of the physics steps: the program's C allocator entry
// points are replaced by counting ones (forwarding to the C library's), and
// counting is switched on around PhysicsSystem::Update only. The scene is
// the game-physics workload's, on one thread and on eight.
#include <dlfcn.h>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "kits/jolt/jolt.h"
#include "veltrix/jolt/layers.h"
#include "veltrix/jolt/scene.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
// The first few counted calls' stacks, for the failure message.
constexpr int kStacks = 12, kDepth = 24;
void* stacks[kStacks][kDepth];
int depths[kStacks];
// Those of the last step that allocated.
void* last_stacks[kStacks][kDepth];
int last_depths[kStacks];
long last_count = 0;
thread_local bool in_hook = false;

// Counted calls made inside Bullet's parallel solver's contact set-up,
// which keeps its per-manifold table in a local array: a heap block per
// step that no setting or pool avoids.
std::atomic<long> forced{0};

bool from_contact_setup(void* const* frames, int depth) {
  for (int i = 0; i < depth; ++i) {
    Dl_info info;
    if (dladdr(frames[i], &info) != 0 && info.dli_sname != nullptr &&
        std::strstr(info.dli_sname, "allocAllContactConstraints") != nullptr)
      return true;
  }
  return false;
}

void count() {
  if (!counting.load(std::memory_order_relaxed) || in_hook) return;
  in_hook = true;
  const long n = allocations.fetch_add(1, std::memory_order_relaxed);
  void* frames[kDepth];
  const int depth = backtrace(frames, kDepth);
  if (from_contact_setup(frames, depth)) forced.fetch_add(1, std::memory_order_relaxed);
  if (n < kStacks) {
    std::memcpy(stacks[n], frames, sizeof frames);
    depths[n] = depth;
  }
  in_hook = false;
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
  count();
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  count();
  return __libc_calloc(n, size);
}
void* realloc(void* block, size_t size) {
  count();
  return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) {
  count();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  count();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, size_t alignment, size_t size) {
  count();
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *block = p;
  return 0;
}
void free(void* block) { __libc_free(block); }
}

namespace veltrix {
namespace {

struct Steps {
  std::vector<long> counts;  // per step
  long forced = 0;           // of them, Bullet's contact set-up's
};

long total(const Steps& steps);

// Allocations of every Update of `first` frames, handed to `check_first`,
// then of `frames` more (returned), with the workload's settings,
// temporary allocator and job system.
template <typename Check>
Steps count_steps(int job_threads, int first, int frames, Check check_first) {
  // The first backtrace loads the unwinder, which allocates.
  void* warm[1];
  backtrace(warm, 1);
  JPH::RegisterDefaultAllocator();
  JPH::TempAllocatorImpl temp(10 * 1024 * 1024);
  JPH::JobSystemThreadPool jobs(2048, 8, job_threads - 1);
  BPLayerInterfaceImpl broad_phase_layers;
  ObjectVsBroadPhaseLayerFilterImpl object_vs_broad_phase;
  ObjectLayerPairFilterImpl pairs;
  ConvexScene scene;
  JPH::PhysicsSystem physics;
  physics.Init(10240, 0, 65536, 10240, broad_phase_layers, object_vs_broad_phase, pairs);
  scene.create_bodies(&physics, false);
  physics.OptimizeBroadPhase();
  auto run = [&](int n) {
    Steps steps;
    forced = 0;
    last_count = 0;
    for (int frame = 0; frame < n; ++frame) {
      allocations = 0;
      counting = true;
      physics.Update(1.0f / 60.0f, 1, &temp, &jobs);
      counting = false;
      steps.counts.push_back(allocations.load());
      if (steps.counts.back() > 0) {
        std::memcpy(last_stacks, stacks, sizeof stacks);
        std::memcpy(last_depths, depths, sizeof depths);
        last_count = steps.counts.back();
      }
    }
    steps.forced = forced.load();
    return steps;
  };
  check_first(run(first));
  return run(frames);
}

long total(const Steps& steps) {
  long sum = 0;
  for (long c : steps.counts) sum += c;
  return sum;
}

// The stacks of the last step that allocated.
void print_stacks() {
  for (int i = 0; i < kStacks && i < last_count; ++i) {
    std::fprintf(stderr, "allocation %d of %ld in the last step that allocated:\n", i,
                 last_count);
    backtrace_symbols_fd(last_stacks[i], last_depths[i], STDERR_FILENO);
  }
}

// One iteration as the workload times it, and 25 frames more. New
// contacts come from the pools, so while the pile forms (the first 125
// frames) what allocates is the growth of Bullet's own tables (islands,
// their manifold lists), far fewer blocks than the contacts made (some
// 9000 manifolds and as many algorithms); once it has settled a step on
// one thread allocates nothing, on eight nothing but the parallel solver's
// one table per step.
TEST(PhysicsStepAllocationTest, StepsTakeContactsFromThePools) {
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    const Steps settled = count_steps(threads, 125, 25, [&](const Steps& steps) {
      std::fprintf(stderr, "%d threads: %ld allocations in the first 125 steps (%ld in the "
                   "first), %ld of them the parallel solver's tables\n",
                   threads, total(steps), steps.counts[0], steps.forced);
      EXPECT_LT(total(steps), 2000);
    });
    const long sum = total(settled);
    if (sum != settled.forced) print_stacks();
    EXPECT_EQ(sum - settled.forced, 0);
    EXPECT_LE(settled.forced, threads == 1 ? 0 : 25);
  }
}

}  // namespace
}  // namespace veltrix
