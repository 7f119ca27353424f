// Workload 505 on PoCL. Most tests render at 320 x 180: the catalogue scene
// or the generator's small and untextured test scenes, placed by a scratch
// archive over the workload archive's files together with a reference
// rendered at that size. The slow suite runs the catalogue frame.
#include "veltrix/workload/gpu/path-tracer/path_tracer_gpu_workload.h"

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/asset_manager.h"
#include "base/asset_test_support.h"
#include "base/image/compare.h"
#include "base/path_service.h"
#include "gpu_workload_fixture.h"
#include "kvrx/tree_packer.h"
#include "thorium/buffer_manager.h"
#include "thorium/kernel_manager.h"
#include "veltrix/document/benchmark_document.h"
#include "veltrix/document/document_factory.h"
#include "veltrix/document/section_node.h"
#include "veltrix/document/workload_node.h"
#include "veltrix/workload/workload_factories.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;

constexpr int kGPUSection = 10;
constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr uint32_t kPixels = kWidth * kHeight;
constexpr char kDirectory[] = "workload/gpu/path-tracer/";
constexpr char kQueue[] = "PathTracerGPUWorkload";

// Which scene a test renders, and the reference placed over reference.png.
enum class Scene { kCatalogue, kSmall, kPlain };

class PathTracerGPUWorkloadTest : public test::GPUWorkloadTest {
 protected:
  ~PathTracerGPUWorkloadTest() override { reset_archives(); }

  // Back to the two archives the test program started with.
  static void reset_archives() {
    base::AssetManager::instance()->clear();
    base::PathService::clear_overrides();
    base::AssetManager::instance()->load_archive("veltrix.kvrx");
    base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
  }

  // Loads a scratch archive whose files shadow the workload archive's: the
  // test scene's files and the 320 x 180 reference of `scene`.
  void place(Scene scene) {
    const std::string name = "fixture" + std::to_string(++placed_);
    const fs::path tree = dir_.path() / name;
    const fs::path target = tree / kDirectory;
    fs::create_directories(target);
    const fs::path fixtures = PATH_TRACER_FIXTURE_DIR;
    const fs::path references = PATH_TRACER_TEST_REFERENCES;
    if (scene == Scene::kSmall)
      fs::copy(fixtures / "small", target,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (scene == Scene::kPlain) fs::copy(fixtures / "plain", target / "plain");
    fs::copy_file(references / (scene == Scene::kSmall ? "small.png" : "catalogue.png"),
                  target / "reference.png");
    kvrx::pack_tree(tree, dir_.path() / (name + ".kvrx"));
    base::PathService::override(base::PathService::kDirExe, base::FilePath(dir_.path().string()));
    base::AssetManager::instance()->load_archive(name + ".kvrx");
  }

  std::unique_ptr<PathTracerGPUWorkload> make(const WorkloadOptions* o, Scene scene) {
    place(scene);
    const std::string path = std::string(kDirectory) +
                             (scene == Scene::kPlain ? "plain/scene.obj" : "bmw27_with_floor.obj");
    return std::make_unique<PathTracerGPUWorkload>(o, path, kWidth, kHeight,
                                                   PathTracerGPUWorkload::catalogue_camera());
  }

  // One frame as an iteration runs it.
  static base::Image<unsigned char> render(PathTracerGPUWorkload& workload) {
    workload.upload();
    workload.worker();
    workload.download();
    return workload.output()->host();
  }

  base::testing_support::ScratchDir dir_;
  int placed_ = 0;
};

TEST_F(PathTracerGPUWorkloadTest, BuffersAndKernelsOfTheFrame) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(505, true);
  std::unique_ptr<PathTracerGPUWorkload> workload = make(&o, Scene::kSmall);
  EXPECT_EQ(workload->id(), 505);
  EXPECT_EQ(workload->unit(), 9);
  EXPECT_EQ(workload->work(), uint64_t{kPixels});

  const size_t triangles = workload->triangles()->size();
  EXPECT_GT(triangles, 100u);
  EXPECT_LT(triangles, 900u);  // the small scene, not the catalogue one
  EXPECT_EQ(workload->rt_triangles()->size(), triangles);
  EXPECT_EQ(workload->lights()->size(), 2u);
  EXPECT_EQ(workload->scene_info()->host()[0].light_count, 2u);
  EXPECT_EQ(workload->textures()->size(), 1u);  // the shared chequer
  EXPECT_EQ(workload->rays_a()->size(), size_t{kPixels});
  EXPECT_EQ(workload->hits()->size(), size_t{kPixels});
  EXPECT_EQ(workload->radiance()->size(), size_t{kPixels});
  for (auto* count : {workload->ray_count_a(), workload->ray_count_b(), workload->shadow_count()})
    EXPECT_EQ(count->host(), std::vector<uint32_t>{0u});
  // The ray-tracing triangles follow the leaf order of the shading ones.
  const pathtrace::Triangle& last = workload->triangles()->host().back();
  EXPECT_EQ(std::memcmp(&workload->rt_triangles()->host().back().p2, &last.p2, 16), 0);
  // 320 RGBA pixels are 1280 bytes, already a multiple of 256.
  EXPECT_EQ(workload->output()->stride(), 1280);
  EXPECT_EQ(workload->sky()->width(), 64);

  std::vector<std::string> expected = {"generate_rays"};
  for (int b = 0; b < 4; ++b)
    expected.insert(expected.end(), {"trace_bvh", "miss", "clear_counter", "clear_counter",
                                     "hit_surface", "trace_bvh_shadow", "accumulate_direct_samples"});
  expected.push_back("resolve_radiance");
  EXPECT_EQ(workload->kernel_manager()->kernel_names(kQueue), expected);
  EXPECT_EQ(workload->resolve_radiance()->global_size(), (thorium::Size3{320, 180, 1}));
  EXPECT_EQ(workload->trace_bvh(3)->global_size(), (thorium::Size3{kPixels, 1, 1}));
}

TEST_F(PathTracerGPUWorkloadTest, AnUntexturedSceneGetsPlaceholderTextureRecords) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(505, true);
  std::unique_ptr<PathTracerGPUWorkload> workload = make(&o, Scene::kPlain);
  EXPECT_EQ(workload->textures()->size(), 1u);
  EXPECT_EQ(workload->texels()->host(), std::vector<uint32_t>{0u});
  for (const pathtrace::PackedMaterial& m : workload->materials()->host())
    EXPECT_EQ(m.diffuse >> 24, pathtrace::PackedMaterial::kNoTexture);
  // The frame still renders.
  ASSERT_TRUE(workload->optimize());
  const base::Image<unsigned char> image = render(*workload);
  EXPECT_EQ(image.width(), kWidth);
}

// The catalogue scene and the small test scene against their references.
TEST_F(PathTracerGPUWorkloadTest, RendersMatchTheCPUReference) {
  for (Scene scene : {Scene::kCatalogue, Scene::kSmall}) {
    SCOPED_TRACE(scene == Scene::kSmall ? "small scene" : "catalogue scene");
    const WorkloadOptions o = options(1);
    VELTRIX_REQUIRE_OPENCL(o);
    use_workload_name(505, true);
    std::unique_ptr<PathTracerGPUWorkload> workload = make(&o, scene);
    EXPECT_TRUE(run_valid(*workload));
    workload.reset();
    reset_archives();
  }
}

// Uploads reset the counts and the radiance, so frames repeat exactly.
TEST_F(PathTracerGPUWorkloadTest, TwoFramesAreIdentical) {
  const WorkloadOptions o = options(2);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(505, true);
  std::unique_ptr<PathTracerGPUWorkload> workload = make(&o, Scene::kSmall);
  ASSERT_TRUE(workload->optimize());
  const base::Image<unsigned char> first = render(*workload);
  const base::Image<unsigned char> second = render(*workload);
  EXPECT_TRUE(base::compare(first, second));
  EXPECT_TRUE(workload->validate());
}

// The camera rays' closest hits through the hierarchy equal a brute-force
// search over every triangle.
TEST_F(PathTracerGPUWorkloadTest, PrimaryHitsMatchBruteForce) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(505, true);
  std::unique_ptr<PathTracerGPUWorkload> workload = make(&o, Scene::kCatalogue);
  ASSERT_TRUE(workload->optimize());
  workload->upload();
  workload->kernel_manager()->dispatch(workload->generate_rays(), "rays", false);
  workload->kernel_manager()->dispatch(workload->trace_bvh(0), "trace", false);
  workload->rays_a()->read();
  workload->hits()->read();
  workload->ray_count_a()->read();
  EXPECT_EQ(workload->ray_count_a()->host()[0], kPixels);

  const std::vector<pathtrace::RTTriangle>& triangles = workload->rt_triangles()->host();
  auto sub = [](const pathtrace::float3& a, const pathtrace::float3& b) {
    return std::array<double, 3>{double(a.x) - b.x, double(a.y) - b.y, double(a.z) - b.z};
  };
  auto cross = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  auto dot = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  };
  int mismatches = 0, hits = 0;
  // Every 11th pixel keeps the quadratic search short.
  for (uint32_t i = 0; i < kPixels; i += 11) {
    const pathtrace::Ray& ray = workload->rays_a()->host()[i];
    const std::array<double, 3> o{ray.origin.x, ray.origin.y, ray.origin.z};
    const std::array<double, 3> d{ray.direction.x, ray.direction.y, ray.direction.z};
    double best = std::numeric_limits<double>::infinity();
    uint32_t best_index = 0xFFFFFFFFu;
    for (uint32_t t = 0; t < triangles.size(); ++t) {
      const auto e1 = sub(triangles[t].p1, triangles[t].p0), e2 = sub(triangles[t].p2, triangles[t].p0);
      const auto pv = cross(d, e2);
      const double det = dot(e1, pv);
      if (det == 0.0) continue;
      const std::array<double, 3> tv{o[0] - triangles[t].p0.x, o[1] - triangles[t].p0.y, o[2] - triangles[t].p0.z};
      const double u = dot(tv, pv) / det;
      if (u < 0 || u > 1) continue;
      const auto qv = cross(tv, e1);
      const double v = dot(d, qv) / det;
      if (v < 0 || u + v > 1) continue;
      const double th = dot(e2, qv) / det;
      if (th > 1e-5 && th < best) {
        best = th;
        best_index = t;
      }
    }
    const pathtrace::Hit& hit = workload->hits()->host()[i];
    hits += best_index != 0xFFFFFFFFu;
    // Rays through a shared edge may take either neighbour at the same t.
    const bool same = hit.triangle == best_index ||
                      (best_index != 0xFFFFFFFFu && hit.triangle != 0xFFFFFFFFu &&
                       std::fabs(hit.t - best) <= 1e-4 * (1.0 + best));
    mismatches += !same;
  }
  EXPECT_GT(hits, 1000);
  EXPECT_LE(mismatches, 3) << "of " << kPixels / 11;
}

// Appends stay within N entries however high the counts are when
// hit_surface starts: a copy of the kernel over queues longer than N, with
// canaries past N, and counts at or beyond N, dispatched again and again.
TEST_F(PathTracerGPUWorkloadTest, HitSurfaceNeverWritesPastTheQueues) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(505, true);
  std::unique_ptr<PathTracerGPUWorkload> w = make(&o, Scene::kSmall);
  w->upload();
  constexpr size_t kSpare = 256;
  constexpr size_t kLength = kPixels + kSpare;
  thorium::BufferManager buffers(w->device(), "canary");
  auto* rays = buffers.add_buffer<pathtrace::Ray>(thorium::kInput, 0, 0);
  auto* pixels = buffers.add_buffer<uint32_t>(thorium::kInput, 0, 0);
  auto* count = buffers.add_buffer<uint32_t>(thorium::kInput, 0, 0);
  auto* hits = buffers.add_buffer<pathtrace::Hit>(thorium::kInput, 0, 0);
  auto* throughput = buffers.add_buffer<pathtrace::float3>(thorium::kInput, 0, 0);
  auto* next_throughput = buffers.add_buffer<pathtrace::float3>(thorium::kInput, 0, 0);
  auto* next_rays = buffers.add_buffer<pathtrace::Ray>(thorium::kInput, 0, 0);
  auto* next_pixels = buffers.add_buffer<uint32_t>(thorium::kInput, 0, 0);
  auto* next_count = buffers.add_buffer<uint32_t>(thorium::kInput, 0, 0);
  auto* shadow_rays = buffers.add_buffer<pathtrace::Ray>(thorium::kInput, 0, 0);
  auto* shadow_count = buffers.add_buffer<uint32_t>(thorium::kInput, 0, 0);
  auto* shadow_pixels = buffers.add_buffer<uint32_t>(thorium::kInput, 0, 0);
  auto* shadow_radiance = buffers.add_buffer<pathtrace::float3>(thorium::kInput, 0, 0);
  auto* radiance = buffers.add_buffer<pathtrace::float3>(thorium::kInput, 0, 0);

  // Every entry, those past N too, holds a ray straight down onto the
  // floor and its hit, so a kernel that read past N would append for it.
  pathtrace::Ray down{{0.5f, -3.0f, 2.0f, 0.0f}, {0.0f, 0.0f, -1.0f, 0.0f}};
  const uint32_t floor_triangle = [&] {
    const auto& t = w->triangles()->host();
    for (uint32_t i = 0; i < t.size(); ++i)
      if (t[i].p0.z == 0.0f && t[i].p1.z == 0.0f && t[i].p2.z == 0.0f) return i;
    return 0u;
  }();
  rays->host().assign(kLength, down);
  pixels->host().resize(kLength);
  for (uint32_t i = 0; i < kLength; ++i) pixels->host()[i] = i % kPixels;
  hits->host().assign(kLength, pathtrace::Hit{2.0f, 0.25f, floor_triangle, 0.25f});
  throughput->host().assign(kLength, pathtrace::float3{1.0f, 1.0f, 1.0f, 0.0f});
  const pathtrace::float3 canary3{-7.0f, -7.0f, -7.0f, -7.0f};
  const pathtrace::Ray canary_ray{canary3, canary3};
  constexpr uint32_t kCanary = 0xCAFEF00Du;
  for (auto* b : {next_throughput, shadow_radiance, radiance}) b->host().assign(kLength, canary3);
  for (auto* b : {next_rays, shadow_rays}) b->host().assign(kLength, canary_ray);
  for (auto* b : {next_pixels, shadow_pixels}) b->host().assign(kLength, kCanary);
  radiance->host().assign(kLength, pathtrace::float3{});
  count->host() = {kPixels + 1000};  // beyond N: read as N
  next_count->host() = {kPixels - 10};
  shadow_count->host() = {0xFFFFFFF0u};
  buffers.allocate();
  buffers.upload();

  const int bounce = 0, width = kWidth, height = kHeight, zero = 0;
  thorium::Kernel* kernel = w->kernel_manager()->add_kernel(
      "path_tracer", "hit_surface", "canary", bounce, width, height, rays, pixels, count, hits,
      w->triangles(), w->lights(), w->materials(), zero, w->scene_info(), throughput,
      next_throughput, next_rays, next_pixels, next_count, shadow_rays, shadow_count,
      shadow_pixels, shadow_radiance, radiance, w->textures(), w->texels());
  kernel->set_local_size({64, 1, 1});
  kernel->set_global_size({kLength, 1, 1});
  for (int i = 0; i < 4; ++i) kernel->dispatch(false);

  for (auto* b : {next_throughput, shadow_radiance}) b->read();
  for (auto* b : {next_rays, shadow_rays}) b->read();
  for (auto* b : {next_pixels, shadow_pixels, next_count, shadow_count}) b->read();
  radiance->read();
  EXPECT_EQ(next_count->host()[0], kPixels);
  EXPECT_EQ(shadow_count->host()[0], kPixels);
  size_t touched = 0;
  for (size_t i = kPixels; i < kLength; ++i) {
    touched += next_pixels->host()[i] != kCanary || shadow_pixels->host()[i] != kCanary;
    touched += std::memcmp(&next_rays->host()[i], &canary_ray, sizeof canary_ray) != 0;
    touched += std::memcmp(&shadow_rays->host()[i], &canary_ray, sizeof canary_ray) != 0;
    touched += std::memcmp(&next_throughput->host()[i], &canary3, 16) != 0;
    touched += std::memcmp(&shadow_radiance->host()[i], &canary3, 16) != 0;
    touched += radiance->host()[i].x != 0.0f;
  }
  EXPECT_EQ(touched, 0u);
  // The last free entries of the continuation queue were filled.
  EXPECT_EQ(next_pixels->host()[kPixels - 1] < kPixels, true);
}

// Both PNG files only with the flag, and whatever the comparison says.
TEST_F(PathTracerGPUWorkloadTest, ValidationWritesBothImagesOnlyWhenAsked) {
  for (bool save : {false, true}) {
    WorkloadOptions o = options(1);
    VELTRIX_REQUIRE_OPENCL(o);
    o.save_validation = save;
    use_workload_name(505, true);
    std::unique_ptr<PathTracerGPUWorkload> workload = make(&o, Scene::kSmall);
    // Nothing rendered: a black, failing image.
    std::memset(workload->output()->host().data(), 0, workload->output()->host().bytes());
    const fs::path previous = fs::current_path();
    fs::current_path(dir_.path());
    const bool valid = workload->validate();
    const bool rendered = fs::exists("path-tracer-OpenCL.png");
    const bool reference = fs::exists("path-tracer-reference.png");
    fs::current_path(previous);
    EXPECT_FALSE(valid);
    EXPECT_EQ(rendered, save);
    EXPECT_EQ(reference, save);
    workload.reset();
    reset_archives();
  }
}

TEST_F(PathTracerGPUWorkloadTest, TheFactoryBuildsTheCatalogueFrame) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(505, true);
  std::unique_ptr<Workload> workload(workload_factory(kGPUSection, 505)(kGPUSection, &o));
  auto* tracer = dynamic_cast<PathTracerGPUWorkload*>(workload.get());
  ASSERT_NE(tracer, nullptr);
  EXPECT_EQ(tracer->work(), 2073600u);
  // 1920 RGBA pixels are 7680 bytes a row: a pitch of 1920 pixels.
  EXPECT_EQ(tracer->output()->stride(), 7680);
  EXPECT_EQ(tracer->ray_count_a()->host(), std::vector<uint32_t>{0u});
}

using PathTracerGPUWorkloadSlowTest = PathTracerGPUWorkloadTest;

// Tuning for real (no cached sizes), at the test size.
TEST_F(PathTracerGPUWorkloadSlowTest, TunedRunValidates) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(505, false);
  std::unique_ptr<PathTracerGPUWorkload> workload = make(&o, Scene::kSmall);
  EXPECT_TRUE(run_valid(*workload));
  EXPECT_EQ(workload->trace_bvh(1)->local_size(), workload->trace_bvh(0)->local_size());
}

// The catalogue frame through the worker, against reference.png.
TEST_F(PathTracerGPUWorkloadSlowTest, WorkerRunsTheCatalogueFrameValidly) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  test::expect_worker_runs_validly(505);
}

}  // namespace
}  // namespace veltrix
