// Closest hits of the catalogue frame's 2,073,600 primary rays: the
// workload's trace_bvh kernel on the OpenCL device (PoCL here) next to
// Embree 3's rtcIntersect1M over the same triangles, on every processor.
// Both report rays per second.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <atomic>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "bench/gpu_workload_bench.h"
#include "thorium/kernel_manager.h"
#include "veltrix/workload/gpu/path-tracer/path_tracer_gpu_workload.h"

namespace {

using veltrix::PathTracerGPUWorkload;

// The catalogue workload, optimized with the committed sizes, its primary
// rays generated and read back; null when no OpenCL device is listed.
struct Frame {
  // Declared before the workload, which is constructed with a pointer to its options, so the
  // device is created first and destroyed last.
  bench::GPUWorkloadDevice device{505};
  std::unique_ptr<PathTracerGPUWorkload> workload;
  std::vector<pathtrace::Ray> rays;

  // Without a device this returns early and leaves workload null, the condition both benchmarks
  // test before using anything else.
  Frame() {
    if (!device.available()) return;
    workload = std::make_unique<PathTracerGPUWorkload>(&device.options, PathTracerGPUWorkload::kCatalogueScene,
                                                       1920, 1080, PathTracerGPUWorkload::catalogue_camera());
    workload->optimize();
    workload->upload();
    // The steps depend on each other: the kernel needs the uploaded buffers, and read must follow
    // the dispatch before host holds the 1920 × 1080 rays. They also remain on the device for the
    // trace kernel.
    workload->kernel_manager()->dispatch(workload->generate_rays(), "rays", false);
    workload->rays_a()->read();
    rays = workload->rays_a()->host();
  }
};

// Built on first use and shared by both benchmarks, so they trace the same rays and triangles.
Frame& frame() {
  static Frame* f = new Frame;
  return *f;
}

void BM_PrimaryRays_veltrix(benchmark::State& state) {
  Frame& f = frame();
  if (!f.workload) {
    state.SkipWithError(bench::kNoGPUDevice);
    return;
  }
  thorium::Kernel* trace = f.workload->trace_bvh(0);
  // Only the trace kernel is dispatched per iteration; ray generation and upload were done in
  // Frame, and no hits are read back.
  for (auto _ : state) f.workload->kernel_manager()->dispatch(trace, "trace_bvh", false);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.rays.size()));
}
BENCHMARK(BM_PrimaryRays_veltrix)->Name("primary_rays/veltrix")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrimaryRays_embree(benchmark::State& state) {
  Frame& f = frame();
  if (!f.workload) {
    state.SkipWithError(bench::kNoGPUDevice);
    return;
  }
  const std::vector<pathtrace::RTTriangle>& triangles = f.workload->rt_triangles()->host();
  RTCDevice device = rtcNewDevice(nullptr);
  RTCScene scene = rtcNewScene(device);
  RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
      geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 3 * triangles.size()));
  auto* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
      geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), triangles.size()));
  // Corners are written out per triangle without sharing, so the indices simply count up. For
  // triangle 2, corner 1 fills vertices 21 to 23 and index 7 holds 7.
  for (size_t i = 0; i < triangles.size(); ++i) {
    const pathtrace::float3* corners[3] = {&triangles[i].p0, &triangles[i].p1, &triangles[i].p2};
    for (int k = 0; k < 3; ++k) {
      vertices[9 * i + 3 * k] = corners[k]->x;
      vertices[9 * i + 3 * k + 1] = corners[k]->y;
      vertices[9 * i + 3 * k + 2] = corners[k]->z;
      indices[3 * i + k] = static_cast<unsigned>(3 * i + k);
    }
  }
  rtcCommitGeometry(geometry);
  rtcAttachGeometry(scene, geometry);
  // The scene keeps its own reference after the attach, so ours can be dropped. Committing the
  // scene then builds the acceleration structure, ahead of the timed loop.
  rtcReleaseGeometry(geometry);
  rtcCommitScene(scene);

  std::vector<RTCRayHit> batch(f.rays.size());
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  constexpr size_t kChunk = 4096;
  for (auto _ : state) {
    // Embree writes the hit distance into tfar and the result into hit, so a reused batch would
    // start with shortened rays. Every ray is therefore rebuilt, with the clock stopped.
    state.PauseTiming();
    for (size_t i = 0; i < f.rays.size(); ++i) {
      RTCRayHit& rh = batch[i];
      rh = RTCRayHit{};
      rh.ray.org_x = f.rays[i].origin.x;
      rh.ray.org_y = f.rays[i].origin.y;
      rh.ray.org_z = f.rays[i].origin.z;
      rh.ray.dir_x = f.rays[i].direction.x;
      rh.ray.dir_y = f.rays[i].direction.y;
      rh.ray.dir_z = f.rays[i].direction.z;
      rh.ray.tnear = 1e-5f;
      rh.ray.tfar = std::numeric_limits<float>::infinity();
      rh.ray.mask = 0xFFFFFFFFu;
      // Must be invalid before the query; it stays so when the ray misses.
      rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    }
    state.ResumeTiming();
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < workers; ++t)
      threads.emplace_back([&] {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        // The shared counter hands each worker a separate block, so no two threads write the same
        // ray. 2,073,600 rays make 507 blocks, the last holding 1024, which is why count is
        // capped.
        for (size_t start; (start = next.fetch_add(kChunk)) < batch.size();) {
          const size_t count = std::min(kChunk, batch.size() - start);
          rtcIntersect1M(scene, &context, batch.data() + start, static_cast<unsigned>(count),
                         sizeof(RTCRayHit));
        }
      });
    // Joining inside the timed part makes the iteration last until the slowest worker is done;
    // thread start-up is counted as well.
    for (std::thread& t : threads) t.join();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.rays.size()));
  rtcReleaseScene(scene);
  rtcReleaseDevice(device);
}
BENCHMARK(BM_PrimaryRays_embree)->Name("primary_rays/embree")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::run_gpu_benchmarks(argc, argv); }
