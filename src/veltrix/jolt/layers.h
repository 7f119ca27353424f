// The game-physics collision layers: static bodies never meet each other,
// every pair with a moving body is tested.
#pragma once

#include "kits/jolt/jolt.h"

namespace Layers {
constexpr JPH::ObjectLayer NON_MOVING = 0;
constexpr JPH::ObjectLayer MOVING = 1;
constexpr JPH::ObjectLayer NUM_LAYERS = 2;
}  // namespace Layers

namespace BroadPhaseLayers {
constexpr JPH::BroadPhaseLayer NON_MOVING(0);
constexpr JPH::BroadPhaseLayer MOVING(1);
constexpr JPH::uint NUM_LAYERS = 2;
}  // namespace BroadPhaseLayers

namespace veltrix {

// Object layer n lives in broad-phase layer n. An object layer of 2 or more
// fails the check "inLayer < Layers::NUM_LAYERS"; naming a broad-phase
// layer other than 0 or 1 fails "false" (veltrix::CheckException).
class BPLayerInterfaceImpl : public JPH::BroadPhaseLayerInterface {
 public:
  BPLayerInterfaceImpl();
  JPH::uint GetNumBroadPhaseLayers() const override;
  JPH::BroadPhaseLayer GetBroadPhaseLayer(JPH::ObjectLayer inLayer) const override;
  const char* GetBroadPhaseLayerName(JPH::BroadPhaseLayer inLayer) const override;

 private:
  JPH::BroadPhaseLayer object_to_broad_phase_[Layers::NUM_LAYERS];
};

// MOVING meets both broad-phase layers, NON_MOVING only MOVING; any other
// object layer fails the check "false".
class ObjectVsBroadPhaseLayerFilterImpl : public JPH::ObjectVsBroadPhaseLayerFilter {
 public:
  bool ShouldCollide(JPH::ObjectLayer inLayer1, JPH::BroadPhaseLayer inLayer2) const override;
};

// MOVING meets everything, NON_MOVING only MOVING; any other first layer
// fails the check "false".
class ObjectLayerPairFilterImpl : public JPH::ObjectLayerPairFilter {
 public:
  bool ShouldCollide(JPH::ObjectLayer inObject1, JPH::ObjectLayer inObject2) const override;
};

}  // namespace veltrix
