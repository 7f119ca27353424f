// Reading a scene description (XML, root element "cycles") from the asset
// archive into a kit scene.
#pragma once

#include <string>

#include "base/asset_cache.h"
#include "kits/cycles/scene.h"

namespace veltrix::cycles {

// Included files may nest this deep; a deeper "include" is skipped with a
// message, which also ends include cycles.
constexpr int kMaxIncludeDepth = 32;

// Reads the scene file `path`, and every file it includes (named relative
// to the including file's directory), from `cache` only; then sets the
// scene's BVH type to static. Element names match ignoring case; attribute
// names and "cycles" match exactly. Unknown elements, shaders and objects,
// and number lists too short for what they describe, print one line to
// stderr and reading goes on. A file the cache does not hold throws its
// std::runtime_error. A document that does not parse prints
// "<file> read error: <description>" and throws std::runtime_error with that
// text; nodes read before it stay in the scene.
void read_scene_xml(ccl::Scene* scene, base::AssetCache* cache, const std::string& path);

}  // namespace veltrix::cycles
