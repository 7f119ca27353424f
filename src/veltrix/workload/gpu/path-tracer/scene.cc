/*
 * Adds a texture to a scene at most once per path and appends its pixels to one texel list shared
 * by all textures. A record finds its pixels by the offset of its first texel, so that list only
 * grows at its end.
 */
#include "veltrix/workload/gpu/path-tracer/scene.h"

#include <limits>

#include "base/asset_manager.h"
#include "base/image/image.h"
#include "veltrix/check_exception.h"

namespace pathtrace {

int Scene::add_texture(const std::string& path, base::AssetManager* assets) {
  if (auto it = texture_indices.find(path); it != texture_indices.end()) return it->second;
  // Tested after the lookup, so a path already present still gets its index when the table is
  // full.
  VELTRIX_CHECK(textures.size() < kMaxTextures);
  const base::Image<unsigned char> image =
      assets->find_image(base::AssetPath(path), base::kImageFormatRGBA, 256);
  const size_t count = static_cast<size_t>(image.width()) * static_cast<size_t>(image.height());
  // Texture records hold the first texel as a signed 32-bit index.
  VELTRIX_CHECK(texels.size() + count <= static_cast<size_t>(std::numeric_limits<int32_t>::max()));

  // Nothing in the scene has changed up to here, so a failed decode or check leaves it as it was.
  Texture texture;
  texture.first_texel = static_cast<int32_t>(texels.size());
  texture.width = image.width();
  texture.height = image.height();
  texels.reserve(texels.size() + count);
  for (int y = 0; y < image.height(); ++y) {
    // Rows are found through the stride, which may be larger than 4 * width; the texel list gets
    // no such padding.
    const unsigned char* row = image.data() + static_cast<size_t>(y) * static_cast<size_t>(image.stride());
    for (int x = 0; x < image.width(); ++x) {
      const unsigned char* p = row + 4 * x;
      texels.push_back(static_cast<Texel>(p[0]) | static_cast<Texel>(p[1]) << 8 |
                       static_cast<Texel>(p[2]) << 16 | static_cast<Texel>(p[3]) << 24);
    }
  }
  const int index = static_cast<int>(textures.size());
  textures.push_back(texture);
  texture_indices.emplace(path, index);
  return index;
}

}  // namespace pathtrace
