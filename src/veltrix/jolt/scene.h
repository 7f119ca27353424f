// Physics scenes: what fills an empty world before a simulation.
#pragma once

#include "kits/jolt/jolt.h"

namespace veltrix {

class JoltScene {
 public:
  virtual ~JoltScene() = default;
  // Whether the scene can be used; true unless a scene says otherwise.
  virtual bool setup() { return true; }
  // Adds the scene's bodies to `system`, which has its layers set.
  virtual void create_bodies(JPH::PhysicsSystem* system, bool flag) = 0;
  // Nothing calls it.
  virtual void hook() {}
};

// A static 100 x 2 x 100 m floor whose top is at height 0, and a stepped
// pyramid of 1240 cubes of 2 m in 15 layers (layer x holds (15 - x)^2 cubes
// at height 1 + 2.5 x), added bottom layer first, by ascending X then Z.
class ConvexScene : public JoltScene {
 public:
  void create_bodies(JPH::PhysicsSystem* system, bool flag) override;
};

}  // namespace veltrix
