#include "kits/jolt/bullet_threads.h"

#include <LinearMath/btThreads.h>
#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "kits/jolt/jolt.h"

namespace JPH {
namespace bullet_threads {
namespace {

std::atomic<int> loops_running{0};

// Bullet's scheduler interface over the job system of the current scope.
class KitScheduler : public btITaskScheduler {
 public:
  KitScheduler() : btITaskScheduler("veltrix job system") {}

  JobSystemThreadPool* pool = nullptr;

  int getMaxNumThreads() const override { return JobSystemThreadPool::kMaxParticipants; }
  // Outside a scope Bullet only sizes per-thread tables (the dispatcher's
  // manifold batches), which must then fit any pool.
  int getNumThreads() const override {
    return pool ? pool->GetParticipants() : JobSystemThreadPool::kMaxParticipants;
  }
  void setNumThreads(int) override {}

  void parallelFor(int begin, int end, int grain, const btIParallelForBody& body) override {
    if (pool == nullptr || JobSystemThreadPool::CurrentThreadIndex() != 0) {
      body.forLoop(begin, end);
      return;
    }
    loops_running.fetch_add(1);
    pool->ParallelFor(
        begin, end, grain,
        [](void* context, int first, int last, int) {
          static_cast<const btIParallelForBody*>(context)->forLoop(first, last);
        },
        const_cast<btIParallelForBody*>(&body));
    loops_running.fetch_sub(1);
  }

  btScalar parallelSum(int begin, int end, int grain, const btIParallelSumBody& body) override {
    if (pool == nullptr || JobSystemThreadPool::CurrentThreadIndex() != 0)
      return body.sumLoop(begin, end);
    // One slot per chunk, added in chunk order: the same sum whichever
    // thread ran which chunk.
    struct Sum {
      const btIParallelSumBody* body;
      btScalar parts[JobSystemThreadPool::kChunksPerParticipant *
                     JobSystemThreadPool::kMaxParticipants];
    } sum;
    sum.body = &body;
    loops_running.fetch_add(1);
    const int chunks = pool->ParallelFor(
        begin, end, grain,
        [](void* context, int first, int last, int chunk) {
          auto* s = static_cast<Sum*>(context);
          s->parts[chunk] = s->body->sumLoop(first, last);
        },
        &sum);
    loops_running.fetch_sub(1);
    btScalar total = 0;
    for (int i = 0; i < chunks; ++i) total += sum.parts[i];
    return total;
  }
};

KitScheduler kit_scheduler;
btITaskScheduler* current_scheduler = &kit_scheduler;
std::mutex scope_mutex;

}  // namespace

int max_threads() { return JobSystemThreadPool::kMaxParticipants; }

bool hooked() {
  // Our definitions win only when the executable exports them, which the
  // linker does for the symbols a linked shared library refers to; they
  // all come from this file, so two stand for the rest.
  static const bool result =
      dlsym(RTLD_DEFAULT, "_Z13btParallelForiiiRK18btIParallelForBody") ==
          reinterpret_cast<void*>(&btParallelFor) &&
      dlsym(RTLD_DEFAULT, "_Z23btGetCurrentThreadIndexv") ==
          reinterpret_cast<void*>(&btGetCurrentThreadIndex);
  return result;
}

Scope::Scope(JobSystemThreadPool* pool) {
  scope_mutex.lock();
  kit_scheduler.pool = hooked() ? pool : nullptr;
}

Scope::~Scope() {
  kit_scheduler.pool = nullptr;
  scope_mutex.unlock();
}

int Scope::participants() const {
  return kit_scheduler.pool ? kit_scheduler.pool->GetParticipants() : 1;
}

}  // namespace bullet_threads
}  // namespace JPH

using JPH::bullet_threads::current_scheduler;

// The definitions that stand in for Bullet's own, in its signatures.

bool btIsMainThread() { return JPH::JobSystemThreadPool::CurrentThreadIndex() == 0; }

bool btThreadsAreRunning() { return JPH::bullet_threads::loops_running.load() != 0; }

unsigned int btGetCurrentThreadIndex() {
  return static_cast<unsigned int>(JPH::JobSystemThreadPool::CurrentThreadIndex());
}

void btResetThreadIndexCounter() {}

void btSpinMutex::lock() {
  while (__atomic_exchange_n(&mLock, 1, __ATOMIC_ACQUIRE) != 0) {
    while (__atomic_load_n(&mLock, __ATOMIC_RELAXED) != 0) {
    }
  }
}

void btSpinMutex::unlock() { __atomic_store_n(&mLock, 0, __ATOMIC_RELEASE); }

bool btSpinMutex::tryLock() { return __atomic_exchange_n(&mLock, 1, __ATOMIC_ACQUIRE) == 0; }

void btSetTaskScheduler(btITaskScheduler* scheduler) {
  current_scheduler = scheduler ? scheduler : &JPH::bullet_threads::kit_scheduler;
}

btITaskScheduler* btGetTaskScheduler() { return current_scheduler; }

void btParallelFor(int begin, int end, int grain, const btIParallelForBody& body) {
  current_scheduler->parallelFor(begin, end, grain, body);
}

btScalar btParallelSum(int begin, int end, int grain, const btIParallelSumBody& body) {
  return current_scheduler->parallelSum(begin, end, grain, body);
}
