/*
 * Renders an OBJ scene by path tracing on the GPU and compares the picture with a reference image.
 * Construction imports the scene, builds the hierarchy, fills the buffers and then binds the
 * kernels to them. Rays pass between two queues, A and B, that swap roles at each bounce, while
 * one shadow queue is reused by all bounces; radiance gathers in a single buffer that the last
 * kernel resolves into the output image. Tuning uploads the data and enqueues the kernels, the
 * worker executes them, and validation looks at the output's host copy.
 */
#include "veltrix/workload/gpu/path-tracer/path_tracer_gpu_workload.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "base/asset_manager.h"
#include "base/image/compare.h"
#include "base/image/image_format.h"
#include "base/image/png_codec.h"
#include "thorium/optimizer.h"
#include "veltrix/workload/gpu/opencl_session.h"
#include "veltrix/workload/gpu/path-tracer/material_asset_reader.h"

namespace veltrix {

namespace {

// Besides naming the workload, this is the queue name given to every add_kernel call and to
// execute, so the two must stay equal.
constexpr const char* kName = "PathTracerGPUWorkload";
constexpr const char* kProgram = "path_tracer";
// Device image format 1: RGBA, 8 bits per channel.
constexpr uint32_t kRGBA8 = 1;
// Shared by the sky, the output and the reference image, so the output and its reference are
// requested with the same row alignment.
constexpr int kRowAlignment = 256;
// Dispatches per timed tuning run; hit_surface appends to the queues, so
// its trials run once each after the counts are reset.
constexpr size_t kTuningIterations = 5;
constexpr size_t kHitSurfaceTuningIterations = 1;

thorium::Size3 one_d(uint32_t n) { return {n, 1, 1}; }

}  // namespace

// The view is fixed: nothing here is derived from the image size given to the constructor.
// Direction and up are unit vectors at right angles, to within rounding.
pathtrace::Camera PathTracerGPUWorkload::catalogue_camera() {
  pathtrace::Camera camera;
  camera.position = {-4.79724f, -2.5851f, 1.84735f, 0.0f};
  camera.direction = {0.800791f, 0.598717f, 0.0164996f, 0.0f};
  camera.up = {-0.0132145f, -0.00987991f, 0.999864f, 0.0f};
  camera.params[0] = 1.3089583f;
  camera.params[1] = 1.7777778f;
  camera.params[2] = 0.0f;
  camera.params[3] = 10.0f;
  return camera;
}

PathTracerGPUWorkload::PathTracerGPUWorkload(const WorkloadOptions* options,
                                             const std::string& scene_path, int width, int height,
                                             const pathtrace::Camera& camera)
    : GPUWorkload(options, kName),
      width_(width),
      height_(height),
      pixels_(static_cast<uint32_t>(width) * static_cast<uint32_t>(height)),
      camera_(camera) {
  OpenCLComputeSession& opencl = opencl_session(session(), kName);
  device_ = opencl.device();
  buffers_ = opencl.buffers();
  kernels_ = opencl.kernels();

  load_scene(scene_path);
  pathtrace::Scene scene = pathtrace::import_scene(obj_, asset_manager_, true, 1.0f);
  // The import has taken what it needs, so the parsed OBJ is replaced by an empty one before the
  // hierarchy and buffers claim memory.
  obj_ = pathtrace::ObjData();
  // Reorders scene.triangles in place so that each leaf covers a contiguous run. It must therefore
  // run before create_buffers copies the triangles, or the leaf offsets would point at the wrong
  // ones.
  std::vector<pathtrace::LinearBVHNode> nodes = pathtrace::build_bvh(scene.triangles);
  create_buffers(scene, nodes);
  // Comes last because the kernels are bound to the buffer pointers that create_buffers sets.
  create_kernels();
}

PathTracerGPUWorkload::~PathTracerGPUWorkload() = default;

void PathTracerGPUWorkload::load_scene(const std::string& scene_path) {
  obj_ = pathtrace::load_obj(&asset_cache_, scene_path);
}

void PathTracerGPUWorkload::create_buffers(const pathtrace::Scene& scene,
                                           const std::vector<pathtrace::LinearBVHNode>& nodes) {
  using thorium::kDevice;
  using thorium::kInput;
  using thorium::kOutput;
  // Ray, hit and shadow queues have one entry per pixel, matching the global size of the kernels
  // that work on them.
  const size_t n = pixels_;
  // Scene buffers are declared with size 0 here and get their contents through host() further
  // down.
  triangles_ = buffers_->add_buffer<pathtrace::Triangle>(kInput, 2, 0);
  // A second, positions-only copy of the triangles for the two trace kernels; hit_surface takes
  // the full records instead.
  rt_triangles_ = buffers_->add_buffer<pathtrace::RTTriangle>(kInput, 2, 0);
  materials_ = buffers_->add_buffer<pathtrace::PackedMaterial>(kInput, 2, 0);
  lights_ = buffers_->add_buffer<pathtrace::Light>(kInput, 2, 0);
  textures_ = buffers_->add_buffer<pathtrace::Texture>(kInput, 2, 0);
  texels_ = buffers_->add_buffer<uint32_t>(kInput, 2, 0);

  base::Image<unsigned char> sky =
      asset_manager_->find_image(base::AssetPath(kSkyImage), base::kImageFormatRGBA, kRowAlignment);
  // Images over host memory suit every API but CUDA; the device's own type
  // decides, never an API id of the options.
  const bool sky_in_host_memory = device_->get_type() != thorium::CUDA;
  sky_ = buffers_->add_image_buffer(kInput, kRGBA8, 2, false, sky_in_host_memory, sky.width(),
                                    sky.height(), kRowAlignment);
  nodes_ = buffers_->add_buffer<pathtrace::LinearBVHNode>(kInput, 2, 0);
  camera_buffer_ = buffers_->add_buffer<pathtrace::Camera>(kInput, 2, 0);
  scene_info_ = buffers_->add_buffer<pathtrace::SceneInfo>(kInput, 2, 0);
  // Queues A and B are alike: rays, a count, the pixel each ray belongs to and its throughput.
  // create_kernels alternates between them, so a change to one must be made to the other.
  rays_a_ = buffers_->add_buffer<pathtrace::Ray>(kDevice, 1, n);
  // The counts are single values with a host copy, which lets the host set them to zero, as
  // reset_ray_counts does during tuning.
  ray_count_a_ = buffers_->add_buffer<uint32_t>(kInput, 0, 0);
  ray_pixel_a_ = buffers_->add_buffer<uint32_t>(kDevice, 1, n);
  throughput_a_ = buffers_->add_buffer<pathtrace::float3>(kDevice, 1, n);
  rays_b_ = buffers_->add_buffer<pathtrace::Ray>(kDevice, 1, n);
  ray_count_b_ = buffers_->add_buffer<uint32_t>(kInput, 0, 0);
  ray_pixel_b_ = buffers_->add_buffer<uint32_t>(kDevice, 1, n);
  throughput_b_ = buffers_->add_buffer<pathtrace::float3>(kDevice, 1, n);
  shadow_rays_ = buffers_->add_buffer<pathtrace::Ray>(kDevice, 1, n);
  shadow_pixel_ = buffers_->add_buffer<uint32_t>(kDevice, 1, n);
  shadow_count_ = buffers_->add_buffer<uint32_t>(kInput, 0, 0);
  hits_ = buffers_->add_buffer<pathtrace::Hit>(kDevice, 1, n);
  occlusion_ = buffers_->add_buffer<uint32_t>(kDevice, 1, n);
  shadow_radiance_ = buffers_->add_buffer<pathtrace::float3>(kDevice, 1, n);
  radiance_ = buffers_->add_buffer<pathtrace::float3>(kInput, 0, 0);
  output_ = buffers_->add_image_buffer(kOutput, kRGBA8, 4, true, device_->shares_host_memory(),
                                       width_, height_, kRowAlignment);

  triangles_->host() = scene.triangles;
  std::vector<pathtrace::RTTriangle>& rt = rt_triangles_->host();
  rt.reserve(scene.triangles.size());
  // Keeps the order of scene.triangles, since a leaf's offset and a hit found in this copy must
  // refer to the same triangle in the full records.
  for (const pathtrace::Triangle& t : scene.triangles) rt.push_back({t.p0, t.p1, t.p2});
  materials_->host() = scene.materials;
  lights_->host() = scene.lights;
  // No buffer may be empty: a scene without textures gets one placeholder
  // record and one texel, which no material slot names.
  textures_->host() = scene.textures.empty() ? std::vector<pathtrace::Texture>(1) : scene.textures;
  texels_->host() = scene.texels.empty() ? std::vector<uint32_t>(1, 0u) : scene.texels;
  // Moved only now, after the buffer's creation above has read the image's width and height.
  sky_->host() = std::move(sky);
  nodes_->host() = nodes;
  camera_buffer_->host() = {camera_};
  scene_info_->host() = {scene.info};
  ray_count_a_->host() = {0u};
  ray_count_b_->host() = {0u};
  shadow_count_->host() = {0u};
  // Neither generate_rays nor the clear kernels are given this buffer, so its zeros come from
  // here.
  radiance_->host().assign(n, pathtrace::float3{});
  // Follows all the host() assignments, so buffers declared with size 0 already hold their data.
  buffers_->allocate();
}

void PathTracerGPUWorkload::create_kernels() {
  const int width = width_;
  const int height = height_;
  const int zero = 0;
  // Fills queue A because bounce 0 is even and reads from A.
  generate_rays_ = kernels_->add_kernel(kProgram, "generate_rays", kName, width, height,
                                        camera_buffer_, zero, rays_a_, ray_count_a_, ray_pixel_a_,
                                        throughput_a_);
  generate_rays_->set_global_size(one_d(pixels_));
  // Each bounce gets its own kernel objects, as their buffer arguments differ: bounce 0 reads A
  // and fills B, bounce 1 reads B and fills A, bounce 2 is bound like bounce 0.
  for (int b = 0; b < kBounces; ++b) {
    const bool even = b % 2 == 0;
    auto* rays = even ? rays_a_ : rays_b_;
    auto* count = even ? ray_count_a_ : ray_count_b_;
    auto* pixel = even ? ray_pixel_a_ : ray_pixel_b_;
    auto* throughput = even ? throughput_a_ : throughput_b_;
    auto* next_rays = even ? rays_b_ : rays_a_;
    auto* next_count = even ? ray_count_b_ : ray_count_a_;
    auto* next_pixel = even ? ray_pixel_b_ : ray_pixel_a_;
    auto* next_throughput = even ? throughput_b_ : throughput_a_;

    trace_bvh_[b] = kernels_->add_kernel(kProgram, "trace_bvh", kName, rays, count, rt_triangles_,
                                         nodes_, hits_);
    // The number of live rays is held in a buffer, so the global size stays at the full pixel
    // count and the kernel receives the count as an argument.
    trace_bvh_[b]->set_global_size(one_d(pixels_));
    miss_[b] = kernels_->add_kernel(kProgram, "miss", kName, rays, pixel, count, hits_, throughput,
                                    sky_, radiance_);
    miss_[b]->set_global_size(one_d(pixels_));
    // Clears the queue about to be filled, never the one being read. At bounce 1 that is A's
    // count, last needed by hit_surface of bounce 0. It has to precede this bounce's hit_surface,
    // which appends there.
    clear_ray_count_[b] = kernels_->add_kernel(kProgram, "clear_counter", kName, next_count);
    clear_ray_count_[b]->set_global_size({1, 1, 1});
    // The shadow queue is shared by all bounces, so without this, entries of the previous bounce
    // would be counted again.
    clear_shadow_count_[b] = kernels_->add_kernel(kProgram, "clear_counter", kName, shadow_count_);
    clear_shadow_count_[b]->set_global_size({1, 1, 1});
    // Reads this bounce's rays and hits, and appends to the next ray queue and the shadow queue.
    hit_surface_[b] = kernels_->add_kernel(
        kProgram, "hit_surface", kName, b, width, height, rays, pixel, count, hits_, triangles_,
        lights_, materials_, zero, scene_info_, throughput, next_throughput, next_rays, next_pixel,
        next_count, shadow_rays_, shadow_count_, shadow_pixel_, shadow_radiance_, radiance_,
        textures_, texels_);
    hit_surface_[b]->set_global_size(one_d(pixels_));
    trace_bvh_shadow_[b] = kernels_->add_kernel(kProgram, "trace_bvh_shadow", kName, shadow_rays_,
                                                shadow_count_, rt_triangles_, nodes_, occlusion_);
    trace_bvh_shadow_[b]->set_global_size(one_d(pixels_));
    // Needs the occlusion results of trace_bvh_shadow for the same shadow queue, so it must stay
    // behind that kernel and ahead of the next bounce's clear.
    accumulate_direct_samples_[b] =
        kernels_->add_kernel(kProgram, "accumulate_direct_samples", kName, occlusion_,
                             shadow_count_, shadow_pixel_, shadow_radiance_, radiance_);
    accumulate_direct_samples_[b]->set_global_size(one_d(pixels_));
  }
  // The output's rows in pixels: its stride over its 4 channels.
  const int pitch = output_->stride() / base::format_channels(base::kImageFormatRGBA);
  const int samples = 1;
  resolve_radiance_ = kernels_->add_kernel(kProgram, "resolve_radiance", kName, width, height,
                                           pitch, radiance_, samples, output_);
  // The one kernel with a two-dimensional range, one work item per output pixel.
  resolve_radiance_->set_global_size({static_cast<size_t>(width_), static_cast<size_t>(height_), 1});
}

// Zeroes both counts because the same callback serves even bounces, which append to B, and odd
// ones, which append to A. The kernel and the size under trial play no part.
bool PathTracerGPUWorkload::reset_ray_counts(thorium::Kernel*, std::array<size_t, 3>) {
  ray_count_a_->host() = {0u};
  ray_count_a_->write();
  ray_count_b_->host() = {0u};
  ray_count_b_->write();
  return true;
}

bool PathTracerGPUWorkload::optimize() {
  // Tuning dispatches the real kernels, so the scene data has to be on the device first.
  upload();
  thorium::Optimizer optimizer(device_);
  auto add = [&optimizer](thorium::Kernel* kernel) {
    optimizer.add_kernel(kernel, nullptr, nullptr, kTuningIterations);
  };
  // Kernels are added in pipeline order, so each one's inputs come from kernels added before it.
  add(generate_rays_);
  for (int b = 0; b < kBounces; ++b) {
    add(trace_bvh_[b]);
    add(miss_[b]);
    add(clear_ray_count_[b]);
    add(clear_shadow_count_[b]);
    optimizer.add_kernel(
        hit_surface_[b],
        [this](thorium::Kernel* kernel, const thorium::LocalSize& size) {
          return reset_ray_counts(kernel, size);
        },
        nullptr, kHitSurfaceTuningIterations);
    add(trace_bvh_shadow_[b]);
    add(accumulate_direct_samples_[b]);
  }
  add(resolve_radiance_);
  optimizer.run(false);
  std::vector<std::string> every_queue;
  kernels_->enqueue(every_queue);
  return true;
}

void PathTracerGPUWorkload::worker() { kernels_->execute(kName, false); }

bool PathTracerGPUWorkload::validate() {
  const base::Image<unsigned char> reference =
      asset_manager_->find_image(base::AssetPath(kReferenceImage), base::kImageFormatRGBA, kRowAlignment);
  if (options_->save_validation) {
    // Written before the comparison, so the pictures are there even when it fails. The API name
    // keeps outputs of different APIs apart.
    base::write_png(output_->host(), fmt::format("path-tracer-{}.png", device_->api_name()));
    base::write_png(reference, "path-tracer-reference.png");
  }
  return base::compare(reference, output_->host(), 4, 0.98f);
}

}  // namespace veltrix
