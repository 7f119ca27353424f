// Workload 603 over our physics kit: the collision layers, the scene's
// bodies, the job threads, and the physics itself (free fall, a settled
// pile, repeatable iterations).
#include "veltrix/workload/cpu/jolt/jolt_workload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kits/jolt/jolt.h"
#include "veltrix/check_exception.h"
#include "veltrix/jolt/layers.h"
#include "veltrix/jolt/scene.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

// Tests the physics workload from the bottom up: the layer filters that decide which bodies may
// collide, the job threads that initialize() sets up, the scene as built, and the motion itself.
// The workload hands its physics system to a callback after the requested number of frames, so
// zero frames shows the scene untouched and kFrames shows the settled pile. A last test drives the
// kit without the workload and compares one falling cube with a hand-computed path.
TEST(JoltLayersTest, NamesAndFilters) {
  BPLayerInterfaceImpl layers;
  EXPECT_EQ(layers.GetNumBroadPhaseLayers(), 2u);
  EXPECT_STREQ(layers.GetBroadPhaseLayerName(JPH::BroadPhaseLayer(0)), "NON_MOVING");
  EXPECT_STREQ(layers.GetBroadPhaseLayerName(JPH::BroadPhaseLayer(1)), "MOVING");
  EXPECT_EQ(layers.GetBroadPhaseLayer(Layers::MOVING), BroadPhaseLayers::MOVING);
  // Two layers exist, so 2 is the first value out of range and must throw instead of yielding a
  // name or layer.
  EXPECT_THROW(layers.GetBroadPhaseLayerName(JPH::BroadPhaseLayer(2)), CheckException);
  EXPECT_THROW(layers.GetBroadPhaseLayer(2), CheckException);

  ObjectVsBroadPhaseLayerFilterImpl object_vs_broad_phase;
  ObjectLayerPairFilterImpl pairs;
  struct Case {
    JPH::ObjectLayer a, b;
    bool collide;
  } const cases[] = {{0, 0, false}, {0, 1, true}, {1, 0, true}, {1, 1, true}};
  for (const Case& c : cases) {
    // Both kinds of layer number still bodies 0 and moving ones 1, so one table serves both
    // filters. Only the pair of two still layers is turned away.
    EXPECT_EQ(object_vs_broad_phase.ShouldCollide(c.a, JPH::BroadPhaseLayer(c.b)), c.collide);
    EXPECT_EQ(pairs.ShouldCollide(c.a, c.b), c.collide);
  }
  EXPECT_THROW(object_vs_broad_phase.ShouldCollide(2, BroadPhaseLayers::MOVING), CheckException);
  EXPECT_THROW(pairs.ShouldCollide(2, Layers::MOVING), CheckException);
}

class JoltWorkloadTest : public testing::Test {
 protected:
  WorkloadOptions options(int workers) {
    WorkloadOptions o;
    o.iterations = 1;
    o.workers = workers;
    return o;
  }
};

TEST_F(JoltWorkloadTest, ThreadsAndWork) {
  WorkloadOptions single = options(0), eight = options(8);
  JoltWorkload one(kSectionSingleCore, &single);
  JoltWorkload many(kSectionMultiCore, &eight);
  // Before initialize() there is no job system, which reads as -1 and so differs from a system
  // with 0 threads of its own.
  EXPECT_EQ(one.job_system_threads(), -1);
  one.initialize();
  many.initialize();
  EXPECT_EQ(one.job_system_threads(), 0);
  // The pool holds one thread fewer than the job threads: 8 workers give 7. With 0 workers the
  // pool stays empty.
  EXPECT_EQ(many.job_system_threads(), 7);
  EXPECT_EQ(one.threads(), 1);
  EXPECT_EQ(many.threads(), 1);
  EXPECT_EQ(many.job_threads(), 8);
  EXPECT_EQ(one.work(), 125u);
}

TEST_F(JoltWorkloadTest, SceneBodiesInCreationOrder) {
  WorkloadOptions o = options(0);
  JoltWorkload workload(kSectionSingleCore, &o);
  workload.initialize();
  workload.simulate(0, [](JPH::PhysicsSystem& physics) {
    // A failed ASSERT returns from this lambda alone, which is why the lambda must return void.
    // The count is the floor plus 1240 cubes, in square layers of 15x15, 14x14 and so on down to a
    // single cube.
    ASSERT_EQ(physics.GetNumBodies(), 1241u);
    JPH::BodyInterface& bodies = physics.GetBodyInterface();
    // Cubes stand 2 apart with z running fastest. Each layer is 2.5 higher and starts 1 further
    // in: the second begins with body 226 at -14 and height 3.5, and the fifteenth is body 1240 at
    // -1 and height 1 + 14 * 2.5 = 36.
    struct Case {
      JPH::uint32 body;
      float x, y, z;
    } const cases[] = {{0, 0, -1, 0},        {1, -15, 1, -15},   {2, -15, 1, -13},
                       {225, 13, 1, 13},     {226, -14, 3.5f, -14}, {421, 12, 3.5f, 12},
                       {1240, -1, 36, -1}};
    for (const Case& c : cases) {
      JPH::RVec3 p = bodies.GetPosition(JPH::BodyID(c.body));
      EXPECT_FLOAT_EQ(p.x, c.x) << c.body;
      EXPECT_FLOAT_EQ(p.y, c.y) << c.body;
      EXPECT_FLOAT_EQ(p.z, c.z) << c.body;
    }
  });
}

TEST_F(JoltWorkloadTest, PileSettlesAndIterationsRepeat) {
  struct Case {
    int section, workers;
  } const cases[] = {{kSectionSingleCore, 0}, {kSectionMultiCore, 8}};
  for (const Case& c : cases) {
    WorkloadOptions o = options(c.workers);
    JoltWorkload workload(c.section, &o);
    workload.initialize();
    std::vector<std::vector<float>> runs;
    // Both runs use one workload object, so anything left over from the first would show in the
    // second.
    for (int run = 0; run < 2; ++run) {
      workload.simulate(JoltWorkload::kFrames, [&](JPH::PhysicsSystem& physics) {
        JPH::BodyInterface& bodies = physics.GetBodyInterface();
        std::vector<float> poses;
        for (JPH::uint32 i = 0; i < physics.GetNumBodies(); ++i) {
          JPH::RVec3 p = bodies.GetPosition(JPH::BodyID(i));
          EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << i;
          if (i > 0) {
            // The bottom layer starts at height 1, so 0.9 leaves a little room for overlap but
            // catches a cube that sank or fell off the floor.
            EXPECT_GT(p.y, 0.9f) << i;
          }
          poses.insert(poses.end(), {p.x, p.y, p.z});
        }
        JPH::RVec3 floor = bodies.GetPosition(JPH::BodyID(0));
        EXPECT_EQ(floor.y, -1.0f);
        EXPECT_EQ(physics.GetStaticPairsPassed(), 0u);
        runs.push_back(poses);
      });
    }
    // Positions must be equal to the last bit, also with 8 workers. The two sections are not
    // compared with each other.
    EXPECT_EQ(runs[0], runs[1]) << c.workers;
  }
}

// One cube dropped alone follows damped free fall until it meets the floor,
// then rests on it.
TEST(JoltKitTest, ACubeFallsAndComesToRest) {
  // The layer objects are declared before the physics system that is given them, so they are
  // destroyed after it.
  BPLayerInterfaceImpl layers;
  ObjectVsBroadPhaseLayerFilterImpl object_vs_broad_phase;
  ObjectLayerPairFilterImpl pairs;
  JPH::PhysicsSystem physics;
  physics.Init(16, 0, 64, 64, layers, object_vs_broad_phase, pairs);
  EXPECT_FLOAT_EQ(physics.GetGravity().y, -9.81f);
  JPH::BodyInterface& bodies = physics.GetBodyInterface();
  // Box sizes are half extents: a half height of 1 centred at -1 puts the floor's top at 0, and
  // the cube below rests with its centre at 1.
  JPH::Ref<JPH::Shape> floor_shape = new JPH::BoxShape(JPH::Vec3(50, 1, 50), 0);
  bodies.CreateAndAddBody(JPH::BodyCreationSettings(floor_shape, JPH::RVec3(0, -1, 0),
                                                    JPH::Quat::sIdentity(),
                                                    JPH::EMotionType::Static, Layers::NON_MOVING),
                          JPH::EActivation::DontActivate);
  JPH::Ref<JPH::Shape> cube = new JPH::BoxShape(JPH::Vec3(1, 1, 1), 0);
  JPH::BodyCreationSettings settings(cube, JPH::RVec3(0, 10, 0), JPH::Quat::sIdentity(),
                                     JPH::EMotionType::Dynamic, Layers::MOVING);
  // With sleeping off the cube is still simulated when its rest is checked at the end.
  settings.mAllowSleeping = false;
  JPH::BodyID id = bodies.CreateAndAddBody(settings, JPH::EActivation::Activate);

  const double dt = 1.0 / 60.0, damping = std::pow(1.0 - 0.05, dt);
  double y = 10.0, v = 0.0;
  for (int frame = 0; frame < 60; ++frame) {  // 1 s: about 4.9 m, well above the floor
    // Velocity is updated before position, and damping takes 5% a second. In the first frame v is
    // -0.1635 * 0.99915 = -0.16336 and y becomes 9.99728; the other order would leave y at 10.
    v = (v - 9.81 * dt) * damping;
    y += v * dt;
    physics.Update(1.0f / 60.0f, 1, nullptr, nullptr);
    EXPECT_NEAR(bodies.GetPosition(id).y, y, 0.01) << frame;
  }
  // Four more seconds cover the rest of the fall, the impact and the settling.
  for (int frame = 0; frame < 240; ++frame) physics.Update(1.0f / 60.0f, 1, nullptr, nullptr);
  EXPECT_NEAR(bodies.GetPosition(id).y, 1.0f, 0.02f);
  EXPECT_NEAR(bodies.GetLinearVelocity(id).y, 0.0f, 0.05f);
}

}  // namespace
}  // namespace veltrix
