// The path tracer's scene path: OBJ text (up to the input's first NUL) and
// the MTL text after it, served for every material library the OBJ names;
// then the import (no archive is loaded, so texture maps fail their lookup)
// and the hierarchy, whose leaves must cover every triangle once.
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/asset_manager.h"
#include "fuzz_support.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/gpu/path-tracer/bvh.h"
#include "veltrix/workload/gpu/path-tracer/material_asset_reader.h"

namespace {

class InputMaterials : public tinyobj::MaterialReader {
 public:
  explicit InputMaterials(std::string mtl) : mtl_(std::move(mtl)) {}
  bool operator()(const std::string&, std::vector<tinyobj::material_t>* materials, std::map<std::string, int>* names,
                  std::string* warnings, std::string* errors) override {
    std::istringstream stream(mtl_);
    tinyobj::LoadMtl(names, materials, &stream, warnings, errors);
    return true;
  }

 private:
  std::string mtl_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string obj = input.substr(0, split);
  InputMaterials reader(split == std::string::npos ? std::string() : input.substr(split + 1));
  fuzz::refusing([&] {
    try {
      const pathtrace::ObjData parsed = pathtrace::parse_obj(obj, &reader);
      pathtrace::Scene scene = pathtrace::import_scene(parsed, base::AssetManager::instance(), true, 1.0f);
      const size_t count = scene.triangles.size();
      const std::vector<pathtrace::LinearBVHNode> nodes = pathtrace::build_bvh(scene.triangles);
      size_t covered = 0;
      for (const pathtrace::LinearBVHNode& node : nodes) {
        if (!node.is_leaf()) continue;
        if (node.offset != covered) __builtin_trap();
        covered += node.count();
      }
      if (covered != count || scene.triangles.size() != count) __builtin_trap();
    } catch (const veltrix::CheckException&) {
    }
  });
  return 0;
}
