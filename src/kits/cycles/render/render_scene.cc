/*
 * Turns a scene's nodes into what the path tracer reads: an Embree scene for ray queries, plus
 * flat arrays of meshes, lights and shader programs. The constructor does the conversion, sorting
 * objects into meshes and lights, and commits the Embree scene before any ray is traced.
 * Afterwards intersect finds a hit, and shade uses its geometry and triangle numbers to look up
 * the mesh data and fill the shading point. This works only while Embree's geometry ids equal the
 * indices of meshes_, and its triangle numbers those of each mesh's triangles.
 */
#include "kits/cycles/render/render_scene.h"

#include <embree3/rtcore.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include "kits/cycles/render/vector_math.h"

namespace ccl {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// The cofactor matrix of t's 3 x 3 part: normals transform by it (it is the
// inverse transpose times the determinant, and only directions matter).
Transform normal_transform(const Transform& t) {
  const float3 r0{t.x.x, t.x.y, t.x.z}, r1{t.y.x, t.y.y, t.y.z}, r2{t.z.x, t.z.y, t.z.z};
  // Avoids dividing by the determinant, so a flattened transform causes no division by zero. A
  // scale of (2, 1, 1) gives the diagonal (1, 2, 2), which turns the normal (1, 1, 0) into (1, 2,
  // 0), still perpendicular to the stretched surface.
  const float3 c0 = cross(r1, r2), c1 = cross(r2, r0), c2 = cross(r0, r1);
  return {{c0.x, c0.y, c0.z, 0}, {c1.x, c1.y, c1.z, 0}, {c2.x, c2.y, c2.z, 0}};
}

float3 face_forward(float3 n, float3 toward) { return dot(n, toward) < 0.0f ? -n : n; }

}  // namespace

RenderScene::RenderScene(Scene* scene, int build_threads) : scene_(scene) {
  // A positive build_threads limits Embree's threads; otherwise none is named and Embree chooses
  // for itself.
  const std::string config = build_threads > 0 ? "threads=" + std::to_string(build_threads) : "";
  device_ = rtcNewDevice(config.c_str());
  if (!device_) throw std::runtime_error("Embree device could not be created");
  rtc_scene_ = rtcNewScene(device_);
  // A static scene takes a slower build for faster tracing; other types trade tracing speed for
  // build time.
  rtcSetSceneBuildQuality(rtc_scene_, scene->params.bvh_type == BVH_TYPE_STATIC ? RTC_BUILD_QUALITY_MEDIUM
                                                                                 : RTC_BUILD_QUALITY_LOW);
  rtcSetSceneFlags(rtc_scene_, scene->params.bvh_type == BVH_TYPE_STATIC ? RTC_SCENE_FLAG_NONE
                                                                          : RTC_SCENE_FLAG_DYNAMIC);
  // An object whose geometry is neither a mesh nor a light adds nothing.
  for (const Object* object : scene->objects) {
    const Node* geometry = object->get<Node*>("geometry");
    if (const auto* mesh = dynamic_cast<const Mesh*>(geometry)) add_mesh_object(object, mesh);
    if (const auto* light = dynamic_cast<const Light*>(geometry)) add_light(object, light);
  }
  // Embree needs the commit after the last geometry is attached and before the first ray query.
  rtcCommitScene(rtc_scene_);

  const Node* background_shader = scene->background->get<Node*>("shader");
  // A background without its own shader falls back to the scene's default one; with use_shader off
  // the program is built from a null graph.
  const auto* shader = dynamic_cast<const Shader*>(background_shader ? background_shader : scene->default_background);
  const bool use_shader = scene->background->get<bool>("use_shader");
  background_ = std::make_unique<ShaderProgram>(use_shader && shader ? shader->graph() : nullptr);

  const Camera* camera = scene->camera;
  // Runs before the camera's values are copied below, since the copies are not refreshed later.
  scene->camera->update(scene);
  camera_.matrix = camera->get<Transform>("matrix");
  camera_.type = camera->get<int>("camera_type");
  // The angle is in radians and spans the whole view, hence the half: pi / 2 gives a factor of 1.
  camera_.tan_half_fov = std::tan(camera->get<float>("fov") * 0.5f);
  std::memcpy(camera_.viewplane, camera->viewplane, sizeof camera_.viewplane);
  camera_.nearclip = camera->get<float>("nearclip");
  camera_.farclip = camera->get<float>("farclip");
}

RenderScene::~RenderScene() {
  if (rtc_scene_) rtcReleaseScene(rtc_scene_);
  if (device_) rtcReleaseDevice(device_);
}

// Returns the index of the shader's program, building it on first use so that meshes sharing a
// shader share one program. programs_ and program_shaders_ grow together, and an index means the
// same shader in both. A null shader stands for the scene's default surface.
int RenderScene::program_of(const Node* shader) {
  if (!shader) shader = scene_->default_surface;
  for (size_t i = 0; i < program_shaders_.size(); ++i) {
    if (program_shaders_[i] == shader) return static_cast<int>(i);
  }
  const auto* s = dynamic_cast<const Shader*>(shader);
  programs_.push_back(std::make_unique<ShaderProgram>(s ? s->graph() : nullptr));
  program_shaders_.push_back(shader);
  return static_cast<int>(programs_.size() - 1);
}

// Gathers the mesh's triangles and subdivision faces into one triangle list, derives bounds and
// normals, then gives Embree the world-space vertices. Positions are kept in object space for
// shaders, while both kinds of normals are stored in world space.
void RenderScene::add_mesh_object(const Object* object, const Mesh* mesh) {
  MeshObject m;
  const Transform tfm = object->get<Transform>("tfm");
  m.local = mesh->get<std::vector<float3>>("verts");
  const auto& used = mesh->get<std::vector<Node*>>("used_shaders");
  // An index outside the mesh's shader list yields null, which program_of turns into the default
  // surface.
  auto program_at = [&](int index) {
    return program_of(index >= 0 && static_cast<size_t>(index) < used.size() ? used[static_cast<size_t>(index)]
                                                                              : nullptr);
  };
  const size_t nverts = m.local.size();
  std::vector<float3> world;  // for Embree and the geometric normals only
  auto valid = [&](int v) { return v >= 0 && static_cast<size_t>(v) < nverts; };

  const Attribute* uv = mesh->attributes.find(ATTR_STD_UV);
  for (size_t t = 0; t < mesh->num_triangles(); ++t) {
    const int* c = &mesh->triangles[t * 3];
    // A triangle naming a missing vertex is dropped, so numbers in m.triangles can differ from the
    // mesh's own; hits refer to m.triangles.
    if (!valid(c[0]) || !valid(c[1]) || !valid(c[2])) continue;
    m.triangles.push_back(
        {{unsigned(c[0]), unsigned(c[1]), unsigned(c[2])}, {}, program_at(mesh->shader[t]), mesh->smooth[t] != 0});
    if (uv) {
      for (size_t k = 0; k < 3; ++k) {
        const size_t corner = t * 3 + k;
        // Corners beyond the end of the attribute get UV (0, 0), so a triangle still fills its six
        // floats.
        const bool in = corner < uv->size();
        m.uv.push_back(in ? uv->data[corner * 2] : 0.0f);
        m.uv.push_back(in ? uv->data[corner * 2 + 1] : 0.0f);
      }
    }
  }
  // Subdivision faces are not diced: each renders as a fan of triangles
  // over its corners, so a quad is two triangles.
  const Attribute* subd_uv = mesh->subd_attributes.find(ATTR_STD_UV);
  for (size_t f = 0; f < mesh->num_subd_faces(); ++f) {
    const int start = mesh->subd_start_corner[f];
    const int n = mesh->subd_num_corners[f];
    // With n = 5 the fan is (0, 1, 2), (0, 2, 3), (0, 3, 4), counted from start; a face of fewer
    // than three corners gives no triangle.
    for (int j = 1; j + 1 < n; ++j) {
      const int corners[3] = {start, start + j, start + j + 1};
      bool ok = true;
      for (int corner : corners) {
        // Checks the corner's place in the list before reading the vertex number stored there.
        ok = ok && corner >= 0 && static_cast<size_t>(corner) < mesh->subd_face_corners.size() &&
             valid(mesh->subd_face_corners[static_cast<size_t>(corner)]);
      }
      if (!ok) continue;
      Triangle r{{}, {}, program_at(mesh->subd_shader[f]), mesh->subd_smooth[f] != 0};
      for (int k = 0; k < 3; ++k) r.v[k] = unsigned(mesh->subd_face_corners[size_t(corners[k])]);
      m.triangles.push_back(r);
      if (uv || subd_uv) {
        for (int corner : corners) {
          const bool in = subd_uv && static_cast<size_t>(corner) < subd_uv->size();
          // Subdivision UVs are read three floats to a corner, with the third ignored, unlike the
          // two of triangle meshes.
          m.uv.push_back(in ? subd_uv->data[size_t(corner) * 3] : 0.0f);
          m.uv.push_back(in ? subd_uv->data[size_t(corner) * 3 + 1] : 0.0f);
        }
      }
    }
  }
  // Leaving before anything is attached keeps the ids in step with meshes_. Past this point at
  // least one triangle has valid vertices, so m.local[0] exists.
  if (m.triangles.empty()) return;
  if (!m.uv.empty() && m.uv.size() != m.triangles.size() * 6) m.uv.resize(m.triangles.size() * 6, 0.0f);

  world.reserve(nverts);
  // Object-space bounds over every vertex, including those no triangle uses; shade scales
  // generated coordinates by them.
  m.bounds_min = m.bounds_max = m.local[0];
  for (const float3& p : m.local) {
    world.push_back(transform_point(tfm, p));
    m.bounds_min = {std::min(m.bounds_min.x, p.x), std::min(m.bounds_min.y, p.y), std::min(m.bounds_min.z, p.z)};
    m.bounds_max = {std::max(m.bounds_max.x, p.x), std::max(m.bounds_max.y, p.y), std::max(m.bounds_max.z, p.z)};
  }
  for (Triangle& r : m.triangles) {
    const float3 e1 = world[r.v[1]] - world[r.v[0]];
    const float3 e2 = world[r.v[2]] - world[r.v[0]];
    // Points to the side given by the winding order in world space; shade flips it towards the
    // viewer.
    r.Ng = normalize(cross(e1, e2));
  }
  // Used only with exactly one normal per vertex; otherwise m.normals stays empty and shade keeps
  // the flat normal even for smooth triangles.
  if (const Attribute* normals = mesh->attributes.find(ATTR_STD_VERTEX_NORMAL); normals && normals->size() == nverts) {
    const Transform nt = normal_transform(tfm);
    for (size_t i = 0; i < nverts; ++i) {
      const float* n = &normals->data[i * 3];
      m.normals.push_back(normalize(transform_direction(nt, {n[0], n[1], n[2]})));
    }
  }

  RTCGeometry geometry = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_TRIANGLE);
  auto* vertices = static_cast<float*>(
      rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), nverts));
  for (size_t i = 0; i < nverts; ++i) {
    vertices[i * 3] = world[i].x, vertices[i * 3 + 1] = world[i].y, vertices[i * 3 + 2] = world[i].z;
  }
  const size_t count = m.triangles.size();
  auto* indices = static_cast<unsigned*>(
      rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), count));
  for (size_t t = 0; t < count; ++t) std::memcpy(&indices[t * 3], m.triangles[t].v, sizeof m.triangles[t].v);
  // Both buffers must be filled before this commit, which passes their contents to Embree.
  rtcCommitGeometry(geometry);
  const unsigned id = rtcAttachGeometry(rtc_scene_, geometry);
  // The Embree scene holds its own reference, so releasing this one does not destroy the geometry.
  rtcReleaseGeometry(geometry);
  // shade indexes meshes_ with the geometry id of a hit, so a mismatch would shade with another
  // mesh's data.
  if (id != meshes_.size()) throw std::logic_error("Embree geometry ids out of order");
  meshes_.push_back(std::move(m));
}

// Converts a light node into world-space values that direct_light can use without further lookups.
// Strength is turned into radiance for area and distant lights, and into intensity for point and
// spot lights, which direct_light divides by the squared distance.
void RenderScene::add_light(const Object* object, const Light* light) {
  if (!light->get<bool>("is_enabled")) return;
  const Transform tfm = object->get<Transform>("tfm");
  RenderLight l;
  l.type = static_cast<LightType>(light->get<int>("light_type"));
  l.P = transform_point(tfm, {0, 0, 0});
  l.dir = normalize(transform_direction(tfm, light->get<float3>("dir")));
  // U and V are the full edges of the area light: direct_light steps from -0.5 to 0.5 along each,
  // with P as the centre.
  l.U = transform_direction(tfm, light->get<float3>("axisu") * light->get<float>("sizeu"));
  l.V = transform_direction(tfm, light->get<float3>("axisv") * light->get<float>("sizev"));
  l.cast_shadow = light->get<bool>("cast_shadow");
  float3 power = light->get<float3>("strength");
  // A light's shader tints it when the shader emits.
  const auto& used = light->get<std::vector<Node*>>("used_shaders");
  if (!used.empty() && used[0]) {
    if (const auto* shader = dynamic_cast<const Shader*>(used[0]); shader && shader->graph()) {
      // The shader is evaluated once, at a fixed point facing +z, so a pattern that varies over
      // the light counts as a single colour.
      ShadingPoint sp{};
      sp.N = sp.Ng = sp.wo = {0, 0, 1};
      ShadingResult sr;
      ShaderProgram(shader->graph()).eval(sp, &sr);
      // A shader that emits nothing leaves the strength as it is rather than turning the light
      // off.
      if (!is_zero(sr.emission)) power = power * sr.emission;
    }
  }
  switch (l.type) {
    case LIGHT_POINT:
    case LIGHT_SPOT:
      // Strength is the power of a light shining equally in every direction.
      l.radiance = power / (4.0f * kPi);
      // spot_angle is the full cone in radians: 60 degrees gives cos 30, about 0.866, and
      // direct_light skips points with a smaller cosine.
      if (l.type == LIGHT_SPOT) l.spot_cos = std::cos(light->get<float>("spot_angle") * 0.5f);
      break;
    case LIGHT_DISTANT:
      l.radiance = power;
      break;
    case LIGHT_AREA: {
      // Strength is the power of a one-sided diffuse emitter.
      l.area = len(cross(l.U, l.V));
      // An area light with no extent is left out, as the division below needs an area above 0.
      // With area 2, a power of 2 pi gives radiance 1.
      if (!(l.area > 0.0f)) return;
      l.radiance = power / (kPi * l.area);
      break;
    }
    default:
      // Background lights: the background shader lights the scene already.
      return;
  }
  lights_.push_back(l);
}

bool RenderScene::intersect(float3 o, float3 d, float tnear, float tfar, RayHit* hit) const {
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRayHit rh;
  rh.ray.org_x = o.x, rh.ray.org_y = o.y, rh.ray.org_z = o.z;
  rh.ray.dir_x = d.x, rh.ray.dir_y = d.y, rh.ray.dir_z = d.z;
  rh.ray.tnear = tnear;
  rh.ray.tfar = tfar;
  rh.ray.time = 0.0f;
  rh.ray.mask = ~0u;
  rh.ray.id = 0;
  rh.ray.flags = 0;
  // Embree leaves this untouched on a miss, so it must be set before the query for the test after
  // it to work.
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(rtc_scene_, &context, &rh);
  if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;
  // On a hit Embree has shortened tfar to the hit's distance along d.
  hit->t = rh.ray.tfar;
  hit->object = rh.hit.geomID;
  hit->triangle = rh.hit.primID;
  hit->u = rh.hit.u;
  hit->v = rh.hit.v;
  return true;
}

bool RenderScene::occluded(float3 o, float3 d, float tfar) const {
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRay ray;
  ray.org_x = o.x, ray.org_y = o.y, ray.org_z = o.z;
  ray.dir_x = d.x, ray.dir_y = d.y, ray.dir_z = d.z;
  ray.tnear = 0.0f;
  ray.tfar = tfar;
  ray.time = 0.0f;
  ray.mask = ~0u;
  ray.id = 0;
  ray.flags = 0;
  rtcOccluded1(rtc_scene_, &context, &ray);
  // Embree reports an occluded ray by setting tfar to minus infinity; otherwise it keeps the value
  // passed in.
  return ray.tfar < 0.0f;
}

const ShaderProgram& RenderScene::shade(const RayHit& hit, float3 o, float3 d, ShadingPoint* sp) const {
  const MeshObject& m = meshes_[hit.object];
  const Triangle& tri = m.triangles[hit.triangle];
  const ShaderProgram& program = *programs_[static_cast<size_t>(tri.program)];
  // Embree's u and v weight the second and third vertex and w the first: u = 0.2 and v = 0.3 leave
  // w = 0.5.
  const float w = 1.0f - hit.u - hit.v;
  auto interpolate = [&](const std::vector<float3>& v) {
    return v[tri.v[0]] * w + v[tri.v[1]] * hit.u + v[tri.v[2]] * hit.v;
  };
  sp->P = o + d * hit.t;
  sp->wo = -d;
  sp->Ng = face_forward(tri.Ng, sp->wo);
  sp->N = sp->Ng;
  if (tri.smooth && !m.normals.empty()) {
    const float3 n = normalize(interpolate(m.normals));
    // Turned to the side of Ng, which already faces the viewer, so both normals agree on the
    // front.
    if (!is_zero(n)) sp->N = face_forward(n, sp->Ng);
  }
  // Most shaders read no position: the object's vertices stay out of the
  // cache then.
  sp->object = sp->generated = {};
  if (program.uses_position()) {
    sp->object = interpolate(m.local);
    const float3 extent = m.bounds_max - m.bounds_min;
    // Maps the bounds to 0 to 1 on each axis: x = 3 within 2 to 6 gives 0.25. An axis without
    // extent gives 0 instead of dividing by zero.
    auto unit = [](float v, float e) { return e > 0.0f ? v / e : 0.0f; };
    const float3 rel = sp->object - m.bounds_min;
    sp->generated = {unit(rel.x, extent.x), unit(rel.y, extent.y), unit(rel.z, extent.z)};
  }
  sp->uv = {};
  if (program.uses_uv() && !m.uv.empty()) {
    // Six floats per triangle, a u and v pair for each corner, in the order of the triangle's
    // vertices.
    const float* uv = &m.uv[size_t(hit.triangle) * 6];
    sp->uv = {uv[0] * w + uv[2] * hit.u + uv[4] * hit.v, uv[1] * w + uv[3] * hit.u + uv[5] * hit.v, 0.0f};
  }
  return program;
}

}  // namespace ccl
