// Bullet's threading hooks, routed to the kit's job system (kit-internal).
//
// Debian's Bullet is built without BT_THREADSAFE: its btParallelFor runs
// the whole range on the calling thread, its spin mutexes do nothing and
// every thread gets index 0, while its Mt classes are compiled in. This
// file defines those entry points again (btParallelFor, btParallelSum,
// btSetTaskScheduler, btGetTaskScheduler, btGetCurrentThreadIndex,
// btIsMainThread, btThreadsAreRunning and btSpinMutex) in the executable,
// where the dynamic linker binds Bullet's own calls to them.
#pragma once

namespace JPH {

class JobSystemThreadPool;

namespace bullet_threads {

// The most threads Bullet's per-thread tables are made for.
int max_threads();
// Whether Bullet's calls reach the definitions here (they do when the kit
// is linked into the executable); false when they bind to the library's
// own, single-threaded ones.
bool hooked();

// While alive, Bullet's parallel loops on this thread run on `pool` (null:
// inline). One scope at a time per process; the constructor waits for the
// previous one to end.
class Scope {
 public:
  explicit Scope(JobSystemThreadPool* pool);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  // The threads a loop is spread over: 1 without a pool or hook.
  int participants() const;
};

}  // namespace bullet_threads
}  // namespace JPH
