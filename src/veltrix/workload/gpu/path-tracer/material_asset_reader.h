// Reading the path tracer's OBJ scene and its MTL libraries from the asset
// store.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <tiny_obj_loader.h>

#include "veltrix/workload/gpu/path-tracer/scene_import.h"

namespace base {
class AssetCache;
}

namespace pathtrace {

// Hands the OBJ parser the MTL libraries it names, as assets of `directory`
// (the OBJ's own directory) read through `cache` (not owned).
class MaterialAssetReader : public tinyobj::MaterialReader {
 public:
  MaterialAssetReader(base::AssetCache* cache, const std::string& directory);
  ~MaterialAssetReader() override;

  // Parses the asset `directory`/`file` into `materials` and `names`; parser
  // remarks go to `warnings` and `errors`. Returns true; a missing asset
  // throws the asset store's "Unable to find asset" error instead.
  bool operator()(const std::string& file, std::vector<tinyobj::material_t>* materials,
                  std::map<std::string, int>* names, std::string* warnings, std::string* errors) override;

 private:
  base::AssetCache* cache_;
  std::string directory_;
};

// The OBJ text `obj` parsed (triangulated), its MTL libraries read through
// `reader`. A scene the parser rejects, or one whose faces name a vertex,
// texture coordinate or normal that does not exist, throws
// std::runtime_error "Failed to load the scene (path_tracer_gpu_workload)\n
// Warnings:\n<warnings>\nErrors:\n<errors>\n"; the warnings of a
// successful parse are dropped. The reader's exceptions pass through.
ObjData parse_obj(const std::string& obj, tinyobj::MaterialReader* reader);

// parse_obj of the asset `path`, its MTL libraries read beside it with a
// MaterialAssetReader. Missing assets throw the asset store's errors.
ObjData load_obj(base::AssetCache* cache, const std::string& path);

}  // namespace pathtrace
