// The arguments that the catalogue's factories pass to workloads beyond the
// section and the options: render sizes, feature counts and the archive
// paths of the GPU workloads' inputs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace veltrix {

// Ray tracer (501): the render size and samples per pixel.
struct RayTracerSize {
  int width = 0;
  int height = 0;
  int samples = 0;
};

// 854 x 480 with 2 samples outside section 2; in section 2, 1280 x 720 with
// 4 samples for dataset 1 and 16 for dataset 2. Any other dataset in
// section 2 fails the check "false" (veltrix::CheckException).
RayTracerSize ray_tracer_size(int section, int dataset);

// Structure from motion (502): features per image.
constexpr int kStructureFromMotionFeatures = 10000;

// Background blur (302): bb-001.jpeg to bb-010.jpeg.
std::vector<std::string> background_blur_images();

// Face tracking (305): ft-001.jpeg to ft-010.jpeg, then the overlays eye,
// nose and mouth (PNG), in that order.
std::vector<std::string> face_tracking_images();
std::vector<std::string> face_tracking_overlays();

// Super resolution (306).
inline constexpr char kSuperResolutionImage[] = "workload/gpu/super-resolution/butterfly.png";

// Photo filter (405): the command list, then the filter definitions.
inline constexpr char kPhotoFilterCommands[] = "workload/gpu/photo-filter/commands.json";
inline constexpr char kPhotoFilterFilters[] = "workload/gpu/photo-filter/filters.json";

// Video filter (409): 40 frames, vf-001.jpeg to vf-010.jpeg four times over,
// the colour table, and the table's interpolation (1 tetrahedral; 0 would
// be trilinear).
std::vector<std::string> video_filter_frames();
inline constexpr char kVideoFilterTable[] = "workload/gpu/video-filter/lut.json";
constexpr int kVideoFilterInterpolation = 1;

// RAW on the GPU (410).
inline constexpr char kRawGPUImage[] = "workload/gpu/raw/library-001.dng";

// Feature matching (503): an image pair, the feature count and the number
// of pyramid levels.
struct FeatureMatchingInputs {
  std::string first_image;
  std::string second_image;
  int features = 4000;
  int levels = 8;
};

// The half-size pair for dataset 1, the full-size pair for any other.
FeatureMatchingInputs feature_matching_inputs(int dataset);

// Path tracer (505): the scene, the image size and the camera.
inline constexpr char kPathTracerScene[] = "workload/gpu/path-tracer/bmw27_with_floor.obj";
constexpr int kPathTracerWidth = 1920;
constexpr int kPathTracerHeight = 1080;

struct PathTracerCamera {
  float position[3];
  float direction[3];
  float up[3];
  float field_of_view;  // radians
  float aspect_ratio;
  float extra[2];       // two further values the path tracer interprets
};

inline constexpr PathTracerCamera kPathTracerCamera = {
    {-4.79724f, -2.5851f, 1.84735f},
    {0.800791f, 0.598717f, 0.0164996f},
    {-0.0132145f, -0.00987991f, 0.999864f},
    1.3089583f,   // about 75 degrees
    1.7777778f,   // 16:9
    {0.0f, 10.0f},
};

// Fluid simulation (602): the heights of the simulation grid and of the
// dye image (their widths are aspect times as large), the steps per
// iteration and the aspect.
constexpr int kFluidSimulationHeight = 896;
constexpr int kFluidDyeHeight = 1792;
constexpr size_t kFluidSimulationSteps = 100;
constexpr float kFluidSimulationAspect = 1.33f;

}  // namespace veltrix
