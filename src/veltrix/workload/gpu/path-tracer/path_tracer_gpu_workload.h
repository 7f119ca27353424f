// Workload 505: a wavefront path tracer in OpenCL rendering one OBJ scene,
// one path per pixel through four bounces, validated against a reference
// image rendered at build time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "thorium/buffer.h"
#include "thorium/buffer_manager.h"
#include "thorium/device.h"
#include "thorium/image_buffer.h"
#include "thorium/kernel.h"
#include "thorium/kernel_manager.h"
#include "veltrix/workload/gpu/path-tracer/bvh.h"
#include "veltrix/workload/gpu/path-tracer/record_text.h"
#include "veltrix/workload/gpu/path-tracer/scene_import.h"
#include "veltrix/workload/gpu/path-tracer/scene_records.h"
#include "veltrix/workload/gpu_workload.h"

namespace veltrix {

class PathTracerGPUWorkload : public GPUWorkload {
 public:
  static constexpr int kBounces = 4;
  static constexpr const char* kReferenceImage = "workload/gpu/path-tracer/reference.png";
  static constexpr const char* kSkyImage = "workload/gpu/path-tracer/pathtracer_sky.png";

  // Parses the scene, builds the hierarchy, creates and allocates the 26
  // buffers and the 30 kernels of the queue "PathTracerGPUWorkload". Missing
  // assets throw the asset store's errors; a scene the parser rejects
  // throws std::runtime_error.
  PathTracerGPUWorkload(const WorkloadOptions* options, const std::string& scene_path, int width,
                        int height, const pathtrace::Camera& camera);
  ~PathTracerGPUWorkload() override;

  int id() const override { return 505; }
  // Pixels (9).
  int unit() const override { return 9; }
  uint64_t work() const override {
    return static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_);
  }

  // Replays the recorded queue of 30 dispatches and waits.
  void worker() override;
  // Uploads, tunes every kernel, records the queue. Returns true.
  bool optimize() override;
  // The output against the reference image at tolerance 4 on 98 % of the
  // samples; with save_validation both images are written as PNG first.
  bool validate() override;

  // The tuning check of hit_surface: both ray counts back to 0 on the
  // device (the shadow count is left alone). Returns true.
  bool reset_ray_counts(thorium::Kernel* kernel, std::array<size_t, 3> local_size);

  // The catalogue's scene and camera.
  static pathtrace::Camera catalogue_camera();
  static constexpr const char* kCatalogueScene = "workload/gpu/path-tracer/bmw27_with_floor.obj";

  int width() const { return width_; }
  int height() const { return height_; }
  uint32_t pixel_count() const { return pixels_; }

  // The device objects, for tests.
  thorium::Device* device() const { return device_; }
  thorium::KernelManager* kernel_manager() const { return kernels_; }
  thorium::Kernel* generate_rays() const { return generate_rays_; }
  thorium::Kernel* resolve_radiance() const { return resolve_radiance_; }
  thorium::Kernel* trace_bvh(int bounce) const { return trace_bvh_[bounce]; }
  thorium::Kernel* hit_surface(int bounce) const { return hit_surface_[bounce]; }
  thorium::Buffer<pathtrace::Triangle>* triangles() const { return triangles_; }
  thorium::Buffer<pathtrace::RTTriangle>* rt_triangles() const { return rt_triangles_; }
  thorium::Buffer<pathtrace::LinearBVHNode>* nodes() const { return nodes_; }
  thorium::Buffer<pathtrace::PackedMaterial>* materials() const { return materials_; }
  thorium::Buffer<pathtrace::Light>* lights() const { return lights_; }
  thorium::Buffer<pathtrace::SceneInfo>* scene_info() const { return scene_info_; }
  thorium::Buffer<pathtrace::float3>* radiance() const { return radiance_; }
  thorium::Buffer<pathtrace::Texture>* textures() const { return textures_; }
  thorium::Buffer<uint32_t>* texels() const { return texels_; }
  thorium::Buffer<pathtrace::Ray>* rays_a() const { return rays_a_; }
  thorium::Buffer<uint32_t>* ray_count_a() const { return ray_count_a_; }
  thorium::Buffer<uint32_t>* ray_count_b() const { return ray_count_b_; }
  thorium::Buffer<uint32_t>* shadow_count() const { return shadow_count_; }
  thorium::Buffer<pathtrace::Hit>* hits() const { return hits_; }
  thorium::ImageBuffer<unsigned char>* sky() const { return sky_; }
  thorium::ImageBuffer<unsigned char>* output() const { return output_; }

 private:
  void load_scene(const std::string& scene_path);
  void create_buffers(const pathtrace::Scene& scene, const std::vector<pathtrace::LinearBVHNode>& nodes);
  void create_kernels();

  thorium::Device* device_ = nullptr;
  thorium::BufferManager* buffers_ = nullptr;
  thorium::KernelManager* kernels_ = nullptr;

  int width_;
  int height_;
  uint32_t pixels_;
  pathtrace::Camera camera_;
  pathtrace::ObjData obj_;

  thorium::Buffer<pathtrace::Triangle>* triangles_ = nullptr;
  thorium::Buffer<pathtrace::RTTriangle>* rt_triangles_ = nullptr;
  thorium::Buffer<pathtrace::PackedMaterial>* materials_ = nullptr;
  thorium::Buffer<pathtrace::Light>* lights_ = nullptr;
  thorium::Buffer<pathtrace::Texture>* textures_ = nullptr;
  thorium::Buffer<uint32_t>* texels_ = nullptr;
  thorium::ImageBuffer<unsigned char>* sky_ = nullptr;
  thorium::Buffer<pathtrace::LinearBVHNode>* nodes_ = nullptr;
  thorium::Buffer<pathtrace::Camera>* camera_buffer_ = nullptr;
  thorium::Buffer<pathtrace::SceneInfo>* scene_info_ = nullptr;
  thorium::Buffer<pathtrace::Ray>* rays_a_ = nullptr;
  thorium::Buffer<uint32_t>* ray_count_a_ = nullptr;
  thorium::Buffer<uint32_t>* ray_pixel_a_ = nullptr;
  thorium::Buffer<pathtrace::float3>* throughput_a_ = nullptr;
  thorium::Buffer<pathtrace::Ray>* rays_b_ = nullptr;
  thorium::Buffer<uint32_t>* ray_count_b_ = nullptr;
  thorium::Buffer<uint32_t>* ray_pixel_b_ = nullptr;
  thorium::Buffer<pathtrace::float3>* throughput_b_ = nullptr;
  thorium::Buffer<pathtrace::Ray>* shadow_rays_ = nullptr;
  thorium::Buffer<uint32_t>* shadow_pixel_ = nullptr;
  thorium::Buffer<uint32_t>* shadow_count_ = nullptr;
  thorium::Buffer<pathtrace::Hit>* hits_ = nullptr;
  thorium::Buffer<uint32_t>* occlusion_ = nullptr;
  thorium::Buffer<pathtrace::float3>* shadow_radiance_ = nullptr;
  thorium::Buffer<pathtrace::float3>* radiance_ = nullptr;
  thorium::ImageBuffer<unsigned char>* output_ = nullptr;

  thorium::Kernel* generate_rays_ = nullptr;
  std::array<thorium::Kernel*, kBounces> trace_bvh_{};
  std::array<thorium::Kernel*, kBounces> miss_{};
  std::array<thorium::Kernel*, kBounces> clear_ray_count_{};
  std::array<thorium::Kernel*, kBounces> clear_shadow_count_{};
  std::array<thorium::Kernel*, kBounces> hit_surface_{};
  std::array<thorium::Kernel*, kBounces> trace_bvh_shadow_{};
  std::array<thorium::Kernel*, kBounces> accumulate_direct_samples_{};
  thorium::Kernel* resolve_radiance_ = nullptr;
};

}  // namespace veltrix
