/*
 * Builds the path tracer's scene from parsed OBJ data in three passes: lights, then materials with
 * their textures, then triangles. Materials keep the parser's order, so a face's material id
 * serves directly as an index into the packed list. Each face is scaled, checked and turned corner
 * by corner before its missing normals are filled in. A failed check throws out of the import, so
 * the caller never receives a partial scene.
 */
#include "veltrix/workload/gpu/path-tracer/scene_import.h"

#include <cmath>
#include <string>

#include "veltrix/check_exception.h"
#include "veltrix/workload/gpu/path-tracer/material_packing.h"

namespace pathtrace {
namespace {

constexpr char kTextureDirectory[] = "/workload/gpu/path-tracer/";

// An empty name takes no table entry. Other names become the full asset path, which is also the
// key under which add_texture finds duplicates, so materials naming the same file share one slot.
uint32_t texture_slot(const std::string& file, Scene* scene, base::AssetManager* assets) {
  if (file.empty()) return PackedMaterial::kNoTexture;
  return static_cast<uint32_t>(scene->add_texture(kTextureDirectory + file, assets));
}

// Element `index` (x, y, z) of a flat attribute list, after checking that
// it exists.
float3 attribute3(const std::vector<tinyobj::real_t>& values, int index) {
  // The division rounds down, so all three components are known to exist: 7 values hold 2
  // elements, and index 2 fails.
  VELTRIX_CHECK(index >= 0 && static_cast<size_t>(index) < values.size() / 3);
  const size_t i = 3 * static_cast<size_t>(index);
  return float3{values[i], values[i + 1], values[i + 2], 0.0f};
}

// A quarter turn about the x axis, so (0, 1, 0) becomes (0, 0, 1). Being a rotation and not a
// mirroring, it keeps the winding of a face and thus the side its computed normal points to.
float3 to_z_up(const float3& v) { return float3{v.x, -v.z, v.y, 0.0f}; }

float3 unit_normal(const float3& p0, const float3& p1, const float3& p2) {
  const float ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
  const float bx = p2.x - p0.x, by = p2.y - p0.y, bz = p2.z - p0.z;
  const float nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
  const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
  // The negated comparison also catches a NaN length, which `length <= 0.0f` would let through.
  if (!(length > 0.0f) || !std::isfinite(length)) return float3{};
  return float3{nx / length, ny / length, nz / length, 0.0f};
}

// These positions are in the scene's final axes and units: neither `z_up` nor `scale` is applied
// to them.
void add_lights(Scene* scene) {
  for (const float3& position : {float3{0.704767f, 0.0181f, 4.77359f, 0.0f},
                                 float3{5.704767f, 10.0181f, 4.77359f, 0.0f}}) {
    Light light;
    light.position = position;
    light.radiance = float3{150.0f, 150.0f, 150.0f, 0.0f};
    light.type = 0;
    scene->lights.push_back(light);
  }
}

Triangle make_triangle(const ObjData& obj, const tinyobj::index_t corners[3], bool z_up, float scale) {
  const tinyobj::attrib_t& a = obj.attributes;
  float3 position[3], uv[3], normal[3];
  bool has_normal[3];
  for (int k = 0; k < 3; ++k) {
    float3 p = attribute3(a.vertices, corners[k].vertex_index);
    // Scaling comes before the finite check, so a finite coordinate that overflows when multiplied
    // is rejected too.
    p = float3{p.x * scale, p.y * scale, p.z * scale, 0.0f};
    // A NaN or infinite corner would poison the hierarchy's boxes and
    // bucket indices.
    VELTRIX_CHECK(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    position[k] = z_up ? to_z_up(p) : p;

    const int t = corners[k].texcoord_index;
    // A negative index means the corner has no texture coordinate; uv[k] then keeps its zero
    // default.
    if (t >= 0) {
      VELTRIX_CHECK(static_cast<size_t>(t) < a.texcoords.size() / 2);
      uv[k] = float3{a.texcoords[2 * static_cast<size_t>(t)], a.texcoords[2 * static_cast<size_t>(t) + 1], 0.0f,
                     0.0f};
    }
    has_normal[k] = corners[k].normal_index >= 0;
    if (has_normal[k]) {
      const float3 n = attribute3(a.normals, corners[k].normal_index);
      normal[k] = z_up ? to_z_up(n) : n;
    }
  }
  // Computed from the turned positions, so it must not go through to_z_up again. Normals from the
  // file are turned but not brought to unit length.
  const float3 geometric = unit_normal(position[0], position[1], position[2]);
  for (int k = 0; k < 3; ++k)
    if (!has_normal[k]) normal[k] = geometric;

  Triangle triangle;
  triangle.p0 = position[0];
  triangle.uv0 = uv[0];
  triangle.n0 = normal[0];
  triangle.p1 = position[1];
  triangle.uv1 = uv[1];
  triangle.n1 = normal[1];
  triangle.p2 = position[2];
  triangle.uv2 = uv[2];
  triangle.n2 = normal[2];
  return triangle;
}

}  // namespace

Scene import_scene(const ObjData& obj, base::AssetManager* assets, bool z_up, float scale) {
  Scene scene;
  add_lights(&scene);

  // Every face's material index must name a material the kernels can read.
  VELTRIX_CHECK(!obj.materials.empty());
  scene.materials.reserve(obj.materials.size());
  for (const tinyobj::material_t& m : obj.materials) {
    // The order of these calls decides the texture indices: a file named first as diffuse by
    // material 0 gets index 0.
    MaterialTextures slots;
    slots.diffuse = texture_slot(m.diffuse_texname, &scene, assets);
    slots.specular = texture_slot(m.specular_texname, &scene, assets);
    slots.roughness = texture_slot(m.roughness_texname, &scene, assets);
    slots.metallic = texture_slot(m.metallic_texname, &scene, assets);
    slots.emissive = texture_slot(m.emissive_texname, &scene, assets);
    slots.alpha = texture_slot(m.alpha_texname, &scene, assets);
    scene.materials.push_back(pack_material(m, slots));
  }

  const size_t material_count = obj.materials.size();
  for (const tinyobj::shape_t& shape : obj.shapes) {
    const std::vector<tinyobj::index_t>& indices = shape.mesh.indices;
    if (indices.size() < 3) continue;
    // Indices are taken in threes, so the mesh must already be triangulated; a remainder is
    // dropped, as 7 indices give 2 faces.
    const size_t faces = indices.size() / 3;
    for (size_t f = 0; f < faces; ++f) {
      Triangle triangle = make_triangle(obj, &indices[3 * f], z_up, scale);
      // A face beyond the end of the id list counts as having id -1, which the next line turns
      // into material 0.
      const int id = f < shape.mesh.material_ids.size() ? shape.mesh.material_ids[f] : -1;
      triangle.material = id >= 0 && static_cast<size_t>(id) < material_count ? static_cast<uint32_t>(id) : 0;
      scene.triangles.push_back(triangle);
    }
  }
  // The hierarchy and the device buffers need at least one triangle.
  VELTRIX_CHECK(!scene.triangles.empty());

  scene.info.light_count = static_cast<uint32_t>(scene.lights.size());
  return scene;
}

}  // namespace pathtrace
