/*
 * Parses an OBJ scene held in the asset store and resolves the MTL libraries it names through the
 * same store. Text goes first through the face check and then the parser, which calls back into
 * the reader for each library it loads. Failure at either stage ends in one exception carrying the
 * collected messages.
 */
#include "veltrix/workload/gpu/path-tracer/material_asset_reader.h"

#include <sstream>
#include <stdexcept>

#include "base/asset_cache.h"
#include "veltrix/workload/gpu/path-tracer/obj_face_check.h"

namespace pathtrace {

MaterialAssetReader::MaterialAssetReader(base::AssetCache* cache, const std::string& directory)
    : cache_(cache), directory_(directory) {}

MaterialAssetReader::~MaterialAssetReader() = default;

bool MaterialAssetReader::operator()(const std::string& file, std::vector<tinyobj::material_t>* materials,
                                     std::map<std::string, int>* names, std::string* warnings,
                                     std::string* errors) {
  // The name from the OBJ is joined to the OBJ's directory, so libraries resolve relative to the
  // scene.
  const std::shared_ptr<base::Asset> asset = cache_->find(base::AssetPath(directory_).append(file));
  std::istringstream stream(asset->string());
  // LoadMtl appends to both containers, so materials from an earlier library keep their indices.
  tinyobj::LoadMtl(names, materials, &stream, warnings, errors);
  return true;
}

ObjData parse_obj(const std::string& obj, tinyobj::MaterialReader* reader) {
  std::string warnings;
  std::string errors;
  ObjData data;
  // The parser reads the vertices of large polygons unchecked and turns a
  // relative index before the first attribute into "none", so faces naming
  // missing attributes are refused before it runs.
  bool loaded = check_obj_faces(obj, &errors);
  if (loaded) {
    std::istringstream stream(obj);
    loaded = tinyobj::LoadObj(&data.attributes, &data.shapes, &data.materials, &warnings, &errors, &stream, reader,
                              true, true);
  }
  // A failed face check lands here too, with its message already in errors and warnings still
  // empty.
  if (!loaded)
    throw std::runtime_error("Failed to load the scene (path_tracer_gpu_workload)\nWarnings:\n" + warnings +
                             "\nErrors:\n" + errors + "\n");
  return data;
}

ObjData load_obj(base::AssetCache* cache, const std::string& path) {
  const std::string text = cache->find(base::AssetPath(path))->string();
  // The reader lives on the stack, which suffices because the parser uses it only during this
  // call.
  MaterialAssetReader reader(cache, base::AssetPath(path).directory_name().value());
  return parse_obj(text, &reader);
}

}  // namespace pathtrace
