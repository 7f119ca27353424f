// Workload 603: the physics of a game. Each iteration builds a world of 1240
// falling cubes on a floor and advances it by 125 frames of 1/60 s.
#pragma once

#include <cstdint>
#include <functional>

#include "veltrix/workload/cpu_workload.h"

namespace JPH {
class PhysicsSystem;
}  // namespace JPH

namespace veltrix {

struct JoltContext;

class JoltWorkload : public CPUWorkload {
 public:
  static constexpr int kFrames = 125;

  // The physics uses the section's thread count; threads() reports 1.
  JoltWorkload(int section, const WorkloadOptions* options);
  // Ends the job system and releases the context.
  ~JoltWorkload() override;

  int id() const override { return 603; }
  int unit() const override { return 12; }  // frames

  // Registers the kit, makes the scratch allocator, the layers, the job
  // system (job_threads - 1 workers) and the scene. A scene whose setup()
  // is false fails the check "false".
  void initialize() override;
  // One simulation of 125 frames from the scene's initial world.
  void worker() override;
  uint64_t work() const override { return kFrames; }

  int job_threads() const { return job_threads_; }
  // The job system's worker threads; -1 before initialize().
  int job_system_threads() const;

  // Runs `frames` frames of the scene in a new world and hands the world to
  // `inspect` before it is destroyed. Needs initialize().
  void simulate(int frames, const std::function<void(JPH::PhysicsSystem&)>& inspect);

 private:
  int job_threads_;
  JoltContext* context_ = nullptr;
};

}  // namespace veltrix
