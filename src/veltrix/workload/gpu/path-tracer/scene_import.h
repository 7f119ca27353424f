// Turning a parsed OBJ scene into the path tracer's records.
#pragma once

#include <vector>

#include <tiny_obj_loader.h>

#include "veltrix/workload/gpu/path-tracer/scene.h"

namespace base {
class AssetManager;
}

namespace pathtrace {

// What the OBJ parser fills: vertex attributes, shapes and materials.
struct ObjData {
  tinyobj::attrib_t attributes;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
};

// The scene of `obj`: the two fixed point lights; one packed material per
// parsed material, whose texture files are the assets
// "/workload/gpu/path-tracer/<file>" added in first-named order; one
// Triangle per face, positions times `scale`, and with `z_up` every position
// and normal (x, y, z) turned into (x, -z, y). A face whose material id is
// not a valid index uses material 0; a corner without a texture coordinate
// gets (0, 0); a corner without a normal gets the face's unit geometric
// normal ((0, 0, 0) for a degenerate face).
//
// Throws veltrix::CheckException for what the kernels cannot use: no face,
// no material, a corner index outside the attribute lists, a non-finite
// position, more than Scene::kMaxTextures textures. Missing or undecodable
// textures throw the asset store's errors.
Scene import_scene(const ObjData& obj, base::AssetManager* assets, bool z_up, float scale);

}  // namespace pathtrace
