// The generated scenes: the workload's own, from the workload archive, and
// the small, untextured and malformed test scenes of the generator's
// fixture mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "base/asset_cache.h"
#include "base/asset_test_support.h"
#include "base/check_exception.h"
#include "kvrx/tree_packer.h"
#include "veltrix/workload/gpu/path-tracer/bvh.h"
#include "veltrix/workload/gpu/path-tracer/material_asset_reader.h"
#include "veltrix/workload/gpu/path-tracer/scene_import.h"

namespace pathtrace {
namespace {

namespace fs = std::filesystem;

constexpr char kScene[] = "workload/gpu/path-tracer/bmw27_with_floor.obj";

// Imports with the Z-up conversion on and a scale of 1. The cache supplies the OBJ and its
// materials, while textures are looked up through the asset manager, so the archive must be loaded
// before this call.
Scene import(base::AssetCache* cache, const std::string& path) {
  return import_scene(load_obj(cache, path), base::AssetManager::instance(), true, 1.0f);
}

// What the workload's scene must offer the renderer.
void expect_scene_kinds(const Scene& scene) {
  // An emissive material brighter than 1 (RGBE exponent byte above 128), a
  // metallic one, one with index of refraction and transmittance, and one
  // texture shared by two materials.
  bool emissive = false, metallic = false, refractive = false;
  int checker_users = 0;
  for (const PackedMaterial& m : scene.materials) {
    // The top byte is the exponent plus 128: a largest component of 0.5 gives 128 and 1.0 gives
    // 129, so emission passes from 1.0 up.
    emissive |= (m.emission >> 24) > 128;
    // 200 of 255 is a metallic value of about 0.78.
    metallic |= ((m.roughness_metallic >> 16) & 0xFF) >= 200;
    // 38 is the packed form of an index of refraction of 1.5. Both conditions must hold for the
    // same material, not for two different ones.
    refractive |= (m.ior_emissive_transmittance_alpha & 0xFF) == 38 &&
                  ((m.ior_emissive_transmittance_alpha >> 16) & 0xFF) > 0;
    // The top byte of diffuse is the texture slot. Slot 0 is the first texture, and a material
    // without one holds 0xFF and is not counted. Two users together with a single texture below
    // prove that the image was shared, not loaded twice.
    checker_users += (m.diffuse >> 24) == 0;
  }
  EXPECT_GE(scene.materials.size(), 4u);
  EXPECT_TRUE(emissive);
  EXPECT_TRUE(metallic);
  EXPECT_TRUE(refractive);
  EXPECT_EQ(checker_users, 2);
  EXPECT_EQ(scene.textures.size(), 1u);
}

class WorkloadSceneTest : public ::testing::Test {
 protected:
  // The asset manager is one object for the whole process, so archives left by earlier tests are
  // dropped before the workload's is loaded.
  void SetUp() override {
    base::AssetManager::instance()->clear();
    base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
  }
  // The cache is emptied first, while the manager it was built on still has its archive.
  void TearDown() override {
    cache_.clear();
    base::AssetManager::instance()->clear();
  }
  base::AssetCache cache_{base::AssetManager::instance()};
};

TEST_F(WorkloadSceneTest, CarOnAFloorInViewOfTheCamera) {
  Scene scene = import(&cache_, kScene);
  EXPECT_GE(scene.triangles.size(), 30000u);
  EXPECT_LE(scene.triangles.size(), 80000u);
  expect_scene_kinds(scene);

  // After the Z-up conversion the car (everything above the floor) lies
  // near x 0..2, y 0..3, z 0..1.4.
  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  for (const Triangle& t : scene.triangles)
    for (const float3* p : {&t.p0, &t.p1, &t.p2}) {
      // Skips the floor, which lies at z = 0, along with any car corner within 1e-4 of it.
      // Otherwise the floor's extent would decide the x and y bounds.
      if (p->z <= 1e-4f) continue;
      const float v[3] = {p->x, p->y, p->z};
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], v[a]);
        hi[a] = std::max(hi[a], v[a]);
      }
    }
  EXPECT_GT(lo[0], -0.2f);
  EXPECT_LT(hi[0], 2.2f);
  EXPECT_GT(lo[1], -0.2f);
  EXPECT_LT(hi[1], 3.2f);
  EXPECT_GE(lo[2], 0.0f);
  EXPECT_LT(hi[2], 1.4f);

  // The hierarchy build must neither lose nor add triangles, so the size is noted before it runs.
  const size_t count = scene.triangles.size();
  const std::vector<LinearBVHNode> nodes = build_bvh(scene.triangles);
  EXPECT_EQ(scene.triangles.size(), count);
  // The root node bounds the whole scene, so its lowest z is the floor's, exactly 0.
  EXPECT_EQ(nodes[0].min.z, 0.0f);

  const base::Image<unsigned char> sky = base::AssetManager::instance()->find_image(
      base::AssetPath("workload/gpu/path-tracer/pathtracer_sky.png"), base::kImageFormatRGBA, 256);
  EXPECT_EQ(sky.width(), 1024);
  EXPECT_EQ(sky.height(), 512);
}

// The fixture scenes, copied below workload/gpu/path-tracer of a scratch
// archive.
class FixtureSceneTest : public base::testing_support::ArchiveDirTest {
 protected:
  void TearDown() override {
    cache_.clear();
    ArchiveDirTest::TearDown();
  }

  // Mirrors the asset path in a scratch tree, packs it and loads the result. The target is created
  // first because a directory copy makes only the last level of a missing path. Call it once per
  // test: the copy has no overwrite option and throws on a file that is already there.
  void load(const std::string& fixture) {
    const fs::path tree = dir_.path() / "tree";
    const fs::path target = tree / "workload/gpu/path-tracer";
    fs::create_directories(target);
    fs::copy(fs::path(PATH_TRACER_FIXTURE_DIR) / fixture, target, fs::copy_options::recursive);
    kvrx::pack_tree(tree, dir_.path() / "fixture.kvrx");
    base::AssetManager::instance()->load_archive("fixture.kvrx");
  }

  base::AssetCache cache_{base::AssetManager::instance()};
};

TEST_F(FixtureSceneTest, SmallScene) {
  load("small");
  Scene scene = import(&cache_, kScene);
  EXPECT_GE(scene.triangles.size(), 100u);
  EXPECT_LE(scene.triangles.size(), 900u);
  expect_scene_kinds(scene);
  EXPECT_FALSE(build_bvh(scene.triangles).empty());
}

TEST_F(FixtureSceneTest, SceneWithoutTexturesOrNormals) {
  load("plain");
  Scene scene = import(&cache_, "workload/gpu/path-tracer/scene.obj");
  EXPECT_TRUE(scene.textures.empty());
  EXPECT_TRUE(scene.texels.empty());
  for (const Triangle& t : scene.triangles) {
    // Faces of any kind must end up with an index inside the material table, including those that
    // name no material.
    EXPECT_EQ(t.material < scene.materials.size(), true);
    // Geometric normals are unit vectors (or zero for a degenerate face).
    const float length = t.n0.x * t.n0.x + t.n0.y * t.n0.y + t.n0.z * t.n0.z;
    // The value compared is the squared length, so no root is needed: within 1e-5 of 1 means the
    // length itself is within about 5e-6.
    EXPECT_TRUE(length == 0.0f || std::abs(length - 1.0f) < 1e-5f) << length;
  }
  EXPECT_FALSE(build_bvh(scene.triangles).empty());
}

TEST_F(FixtureSceneTest, MalformedScenesThrow) {
  load("malformed");
  std::set<std::string> names;
  // The names come from the fixture directory itself, so a newly added OBJ is tested without
  // listing it here. The minimum of ten keeps an empty or misplaced directory from passing with no
  // case run.
  for (const auto& entry : fs::directory_iterator(fs::path(PATH_TRACER_FIXTURE_DIR) / "malformed"))
    if (entry.path().extension() == ".obj") names.insert(entry.path().filename().string());
  EXPECT_GE(names.size(), 10u);
  for (const std::string& name : names) {
    // The base type is expected because a scene may fail in the parser or in the import's own
    // checks, which throw different types.
    EXPECT_THROW(import(&cache_, "workload/gpu/path-tracer/" + name), std::exception) << name;
  }
}

}  // namespace
}  // namespace pathtrace
