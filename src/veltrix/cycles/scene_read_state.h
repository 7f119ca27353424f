// What the scene reader passes down the element tree.
#pragma once

#include "base/asset_cache.h"
#include "base/asset_path.h"
#include "kits/cycles/scene.h"
#include "kits/cycles/transform.h"
#include "kits/cycles/xml_reader.h"

namespace veltrix::cycles {

// The node reader's name map plus the current settings. "transform",
// "state", "object" and included files work on a full copy, so what they
// change or name is gone when they end.
struct SceneReadState : ccl::XMLReader {
  ccl::Scene* scene = nullptr;
  base::AssetCache* asset_cache = nullptr;
  // Object to world.
  ccl::Transform tfm = ccl::transform_identity();
  // Smooth-shading flag of the faces that meshes add.
  bool smooth = false;
  ccl::Shader* shader = nullptr;
  // Directory that "include" and texture file names are joined to.
  base::AssetPath base;
  float dicing_rate = 1.0f;
  // The object whose mesh later "mesh" elements fill; null for none.
  ccl::Object* object = nullptr;
};

}  // namespace veltrix::cycles
