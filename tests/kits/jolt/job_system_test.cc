// The kit's job system: its loops cover their range once, and Bullet's
// parallel stepping runs on its worker threads with repeatable results.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "kits/jolt/jolt.h"

namespace JPH {
namespace {

struct Cover {
  std::vector<std::atomic<int>> hits;
  std::atomic<int> chunks{0};
  explicit Cover(int n) : hits(static_cast<size_t>(n)) {}
  static void run(void* context, int begin, int end, int) {
    auto* self = static_cast<Cover*>(context);
    self->chunks.fetch_add(1);
    for (int i = begin; i < end; ++i) self->hits[static_cast<size_t>(i)].fetch_add(1);
  }
};

TEST(JobSystemThreadPoolTest, LoopsCoverTheirRangeOnce) {
  struct Case {
    int workers, begin, end, grain, chunks;
  } const cases[] = {
      {0, 0, 1000, 10, 4},      // one thread: at most 4 chunks
      {3, 5, 1005, 1, 16},      // 4 per participant, 63 items each
      {3, 0, 100, 40, 3},       // the grain bounds the chunk size
      {7, 0, 1, 1, 1},          // a single item
      {7, 10, 10, 1, 0},        // empty
      {100, 0, 100000, 1, 256}  // participants stop at 64: 391 items each
  };
  for (const Case& c : cases) {
    JobSystemThreadPool pool(2048, 8, c.workers);
    EXPECT_EQ(pool.GetNumThreads(), c.workers);
    Cover cover(c.end);
    EXPECT_EQ(pool.ChunkCount(c.end - c.begin, c.grain), c.chunks) << c.workers << " " << c.end;
    EXPECT_EQ(pool.ParallelFor(c.begin, c.end, c.grain, &Cover::run, &cover), c.chunks);
    EXPECT_EQ(cover.chunks.load(), c.chunks);
    for (int i = 0; i < c.end; ++i)
      ASSERT_EQ(cover.hits[static_cast<size_t>(i)].load(), i >= c.begin ? 1 : 0) << i;
  }
}

TEST(JobSystemThreadPoolTest, NestedLoopsRunInlineAndCountsAddUp) {
  JobSystemThreadPool pool(2048, 8, 3);
  EXPECT_EQ(JobSystemThreadPool::CurrentThreadIndex(), 0);
  struct Outer {
    JobSystemThreadPool* pool;
    Cover inner{64 * 100};
    std::atomic<int> bad_index{0};
  } outer{&pool};
  pool.ParallelFor(0, 64, 1,
                   [](void* context, int begin, int end, int) {
                     auto* self = static_cast<Outer*>(context);
                     const int index = JobSystemThreadPool::CurrentThreadIndex();
                     if (index < 0 || index > 3) self->bad_index.fetch_add(1);
                     for (int i = begin; i < end; ++i)
                       self->pool->ParallelFor(i * 100, i * 100 + 100, 1, &Cover::run,
                                               &self->inner);
                   },
                   &outer);
  EXPECT_EQ(outer.bad_index.load(), 0);
  for (const auto& hit : outer.inner.hits) ASSERT_EQ(hit.load(), 1);
  std::vector<uint64> counts = pool.GetChunksRun();
  ASSERT_EQ(counts.size(), 4u);
  // Every chunk of the 16 outer and 64 x 15 inner ones ran once somewhere.
  EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), uint64{0}), 16u + 64u * 15u);
}

class Layers : public BroadPhaseLayerInterface,
               public ObjectVsBroadPhaseLayerFilter,
               public ObjectLayerPairFilter {
 public:
  uint GetNumBroadPhaseLayers() const override { return 2; }
  BroadPhaseLayer GetBroadPhaseLayer(ObjectLayer layer) const override {
    return BroadPhaseLayer(static_cast<uint8>(layer));
  }
  const char* GetBroadPhaseLayerName(BroadPhaseLayer) const override { return "layer"; }
  bool ShouldCollide(ObjectLayer layer, BroadPhaseLayer broad_phase) const override {
    return layer == 1 || broad_phase.GetValue() == 1;
  }
  bool ShouldCollide(ObjectLayer a, ObjectLayer b) const override { return a == 1 || b == 1; }
};

// A floor and a 12 x 12 x 3 stack of touching cubes: one island of well
// over the manifolds the parallel solver batches. Returns the final
// positions after `frames` frames.
std::vector<float> simulate(JobSystem* job_system, int frames) {
  Layers layers;
  PhysicsSystem physics;
  physics.Init(1024, 0, 65536, 10240, layers, layers, layers);
  BodyInterface& bodies = physics.GetBodyInterface();
  Ref<Shape> floor_shape = new BoxShape(Vec3(50, 1, 50), 0);
  bodies.CreateAndAddBody(BodyCreationSettings(floor_shape, RVec3(0, -1, 0), Quat::sIdentity(),
                                               EMotionType::Static, 0),
                          EActivation::DontActivate);
  Ref<Shape> cube = new BoxShape(Vec3(1, 1, 1), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 12; ++x)
      for (int z = 0; z < 12; ++z) {
        BodyCreationSettings settings(
            cube, RVec3(2.0f * x - 12 + 0.1f * y, 1.0f + 2.0f * y, 2.0f * z - 12),
            Quat::sIdentity(), EMotionType::Dynamic, 1);
        settings.mAllowSleeping = false;
        bodies.CreateAndAddBody(settings, EActivation::Activate);
      }
  physics.OptimizeBroadPhase();
  for (int frame = 0; frame < frames; ++frame)
    physics.Update(1.0f / 60.0f, 1, nullptr, job_system);
  std::vector<float> poses;
  for (uint32 i = 1; i < physics.GetNumBodies(); ++i) {
    RVec3 p = bodies.GetPosition(BodyID(i));
    poses.insert(poses.end(), {p.x, p.y, p.z});
  }
  return poses;
}

TEST(JobSystemThreadPoolTest, BulletStepsOnTheWorkerThreads) {
  JobSystemThreadPool pool(2048, 8, 7);
  std::vector<float> first = simulate(&pool, 30);
  std::vector<uint64> counts = pool.GetChunksRun();
  ASSERT_EQ(counts.size(), 8u);
  uint64 on_workers = std::accumulate(counts.begin() + 1, counts.end(), uint64{0});
  EXPECT_GT(counts[0], 0u);
  EXPECT_GT(on_workers, 0u);

  // The stack stays standing: nothing sinks into the floor or flies off.
  for (size_t i = 0; i < first.size(); i += 3) {
    ASSERT_TRUE(std::isfinite(first[i]) && std::isfinite(first[i + 1])) << i / 3;
    EXPECT_GT(first[i + 1], 0.9f) << i / 3;
    EXPECT_LT(first[i + 1], 6.0f) << i / 3;
  }
  // Repeatable, and the same whatever the number of threads.
  EXPECT_EQ(simulate(&pool, 30), first);
  JobSystemThreadPool two(2048, 8, 1);
  EXPECT_EQ(simulate(&two, 30), first);
  // Alone, the sequential solver takes the island: close, not identical.
  std::vector<float> alone = simulate(nullptr, 30);
  ASSERT_EQ(alone.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_NEAR(alone[i], first[i], 0.05f) << i;
}

}  // namespace
}  // namespace JPH
