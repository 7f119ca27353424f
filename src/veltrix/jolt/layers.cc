/*
 * Tells Jolt which bodies may touch, in two stages. The interface class sorts object layers into
 * broad-phase layers, the first filter rules out whole broad-phase layers for a body, and the
 * second decides on single pairs. The two filters must agree, since a pair dropped by the first
 * does not reach the second.
 */
#include "veltrix/jolt/layers.h"

#include "veltrix/check_exception.h"

namespace veltrix {

BPLayerInterfaceImpl::BPLayerInterfaceImpl() {
  object_to_broad_phase_[Layers::NON_MOVING] = BroadPhaseLayers::NON_MOVING;
  object_to_broad_phase_[Layers::MOVING] = BroadPhaseLayers::MOVING;
}

JPH::uint BPLayerInterfaceImpl::GetNumBroadPhaseLayers() const {
  return BroadPhaseLayers::NUM_LAYERS;
}

JPH::BroadPhaseLayer BPLayerInterfaceImpl::GetBroadPhaseLayer(JPH::ObjectLayer inLayer) const {
  // Keeps the array read below in bounds; the table has one entry per object layer.
  VELTRIX_CHECK(inLayer < Layers::NUM_LAYERS);
  return object_to_broad_phase_[inLayer];
}

const char* BPLayerInterfaceImpl::GetBroadPhaseLayerName(JPH::BroadPhaseLayer inLayer) const {
  switch (inLayer.GetValue()) {
    case BroadPhaseLayers::NON_MOVING.GetValue():
      return "NON_MOVING";
    case BroadPhaseLayers::MOVING.GetValue():
      return "MOVING";
    default:
      VELTRIX_CHECK(false);
      return "INVALID";
  }
}

bool ObjectVsBroadPhaseLayerFilterImpl::ShouldCollide(JPH::ObjectLayer inLayer1,
                                                      JPH::BroadPhaseLayer inLayer2) const {
  switch (inLayer1) {
    case Layers::NON_MOVING:
      return inLayer2 == BroadPhaseLayers::MOVING;
    case Layers::MOVING:
      return true;
    default:
      VELTRIX_CHECK(false);
      return false;
  }
}

bool ObjectLayerPairFilterImpl::ShouldCollide(JPH::ObjectLayer inObject1,
                                              JPH::ObjectLayer inObject2) const {
  switch (inObject1) {
    case Layers::NON_MOVING:
      // Gives the same answer in either order: (0, 1) is true here and (1, 0) is true below, while
      // (0, 0) is false.
      return inObject2 == Layers::MOVING;
    case Layers::MOVING:
      return true;
    default:
      VELTRIX_CHECK(false);
      return false;
  }
}

}  // namespace veltrix
