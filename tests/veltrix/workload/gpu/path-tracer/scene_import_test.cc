/*
 * Builds small scenes as OBJ, MTL and PNG text or bytes, imports them and compares the materials,
 * texels, triangles and lights that come out, or the error that is raised. Most tests write files
 * into a scratch tree, pack it into an archive, parse it through the cache and convert the result
 * with the asset manager at hand for textures. Files must therefore be written before the archive
 * is packed, and the cache and manager emptied before another is loaded. The last test hands
 * parsed records straight to the import and needs no archive.
 */
#include "veltrix/workload/gpu/path-tracer/scene_import.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/asset_cache.h"
#include "base/asset_test_support.h"
#include "base/image/png_codec.h"
#include "kvrx/tree_packer.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/gpu/path-tracer/material_asset_reader.h"

namespace pathtrace {
namespace {

constexpr char kDirectory[] = "workload/gpu/path-tracer/";
constexpr char kScene[] = "workload/gpu/path-tracer/scene.obj";

// A PNG of width x height RGBA pixels, pixel (x, y) = (x, y, seed, 200).
std::string png(int width, int height, int seed) {
  base::Image<unsigned char> image(width, height, base::kImageFormatRGBA, 1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Rows are found by the stride, so the pattern lands correctly even if a row is wider than 4
      // * width bytes.
      unsigned char* p = image.data() + y * image.stride() + 4 * x;
      p[0] = static_cast<unsigned char>(x);
      p[1] = static_cast<unsigned char>(y);
      p[2] = static_cast<unsigned char>(seed);
      p[3] = 200;
    }
  uint8_t* bytes = nullptr;
  uint64_t size = 0;
  base::PNGCodec::compress(image, &bytes, &size);
  // The size is passed because PNG data contains zero bytes. The encoder's buffer belongs to the
  // caller and is released with free once copied.
  std::string file(reinterpret_cast<char*>(bytes), size);
  std::free(bytes);
  return file;
}

// Red sits in the lowest byte: texel(1, 0, 9, 200) is 0xC8090001. Each value is cast before its
// shift, since 200 << 24 does not fit a signed int.
Texel texel(int r, int g, int b, int a) {
  return static_cast<Texel>(r) | static_cast<Texel>(g) << 8 | static_cast<Texel>(b) << 16 |
         static_cast<Texel>(a) << 24;
}

std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  // A call that does not throw yields this text, so the comparison fails with a readable message.
  return "no exception";
}

// Scenes written into a scratch archive under workload/gpu/path-tracer.
class SceneImportTest : public base::testing_support::ArchiveDirTest {
 protected:
  void TearDown() override {
    cache_.clear();
    ArchiveDirTest::TearDown();
  }

  // Only writes to the tree; the asset manager sees the file after the next load().
  void put(const std::string& name, const std::string& bytes) {
    base::testing_support::write_file(dir_.path() / "tree" / kDirectory / name, bytes);
  }

  // Packs what was put and loads it as the only archive.
  void load() {
    kvrx::pack_tree(dir_.path() / "tree", dir_.path() / "scene.kvrx");
    base::AssetManager::instance()->load_archive("scene.kvrx");
  }

  // Forgets the loaded archive and cached assets, so the next load() reads
  // the tree again.
  void reset() {
    cache_.clear();
    base::AssetManager::instance()->clear();
  }

  // Packs the archive itself, so material and texture files must be put before this is called.
  Scene import(const std::string& obj) {
    put("scene.obj", obj);
    load();
    return import_scene(load_obj(&cache_, kScene), base::AssetManager::instance(), true, 1.0f);
  }

  base::AssetCache cache_{base::AssetManager::instance()};
};

// Materials 0, 1 and 2 in this order. The first two share one image, the lamp has no Kd, and the
// glass has no texture at all.
constexpr char kMaterials[] =
    "newmtl floor\nKd 0.5 0.5 0.5\nmap_Kd checker.png\n"
    "newmtl lamp\nKe 10 10 10\nmap_Kd checker.png\nmap_Ks tint.png\n"
    "newmtl glass\nNi 1.5\nTf 1 1 1\n";

TEST_F(SceneImportTest, ImportsMaterialsTexturesAndFaces) {
  put("scene.mtl", kMaterials);
  put("checker.png", png(2, 2, 9));
  put("tint.png", png(1, 1, 4));
  const Scene scene = import(
      "mtllib scene.mtl\n"
      "v 1 2 3\nv 4 2 3\nv 1 5 3\nv 1 2 7\n"
      "vt 0.25 0.75\nvn 0 1 0\n"
      "f 1/1/1 2/1/1 3/1/1\n"  // before any usemtl: material -1
      "usemtl lamp\nf 1 2 4\n"
      "usemtl glass\nf 1//1 3//1 4//1\n");

  ASSERT_EQ(scene.materials.size(), 3u);
  EXPECT_EQ(scene.materials[0].diffuse, 0x00373737u);  // checker is texture 0
  EXPECT_EQ(scene.materials[1].diffuse, 0x00000000u);  // shared, Kd absent
  EXPECT_EQ(scene.materials[1].specular >> 24, 1u);    // tint is texture 1
  EXPECT_EQ(scene.materials[1].emission, 0x84A0A0A0u);
  EXPECT_EQ(scene.materials[2].diffuse >> 24, PackedMaterial::kNoTexture);
  // From the low byte up: 1.5 as 0x26, no emissive texture, transmittance 1 as 0xFF, no alpha
  // texture.
  EXPECT_EQ(scene.materials[2].ior_emissive_transmittance_alpha, 0xFFFFFF26u);

  // One copy of the shared checker's texels.
  ASSERT_EQ(scene.textures.size(), 2u);
  EXPECT_EQ(scene.textures[0].first_texel, 0);
  EXPECT_EQ(scene.textures[0].width, 2);
  EXPECT_EQ(scene.textures[0].height, 2);
  // The checker's 2 * 2 texels come first, so the tint starts at 4. Texels keep the image's row
  // order, top row first.
  EXPECT_EQ(scene.textures[1].first_texel, 4);
  EXPECT_EQ(scene.texels, (std::vector<Texel>{texel(0, 0, 9, 200), texel(1, 0, 9, 200), texel(0, 1, 9, 200),
                                              texel(1, 1, 9, 200), texel(0, 0, 4, 200)}));
  // Textures are keyed by full path with a leading slash, though the OBJ is loaded without one.
  EXPECT_EQ(scene.texture_indices.at("/workload/gpu/path-tracer/checker.png"), 0);

  ASSERT_EQ(scene.triangles.size(), 3u);
  const Triangle& first = scene.triangles[0];
  // A face with no material falls back to material 0.
  EXPECT_EQ(first.material, 0u);
  // (1, 2, 3) becomes (1, -3, 2); the normal (0, 1, 0) becomes (0, 0, 1).
  EXPECT_EQ(first.p0.x, 1.0f);
  EXPECT_EQ(first.p0.y, -3.0f);
  EXPECT_EQ(first.p0.z, 2.0f);
  EXPECT_EQ(first.n0.x, 0.0f);
  EXPECT_EQ(first.n0.y, 0.0f);
  EXPECT_EQ(first.n0.z, 1.0f);
  EXPECT_EQ(first.uv1.x, 0.25f);
  EXPECT_EQ(first.uv1.y, 0.75f);
  EXPECT_EQ(first.uv1.z, 0.0f);

  const Triangle& lamp = scene.triangles[1];
  EXPECT_EQ(lamp.material, 1u);
  // No texture coordinate: (0, 0). No normal: the unit geometric normal of
  // the converted corners (1,-3,2), (4,-3,2), (1,-7,2): -z.
  EXPECT_EQ(lamp.uv0.x, 0.0f);
  EXPECT_EQ(lamp.uv0.y, 0.0f);
  // The edges (3, 0, 0) and (0, -4, 0) have the cross product (0, 0, -12), which normalises to -z,
  // the same at all three corners.
  for (const float3& n : {lamp.n0, lamp.n1, lamp.n2}) {
    EXPECT_EQ(n.x, 0.0f);
    EXPECT_EQ(n.y, 0.0f);
    EXPECT_EQ(n.z, -1.0f);
  }
  EXPECT_EQ(scene.triangles[2].material, 2u);

  // The OBJ names no lights; the import supplies these two itself.
  ASSERT_EQ(scene.lights.size(), 2u);
  EXPECT_EQ(scene.lights[0].position.x, 0.704767f);
  EXPECT_EQ(scene.lights[1].position.y, 10.0181f);
  EXPECT_EQ(scene.lights[1].position.z, 4.77359f);
  EXPECT_EQ(scene.lights[0].radiance.y, 150.0f);
  EXPECT_EQ(scene.lights[0].type, 0u);
  EXPECT_EQ(scene.info.light_count, 2u);
}

TEST_F(SceneImportTest, SceneWithoutTexturesHasNone) {
  put("scene.mtl", "newmtl plain\nKd 1 0 0\n");
  const Scene scene = import("mtllib scene.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nusemtl plain\nf 1 2 3 4\n");
  EXPECT_TRUE(scene.textures.empty());
  EXPECT_TRUE(scene.texels.empty());
  EXPECT_EQ(scene.triangles.size(), 2u);  // the quad, triangulated
  // Red 1 fills the low byte, and 0xFF on top means no texture.
  EXPECT_EQ(scene.materials[0].diffuse, 0xFF0000FFu);
}

TEST_F(SceneImportTest, MissingAssetsRaiseTheStoreError) {
  put("scene.obj", "mtllib missing.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  put("scene.mtl", "newmtl a\nmap_Kd absent.png\nnewmtl b\nmap_Kd picture.bmp\n");
  put("picture.bmp", "BM");
  load();
  EXPECT_EQ(message_of([&] { load_obj(&cache_, kScene); }),
            "Unable to find asset \"workload/gpu/path-tracer/missing.mtl\"");
  EXPECT_EQ(message_of([&] { load_obj(&cache_, "workload/gpu/path-tracer/none.obj"); }),
            "Unable to find asset \"workload/gpu/path-tracer/none.obj\"");

  ObjData obj;
  // Calls the material reader directly, because the OBJ above stops at its missing library and
  // never gets to scene.mtl.
  MaterialAssetReader reader(&cache_, "workload/gpu/path-tracer");
  std::map<std::string, int> names;
  std::string warnings, errors;
  ASSERT_TRUE(reader("scene.mtl", &obj.materials, &names, &warnings, &errors));
  EXPECT_EQ(names.at("b"), 1);
  obj.shapes.resize(1);
  obj.attributes.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  obj.shapes[0].mesh.indices.resize(3);
  for (int k = 0; k < 3; ++k) obj.shapes[0].mesh.indices[k].vertex_index = k;
  // One valid triangle with a material, so that the texture is what the import fails on.
  obj.shapes[0].mesh.material_ids = {0};
  EXPECT_EQ(message_of([&] { import_scene(obj, base::AssetManager::instance(), true, 1.0f); }),
            "Unable to find asset \"/workload/gpu/path-tracer/absent.png\"");
  // With the first material gone, the bitmap is the first texture met. It is present in the
  // archive, so the error is about its extension and not about a missing file.
  obj.materials.erase(obj.materials.begin());
  EXPECT_EQ(message_of([&] { import_scene(obj, base::AssetManager::instance(), true, 1.0f); }),
            "Unsupported image format \".bmp\"");
}

TEST_F(SceneImportTest, ParserFailureCarriesBothTexts) {
  // No library is named, so the usemtl line gives the warning. OBJ indices count from 1, so the 0
  // in the last face gives the error.
  put("scene.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl nowhere\nf 1 2 3\nf 0 1 2\n");
  load();
  EXPECT_EQ(message_of([&] { load_obj(&cache_, kScene); }),
            "Failed to load the scene (path_tracer_gpu_workload)\n"
            "Warnings:\nmaterial [ 'nowhere' ] not found in .mtl\n\n"
            "Errors:\nFailed parse `f' line(e.g. zero value for face index. line 6.)\n\n");
}

// Malformed scenes fail with an exception, never with a bad read.
TEST_F(SceneImportTest, MalformedScenesFailCleanly) {
  put("scene.mtl", "newmtl m\nKd 1 1 1\n");
  const std::string head = "mtllib scene.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 2 0\nvt 0 0\nvn 0 0 1\n";
  const std::string out_of_range =
      "Failed to load the scene (path_tracer_gpu_workload)\nWarnings:\n\nErrors:\n"
      "Face index out of range (line 9)\n\n";
  // Index -6 with five vertices points one before the first. A face ahead of all vertices fails
  // too, as an index is checked against what has been read by then. The 1e39 vertex is the sixth
  // and its index is valid, but the value exceeds the float maximum of about 3.4e38.
  const struct {
    std::string obj;
    std::string message;  // empty: a CheckException
  } cases[] = {
      {head + "f 1 2 9\n", out_of_range},
      {head + "f 1 2 3 4 99\n", out_of_range},  // the parser's polygon split
      {head + "f -6 1 2\n", out_of_range},
      {head + "f 1 2 3 4 5 6\n", out_of_range},
      {head + "f 1 2 99999999999999999999\n", out_of_range},
      {head + "f 1//1 2//2 3//1\n", out_of_range},  // normal
      {head + "f 1/3 2/1 3/1\n", out_of_range},     // texture coordinate
      {head + "f -1//-2 1//1 2//1\n", out_of_range},  // relative, before the first
      {head + "f 1 2 3x\n", out_of_range},
      {"f 1 2 3\n" + head, "Failed to load the scene (path_tracer_gpu_workload)\nWarnings:\n\nErrors:\n"
                           "Face index out of range (line 1)\n\n"},
      {head + "v 1e39 0 0\nf 6 1 2\n", ""},  // infinite after float conversion
      {head, ""},                            // no face
      {head + "f 1 2\n", ""},                // degenerate: no triangle
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", ""},  // no material
  };
  for (const auto& c : cases) {
    // Without this the cached scene.obj of the previous case could be used again. The tree keeps
    // scene.mtl, so only the OBJ is rewritten.
    reset();
    put("scene.obj", c.obj);
    load();
    // Covers both stages, since some cases fail while parsing and others only during the import.
    const auto call = [&] { import_scene(load_obj(&cache_, kScene), base::AssetManager::instance(), true, 1.0f); };
    if (c.message.empty())
      EXPECT_THROW(call(), veltrix::CheckException) << c.obj;
    else
      EXPECT_EQ(message_of(call), c.message) << c.obj;
  }
}

TEST_F(SceneImportTest, RefusesATextureBeyondTheSlotRange) {
  // 256 distinct textures: index 255 would read as "no texture".
  std::string mtl;
  // Every material names its own file, because a repeated path would share a slot and never fill
  // the range.
  for (int i = 0; i < Scene::kMaxTextures + 1; ++i) {
    std::string file = std::to_string(i);
    file += ".png";
    put(file, png(1, 1, i));
    mtl += "newmtl m" + std::to_string(i) + "\nmap_Kd " + file + "\n";
  }
  put("scene.mtl", mtl);
  put("scene.obj", "mtllib scene.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  load();
  // Parsed outside the expectation, so the exception must come from the import.
  const ObjData obj = load_obj(&cache_, kScene);
  EXPECT_THROW(import_scene(obj, base::AssetManager::instance(), true, 1.0f), veltrix::CheckException);

  // One fewer fits, the last at index 254.
  ObjData fewer = obj;
  fewer.materials.pop_back();
  const Scene scene = import_scene(fewer, base::AssetManager::instance(), true, 1.0f);
  EXPECT_EQ(scene.materials.back().diffuse >> 24, 254u);
}

TEST(SceneImportRecordsTest, InvalidMaterialIdsAndScale) {
  // Records built by hand. The materials name no textures, so a null asset manager is enough.
  ObjData obj;
  obj.materials.resize(2);
  obj.attributes.vertices = {1, 2, 3, 2, 2, 3, 1, 4, 3};
  obj.shapes.resize(1);
  tinyobj::mesh_t& mesh = obj.shapes[0].mesh;
  for (int face = 0; face < 3; ++face)
    for (int k = 0; k < 3; ++k) {
      tinyobj::index_t index;
      index.vertex_index = k;
      // -1 marks a corner without a normal or texture coordinate, so the geometric normal is used.
      index.normal_index = -1;
      index.texcoord_index = -1;
      mesh.indices.push_back(index);
    }
  // One valid id, one for no material, and one just past the two materials; the last two must both
  // become 0.
  mesh.material_ids = {1, -1, 2};
  const Scene scene = import_scene(obj, nullptr, false, 2.0f);
  ASSERT_EQ(scene.triangles.size(), 3u);
  EXPECT_EQ(scene.triangles[0].material, 1u);
  EXPECT_EQ(scene.triangles[1].material, 0u);
  EXPECT_EQ(scene.triangles[2].material, 0u);
  // Unconverted, scaled positions.
  EXPECT_EQ(scene.triangles[0].p0.y, 4.0f);
  EXPECT_EQ(scene.triangles[0].p2.y, 8.0f);
  EXPECT_EQ(scene.triangles[0].n0.z, 1.0f);

  // Element 4 is the y of the second vertex, a corner of every face.
  obj.attributes.vertices[4] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_THROW(import_scene(obj, nullptr, false, 1.0f), veltrix::CheckException);
  // Both 1e30 and 1e10 are finite floats, but their product of 1e40 is not, so positions have to
  // be checked after scaling.
  obj.attributes.vertices[4] = 1e30f;
  EXPECT_THROW(import_scene(obj, nullptr, false, 1e10f), veltrix::CheckException);
}

}  // namespace
}  // namespace pathtrace
