// The one table of workload factories. A workload's own code replaces its
// row's placeholder with a factory that constructs its class, with the
// arguments of veltrix/workload/workload_arguments.h where it takes more
// than the section and the options.
#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include <fmt/format.h>

#include "veltrix/workload/cpu/asset_compression_workload.h"
#include "veltrix/workload/cpu/audio_encoder_workload.h"
#include "veltrix/workload/cpu/clang_tbb_workload.h"
#include "veltrix/workload/cpu/cycles_workload.h"
#include "veltrix/workload/cpu/file_compression_workload.h"
#include "veltrix/workload/cpu/hdr_workload.h"
#include "veltrix/workload/cpu/html5_browser_workload.h"
#include "veltrix/workload/cpu/jolt/jolt_workload.h"
#include "veltrix/workload/cpu/navigation_workload.h"
#include "veltrix/workload/cpu/object_detection_workload.h"
#include "veltrix/workload/cpu/pdf_viewer_workload.h"
#include "veltrix/workload/cpu/photo_editor_workload.h"
#include "veltrix/workload/cpu/photo_library_workload.h"
#include "veltrix/workload/cpu/python_workload.h"
#include "veltrix/workload/cpu/raw_workload.h"
#include "veltrix/workload/cpu/sfm_tbb_workload.h"
#include "veltrix/workload/cpu/video_encoder_workload.h"
#include "veltrix/workload/cpu/video_player_workload.h"
#include "veltrix/workload/gpu/background-blur/background_blur_gpu_workload.h"
#include "veltrix/workload/gpu/face_tracking_gpu_workload.h"
#include "veltrix/workload/gpu/fluid_simulation_gpu_workload.h"
#include "veltrix/workload/gpu/hough_gpu_workload.h"
#include "veltrix/workload/gpu/orb_gpu_workload.h"
#include "veltrix/workload/gpu/particle_gpu_workload.h"
#include "veltrix/workload/gpu/raw_gpu_workload.h"
#include "veltrix/workload/gpu/super_resolution_gpu_workload.h"
#include "veltrix/workload/gpu/video-filter/color_look_up.h"
#include "veltrix/workload/gpu/photo_filter_gpu_workload.h"
#include "veltrix/workload/gpu/video_filter_gpu_workload.h"
#if VELTRIX_HAS_PATH_TRACER
#include "veltrix/workload/gpu/path-tracer/path_tracer_gpu_workload.h"
#endif
#include "veltrix/workload/workload_arguments.h"
#include "veltrix/workload/workload_factories.h"

namespace veltrix {

namespace {

// A class name as a template argument.
template <size_t N>
struct ClassName {
  // N is deduced from the literal and counts its terminator, so text ends up as a complete C
  // string: "PathTracerGPUWorkload" has 21 characters and N is 22. The constructor is constexpr
  // and not explicit so that a bare literal can stand as the template argument.
  constexpr ClassName(const char (&name)[N]) { std::copy_n(name, N, text); }
  // Has to stay public: a class type can serve as the type of a template parameter only if its
  // data members are public.
  char text[N];
};

// The factory of a workload whose code is not built yet: it creates
// nothing, so the run records the workload with score 0 and no made-up
// result.
template <ClassName Name>
Workload* not_built_yet(int, const WorkloadOptions*) {
  // The throw happens when the factory is called, not when it is looked up. The row therefore
  // still has a non-null factory, and section_has_workload answers true for it.
  throw std::runtime_error(fmt::format("{} is not built yet", Name.text));
}

// Each instantiation is a plain function with the WorkloadFactory signature, so its address can go
// straight into a table. T must derive from Workload and accept (section, options). If its
// constructor throws, the new expression frees the storage and the exception reaches the caller.
template <class T>
Workload* create(int section, const WorkloadOptions* options) {
  return new T(section, options);
}

// The GPU workloads serve one section and take the options only.
template <class T>
Workload* create_gpu(int, const WorkloadOptions* options) {
  // The section parameter exists only to match the WorkloadFactory signature and is dropped here.
  return new T(options);
}

#if VELTRIX_HAS_PATH_TRACER
// The catalogue's scene at 1920 x 1080 from its fixed camera.
Workload* create_path_tracer(int, const WorkloadOptions* options) {
  return new PathTracerGPUWorkload(options, PathTracerGPUWorkload::kCatalogueScene, 1920, 1080,
                                   PathTracerGPUWorkload::catalogue_camera());
}
#endif

Workload* create_fluid_simulation(int, const WorkloadOptions* options) {
  // A height of 896 at aspect 1.33 means a grid about 1192 wide, and the dye image, at twice that
  // height, is about 2383 wide. The two heights are passed side by side, simulation first;
  // swapping them would be easy to miss.
  return new FluidSimulationGPUWorkload(options, kFluidSimulationHeight, kFluidDyeHeight,
                                        kFluidSimulationSteps, kFluidSimulationAspect);
}

Workload* create_background_blur(int, const WorkloadOptions* options) {
  // The temporary list of ten paths lives until the constructor has returned.
  return new BackgroundBlurGPUWorkload(options, background_blur_images());
}

// The catalogue's ten photographs and three overlays.
Workload* create_face_tracking(int, const WorkloadOptions* options) {
  // The position in this list decides which overlay is which: 0 is the eye, 1 the nose, 2 the
  // mouth. The indexing is unchecked and the paths are all plain strings, so shortening or
  // reordering face_tracking_overlays() would not be caught at compile time.
  const std::vector<std::string> overlays = face_tracking_overlays();
  return new FaceTrackingGPUWorkload(options, face_tracking_images(), overlays[0], overlays[1],
                                     overlays[2]);
}

Workload* create_super_resolution(int, const WorkloadOptions* options) {
  return new SuperResolutionGPUWorkload(options, SuperResolutionGPUWorkload::kCataloguePhotograph);
}

// Identifier 410 has a row in the CPU table as well, where it creates RawWorkload; the section
// decides which of the two a run gets.
Workload* create_raw_gpu(int, const WorkloadOptions* options) {
  return new RawGPUWorkload(options, kRawGPUImage);
}

// The catalogue's commands and filters.
Workload* create_photo_filter(int, const WorkloadOptions* options) {
  return new PhotoFilterGPUWorkload(options, PhotoFilterGPUWorkload::kCatalogueCommands,
                                    PhotoFilterGPUWorkload::kCatalogueFilters);
}

// The catalogue's 40 frames through its table, tetrahedral.
Workload* create_video_filter(int, const WorkloadOptions* options) {
  return new VideoFilterGPUWorkload(options, VideoFilterGPUWorkload::catalogue_frames(),
                                    VideoFilterGPUWorkload::kCatalogueTable,
                                    kTetrahedralInterpolation);
}

// The pair of the options' dataset, 4000 features over 8 levels.
Workload* create_feature_matching(int, const WorkloadOptions* options) {
  // Reads the options itself, so a null pointer must not be passed. Dataset 1 selects the
  // half-size pair and any other value the full-size one, without a check.
  const FeatureMatchingInputs inputs = feature_matching_inputs(options->dataset);
  return new ORBGPUWorkload(options, inputs.first_image, inputs.second_image, inputs.features,
                            inputs.levels);
}

}  // namespace

// Sections 1, 2 and 3 share these rows, so a class listed here has to cope with each of those
// section numbers. Rows 301 and 410 can be created and run but have no CPU reference value, which
// makes their score 0.
const std::map<int, WorkloadFactory>& cpu_workload_factories() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference. If an identifier were listed twice, the map would keep one row without any error.
  // Row 501 uses a factory supplied by its class, which must match the WorkloadFactory signature.
  static const std::map<int, WorkloadFactory> kFactories = {
      {101, &create<FileCompressionWorkload>},
      {102, &create<NavigationDijkstraMultipleWorkload>},
      {103, &create<HTML5BrowserWorkload>},
      {104, &create<PDFViewerWorkload>},
      {105, &create<PhotoLibraryWorkload>},
      {201, &create<ClangTBBWorkload>},
      {202, &create<PythonWorkload>},
      {203, &create<AssetCompressionWorkload>},
      {301, &create<ObjectDetectionWorkload>},
      {403, &create<HDRTBBWorkload>},
      {404, &create<PhotoEditorWorkload>},
      {410, &create<RawWorkload>},
      {501, &CyclesWorkload::create},
      {502, &create<SfMTBBWorkload>},
      {603, &create<JoltWorkload>},
      {701, &create<VideoEncoderWorkload>},
      {702, &create<AudioEncoderWorkload>},
      {703, &create<VideoPlayerWorkload>},
  };
  return kFactories;
}

const std::map<int, WorkloadFactory>& gpu_workload_factories() {
  // Row 505 is present in both builds: without the path tracer it stays in the catalogue and
  // throws when created, where a missing row would make the lookup return null. Most rows have a
  // factory of their own because their constructors take inputs beyond the options.
  static const std::map<int, WorkloadFactory> kFactories = {
      {302, &create_background_blur},
      {305, &create_face_tracking},
      {306, &create_super_resolution},
      {401, &create_gpu<HoughGPUWorkload>},
      {405, &create_photo_filter},
      {409, &create_video_filter},
      {410, &create_raw_gpu},
      {503, &create_feature_matching},
#if VELTRIX_HAS_PATH_TRACER
      {505, &create_path_tracer},
#else
      {505, &not_built_yet<"PathTracerGPUWorkload">},
#endif
      {601, &create_gpu<ParticleGPUWorkload>},
      {602, &create_fluid_simulation},
  };
  return kFactories;
}

}  // namespace veltrix
