// A kit scene prepared for rendering: every mesh object's triangles in world
// space inside one Embree scene, the shaders as programs, the lights and the
// camera. Built once per session and read-only while threads render.
#pragma once

#include <memory>
#include <vector>

#include "kits/cycles/render/shader_program.h"
#include "kits/cycles/scene.h"

typedef struct RTCDeviceTy* RTCDevice;
typedef struct RTCSceneTy* RTCScene;

namespace ccl {

struct RenderLight {
  LightType type = LIGHT_POINT;
  float3 P;          // position (point, spot) or centre (area)
  float3 dir;        // unit direction the light shines in (sun, spot, area)
  float3 U, V;       // the area light's edges
  float3 radiance;   // point and spot: intensity; sun: irradiance; area: radiance
  float area = 0.0f; // |U x V|, of the area light
  float spot_cos = -1.0f;
  bool cast_shadow = true;
};

struct RenderCamera {
  Transform matrix;  // camera to world; the camera looks along its +z
  int type = 0;      // 0 perspective, 1 orthographic (others render as 0)
  float tan_half_fov = 1.0f;
  float viewplane[4] = {-1, 1, -1, 1};
  float nearclip = 1e-5f, farclip = 1e5f;
};

struct RayHit {
  float t = 0.0f;
  unsigned object = 0;
  unsigned triangle = 0;
  float u = 0.0f, v = 0.0f;
};

class RenderScene {
 public:
  // Reads `scene`: meshes (subdivision faces as fans of triangles, so a quad
  // becomes two), objects, lights, shaders, background and camera. A static
  // BVH type builds a medium-quality BVH, a dynamic one a quick low-quality
  // build. The BVH build uses at most `build_threads` threads (0: all).
  // Throws std::runtime_error when Embree cannot start.
  explicit RenderScene(Scene* scene, int build_threads = 0);
  ~RenderScene();

  RenderScene(const RenderScene&) = delete;
  RenderScene& operator=(const RenderScene&) = delete;

  // The nearest surface along o + t d with t in (tnear, tfar); d need not be
  // unit length.
  bool intersect(float3 o, float3 d, float tnear, float tfar, RayHit* hit) const;
  // Whether any surface lies along o + t d, t in (0, tfar).
  bool occluded(float3 o, float3 d, float tfar) const;

  // The shading point of `hit` seen along `d` (unit), and its shader.
  const ShaderProgram& shade(const RayHit& hit, float3 o, float3 d, ShadingPoint* sp) const;

  const ShaderProgram& background() const { return *background_; }
  const std::vector<RenderLight>& lights() const { return lights_; }
  const RenderCamera& camera() const { return camera_; }

 private:
  // What shading reads of one triangle, kept together: a hit touches this
  // record and, on smooth faces, the vertex normals.
  struct Triangle {
    unsigned v[3];  // vertex indices
    float3 Ng;      // unit world-space geometric normal, (v1 - v0) x (v2 - v0)
    int program;    // into programs_
    bool smooth;
  };
  struct MeshObject {
    std::vector<float3> local;       // object-space vertices
    std::vector<float3> normals;     // world-space vertex normals, or empty
    std::vector<Triangle> triangles;
    std::vector<float> uv;           // per triangle corner (2 floats), or empty
    float3 bounds_min, bounds_max;   // of `local`
  };

  void add_mesh_object(const Object* object, const Mesh* mesh);
  void add_light(const Object* object, const Light* light);
  int program_of(const Node* shader);

  RTCDevice device_ = nullptr;
  RTCScene rtc_scene_ = nullptr;
  std::vector<MeshObject> meshes_;
  std::vector<std::unique_ptr<ShaderProgram>> programs_;
  std::vector<const Node*> program_shaders_;
  std::unique_ptr<ShaderProgram> background_;
  std::vector<RenderLight> lights_;
  RenderCamera camera_;
  Scene* scene_;
};

}  // namespace ccl
