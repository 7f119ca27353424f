// The imported path-tracer scene: host-side lists of the records that the
// workload copies into its device buffers.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "veltrix/workload/gpu/path-tracer/scene_records.h"

namespace base {
class AssetManager;
}

namespace pathtrace {

struct Scene {
  // The most textures a scene holds: the 8-bit slots keep 255 for "none".
  static constexpr int kMaxTextures = 255;

  std::vector<Triangle> triangles;
  // One per MTL material, in the parser's order.
  std::vector<PackedMaterial> materials;
  std::vector<Light> lights;
  std::vector<Texture> textures;
  std::vector<Texel> texels;
  // Texture asset path -> index into `textures`.
  std::unordered_map<std::string, int> texture_indices;
  SceneInfo info;

  // The index of the texture at `path`: the one already added for that path,
  // else the image decoded as RGBA and appended (record and texels, rows
  // from the first). Throws the asset store's errors for a missing or
  // undecodable asset, and veltrix::CheckException when a new texture would
  // exceed kMaxTextures or the texel count a 32-bit index.
  int add_texture(const std::string& path, base::AssetManager* assets);
};

}  // namespace pathtrace
