// The job system's fork-join loops. A loop is published as a pointer that
// idle workers poll; a worker joins by counting itself active before it
// reads the pointer again, so the caller, which clears the pointer and then
// waits for the active count to drop to zero, never returns while a worker
// can still touch the loop. Late workers find the loop cleared and go back
// to waiting: a descheduled worker does not hold the loop up.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kits/jolt/jolt.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace JPH {
namespace {

thread_local int tls_thread_index = 0;
// Set while the thread runs a chunk: a nested loop then runs inline.
thread_local bool tls_in_chunk = false;

// Polls before a worker sleeps: long enough to bridge the serial parts of a
// physics step between two loops, short enough not to burn a core between
// frames of a shared machine.
constexpr int kSpinsBeforeSleep = 1 << 15;

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

struct alignas(64) Counter {
  std::atomic<uint64> value{0};
};

struct Loop {
  JobSystemThreadPool::ChunkFunction body;
  void* context;
  int begin, end, chunk_size, chunks;
  std::atomic<int> next{0};
};

}  // namespace

struct JobSystemThreadPool::Pool {
  std::vector<std::thread> threads;
  int participants = 1;
  std::vector<Counter> chunks_run;  // [0] the callers, [i] worker i

  alignas(64) std::atomic<Loop*> current{nullptr};
  std::atomic<uint64> generation{0};
  alignas(64) std::atomic<int> active{0};
  std::atomic<int> sleepers{0};
  // One loop at a time; a second caller runs inline.
  std::atomic<bool> busy{false};

  std::mutex mutex;
  std::condition_variable wake;
  bool quit = false;

  void run_chunks(Loop& loop, int thread) {
    uint64 done = 0;
    tls_in_chunk = true;
    for (;;) {
      const int chunk = loop.next.fetch_add(1, std::memory_order_relaxed);
      if (chunk >= loop.chunks) break;
      const int first = loop.begin + chunk * loop.chunk_size;
      loop.body(loop.context, first, std::min(loop.end, first + loop.chunk_size), chunk);
      ++done;
    }
    tls_in_chunk = false;
    if (done) chunks_run[thread].value.fetch_add(done, std::memory_order_relaxed);
  }

  void work(int index) {
    tls_thread_index = index;
    uint64 seen = 0;
    for (;;) {
      int spins = 0;
      while (generation.load(std::memory_order_acquire) == seen) {
        if (++spins < kSpinsBeforeSleep) {
          // Mostly yield: on a machine with more threads than cores the
          // thread holding the next loop's serial part may need this core.
          if (spins % 16 != 0) relax();
          else std::this_thread::yield();
          continue;
        }
        std::unique_lock<std::mutex> lock(mutex);
        sleepers.fetch_add(1);
        wake.wait(lock, [&] { return quit || generation.load() != seen; });
        sleepers.fetch_sub(1);
        if (quit) return;
        spins = 0;
      }
      active.fetch_add(1);
      seen = generation.load();
      if (Loop* loop = current.load()) run_chunks(*loop, index);
      active.fetch_sub(1, std::memory_order_release);
    }
  }
};

JobSystemThreadPool::JobSystemThreadPool(uint, uint, int num_threads)
    : pool_(std::make_unique<Pool>()) {
  if (num_threads < 0)
    num_threads = std::max(0, static_cast<int>(std::thread::hardware_concurrency()) - 1);
  pool_->participants = std::min(num_threads + 1, kMaxParticipants);
  pool_->chunks_run = std::vector<Counter>(static_cast<size_t>(num_threads) + 1);
  for (int i = 0; i < num_threads; ++i) {
    // Workers beyond the participants only wait for the end.
    if (i + 1 < pool_->participants)
      pool_->threads.emplace_back([pool = pool_.get(), i] { pool->work(i + 1); });
    else
      pool_->threads.emplace_back([pool = pool_.get()] {
        std::unique_lock<std::mutex> lock(pool->mutex);
        pool->wake.wait(lock, [pool] { return pool->quit; });
      });
  }
}

JobSystemThreadPool::~JobSystemThreadPool() {
  {
    std::lock_guard<std::mutex> lock(pool_->mutex);
    pool_->quit = true;
  }
  pool_->wake.notify_all();
  for (std::thread& thread : pool_->threads) thread.join();
}

int JobSystemThreadPool::GetNumThreads() const { return static_cast<int>(pool_->threads.size()); }

int JobSystemThreadPool::GetParticipants() const { return pool_->participants; }

int JobSystemThreadPool::ChunkCount(int count, int grain) const {
  if (count <= 0) return 0;
  const int most = kChunksPerParticipant * pool_->participants;
  int size = std::max(grain, 1);
  size = std::max(size, (count + most - 1) / most);
  return (count + size - 1) / size;
}

int JobSystemThreadPool::ParallelFor(int begin, int end, int grain, ChunkFunction body,
                                     void* context) {
  Pool& pool = *pool_;
  Loop loop;
  loop.body = body;
  loop.context = context;
  loop.begin = begin;
  loop.end = end;
  loop.chunks = ChunkCount(end - begin, grain);
  if (loop.chunks == 0) return 0;
  loop.chunk_size = (end - begin + loop.chunks - 1) / loop.chunks;

  bool expected = false;
  const bool inline_only = pool.participants == 1 || loop.chunks == 1 || tls_in_chunk ||
                           !pool.busy.compare_exchange_strong(expected, true);
  if (inline_only) {
    const bool nested = tls_in_chunk;
    pool.run_chunks(loop, 0);
    tls_in_chunk = nested;
    return loop.chunks;
  }
  pool.current.store(&loop);
  pool.generation.fetch_add(1);
  if (pool.sleepers.load() > 0) {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.wake.notify_all();
  }
  pool.run_chunks(loop, 0);
  pool.current.store(nullptr);
  // A worker still in a chunk may have lost its core to another process:
  // give the core up rather than spin against it.
  for (int spins = 0; pool.active.load(std::memory_order_acquire) != 0; ++spins) {
    if (spins < 64) relax();
    else std::this_thread::yield();
  }
  pool.busy.store(false, std::memory_order_release);
  return loop.chunks;
}

std::vector<uint64> JobSystemThreadPool::GetChunksRun() const {
  std::vector<uint64> counts;
  for (const Counter& counter : pool_->chunks_run) counts.push_back(counter.value.load());
  return counts;
}

int JobSystemThreadPool::CurrentThreadIndex() { return tls_thread_index; }

}  // namespace JPH
