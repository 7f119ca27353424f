/*
 * Fills the physics world with a fixed floor and a pyramid of loose cubes that start with gaps
 * between layers and fall onto each other. The cubes share one reference-counted shape.
 */
#include "veltrix/jolt/scene.h"

#include "veltrix/jolt/layers.h"

namespace veltrix {

void ConvexScene::create_bodies(JPH::PhysicsSystem* system, bool) {
  JPH::BodyInterface& bodies = system->GetBodyInterface();
  JPH::Ref<JPH::Shape> floor_shape = new JPH::BoxShape(JPH::Vec3(50.0f, 1.0f, 50.0f), 0.0f);
  JPH::BodyCreationSettings floor(floor_shape, JPH::RVec3(0.0f, -1.0f, 0.0f),
                                  JPH::Quat::sIdentity(), JPH::EMotionType::Static,
                                  Layers::NON_MOVING);
  bodies.CreateAndAddBody(floor, JPH::EActivation::DontActivate);

  JPH::Ref<JPH::Shape> cube = new JPH::BoxShape(JPH::Vec3(1.0f, 1.0f, 1.0f), 0.0f);
  for (int x = 0; x < 15; ++x) {
    const int s = x / 2;
    // Layer 3 has s = 1 and e = 13, so 12 cubes a side; with o = 1 their centres run from -12 to
    // 10, half a cube off layer 2's -13 to 11.
    const int e = 15 - (x + 1) / 2;
    const float o = (x % 2 == 0) ? 0.0f : 1.0f;
    const float y = 1.0f + 2.5f * static_cast<float>(x);
    for (int i = s; i < e; ++i) {
      for (int j = s; j < e; ++j) {
        JPH::RVec3 position(o + static_cast<float>(i * 2 + (-15)), y,
                            o + static_cast<float>(j * 2 + (-15)));
        JPH::BodyCreationSettings settings(cube, position, JPH::Quat::sIdentity(),
                                           JPH::EMotionType::Dynamic, Layers::MOVING);
        // Keeps resting cubes in the simulation, so settling does not reduce the work per step.
        settings.mAllowSleeping = false;
        bodies.CreateAndAddBody(settings, JPH::EActivation::Activate);
      }
    }
  }
}

}  // namespace veltrix
