/*
 * Runs a rigid-body simulation whose long-lived parts sit in one context, while the world is built
 * afresh for every run. initialize() must come first, because simulate() dereferences the context
 * without a test. Each simulate() call fills a local physics system from the scene and steps it
 * with the context's scratch allocator and job system.
 */
#include "veltrix/workload/cpu/jolt/jolt_workload.h"

#include <cstdlib>
#include <new>

#include "base/memory.h"
#include "kits/jolt/jolt.h"
#include "veltrix/check_exception.h"
#include "veltrix/jolt/layers.h"
#include "veltrix/jolt/scene.h"

namespace veltrix {
namespace {

constexpr JPH::uint kTempAllocatorBytes = 10 * 1024 * 1024;
constexpr JPH::uint kMaxJobs = 2048;
constexpr JPH::uint kMaxBarriers = 8;
constexpr JPH::uint kMaxBodies = 10240;
constexpr JPH::uint kBodyMutexes = 0;
constexpr JPH::uint kMaxBodyPairs = 65536;
constexpr JPH::uint kMaxContactConstraints = 10240;
constexpr float kFrameTime = 1.0f / 60.0f;

// The kit's factory and type registrations live until the process ends.
void release_kit() {
  JPH::UnregisterTypes();
  delete JPH::Factory::sInstance;
  JPH::Factory::sInstance = nullptr;
}

}  // namespace

struct alignas(64) JoltContext {
  // The thread that calls Update() also executes jobs while it waits, hence one worker fewer: 4
  // job threads make 3 workers, 1 makes none.
  explicit JoltContext(int job_threads)
      : temp_allocator_(kTempAllocatorBytes),
        scene_(new ConvexScene()),
        job_system_(kMaxJobs, kMaxBarriers, job_threads - 1) {}
  ~JoltContext() { delete scene_; }

  JPH::TempAllocatorImpl temp_allocator_;
  BPLayerInterfaceImpl broad_phase_layer_interface_;
  ObjectVsBroadPhaseLayerFilterImpl object_vs_broad_phase_layer_filter_;
  ObjectLayerPairFilterImpl object_layer_pair_filter_;
  bool scene_flag_ = false;
  JoltScene* scene_;
  JPH::JobSystemThreadPool job_system_;
};

JoltWorkload::JoltWorkload(int section, const WorkloadOptions* options)
    : CPUWorkload(section, options), job_threads_(CPUWorkload::threads()) {
  // Runs after the initializer list has saved the section's thread count for the job system.
  set_threads(1);
}

JoltWorkload::~JoltWorkload() { delete context_; }

int JoltWorkload::job_system_threads() const {
  return context_ == nullptr ? -1 : context_->job_system_.GetNumThreads();
}

void JoltWorkload::initialize() {
  JPH::RegisterDefaultAllocator();
  // The factory must exist before RegisterTypes() fills it; the null test also keeps repeated
  // calls from registering the exit handler again.
  if (JPH::Factory::sInstance == nullptr) {
    JPH::Factory::sInstance = new JPH::Factory();
    std::atexit(release_kit);
  }
  JPH::RegisterTypes();
  delete context_;
  // Cleared so that the destructor does not delete the old context again if building the new one
  // throws.
  context_ = nullptr;
  context_ = new JoltContext(job_threads_);
  if (!context_->scene_->setup()) VELTRIX_CHECK(false);
}

void JoltWorkload::simulate(int frames,
                            const std::function<void(JPH::PhysicsSystem&)>& inspect) {
  JPH::PhysicsSystem physics;
  physics.Init(kMaxBodies, kBodyMutexes, kMaxBodyPairs, kMaxContactConstraints,
               context_->broad_phase_layer_interface_,
               context_->object_vs_broad_phase_layer_filter_,
               context_->object_layer_pair_filter_);
  context_->scene_->create_bodies(&physics, context_->scene_flag_);
  // Rebuilds the broad-phase tree after the bulk insertion, before the first frame queries it.
  physics.OptimizeBroadPhase();
  for (int frame = 0; frame < frames; ++frame)
    physics.Update(kFrameTime, 1, &context_->temp_allocator_, &context_->job_system_);
  inspect(physics);
}

void JoltWorkload::worker() {
  simulate(kFrames, [](JPH::PhysicsSystem&) {});
}

}  // namespace veltrix
