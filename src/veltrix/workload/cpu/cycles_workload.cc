/*
 * Sets up one render session and reuses it for every timed frame. create() picks frame size and
 * sample count, initialize() builds the session, scene, camera and output pass, and worker()
 * restarts the same session and blocks until the frame is done. The session's threads report
 * through a callback into this object, so finalize() has to stop them before the session goes
 * away. worker() needs a prior initialize(), as it uses the session without a null check.
 */
#include "veltrix/workload/cpu/cycles_workload.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "base/logging.h"
#include "kits/cycles/device.h"
#include "kits/cycles/oiio_output_driver.h"
#include "kits/cycles/session.h"
#include "kits/cycles/setup.h"
#include "veltrix/check_exception.h"
#include "veltrix/cycles/scene_xml.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

constexpr char kScenePath[] = "/workload/cpu/cycles/scene_monkey.xml";
constexpr char kPassName[] = "combined";

// One buffer description for every render of the process; the worker
// rewrites its size before each reset.
ccl::BufferParams& shared_buffer_params() {
  // Shared by all instances, so worker() sets all four size fields each time and never relies on
  // what an earlier render left.
  static ccl::BufferParams params;
  return params;
}

}  // namespace

Workload* CyclesWorkload::create(int section, const WorkloadOptions* options) {
  if (section == kSectionMultiCore) {
    if (options->dataset == kDatasetMobile) return new CyclesWorkload(section, options, 1280, 720, 4);
    if (options->dataset == kDatasetDesktop) return new CyclesWorkload(section, options, 1280, 720, 16);
    VELTRIX_CHECK(false);
  }
  return new CyclesWorkload(section, options, 854, 480, 2);
}

CyclesWorkload::CyclesWorkload(int section, const WorkloadOptions* options, int width, int height, int samples)
    : TBBWorkload(section, options), width_(width), height_(height), samples_(samples) {
  asset_cache_.preload("/workload/cpu/cycles/.*");
}

CyclesWorkload::~CyclesWorkload() { finalize(); }

void CyclesWorkload::initialize() {
  const std::vector<ccl::DeviceInfo> devices = ccl::Device::available_devices(ccl::DEVICE_MASK_CPU);
  // Checked before front() is called on the list and before a session exists, so after this error
  // finalize() has nothing to do.
  if (devices.empty()) throw std::runtime_error("No CPU device");
  ccl::util_logging_init("cycles-workload");
  ccl::path_init("", "");

  session_params_.use_profiling = false;
  session_params_.background = true;
  session_params_.device = devices.front();
  session_params_.threads = threads();
  session_params_.samples = samples_;

  ccl::SceneParams scene_params;
  scene_params.shadingsystem = ccl::SHADINGSYSTEM_SVM;
  scene_params.bvh_layout = ccl::BVH_LAYOUT_EMBREE;
  scene_params.bvh_type = ccl::BVH_TYPE_DYNAMIC;
  scene_params.use_bvh_spatial_split = false;
  scene_params.use_bvh_compact_structure = true;
  scene_params.use_bvh_unaligned_nodes = true;
  scene_params.num_bvh_time_steps = 0;
  scene_params.hair_subdivisions = 3;
  scene_params.hair_shape = ccl::CURVE_RIBBON;
  scene_params.texture_limit = 0;
  scene_params.background = true;

  session_ = std::make_unique<ccl::Session>(session_params_, scene_params);
  ccl::Scene* scene = session_->scene;
  // Reading comes before the camera and pass changes below, so that the workload's frame size
  // overrides one from the file.
  cycles::read_scene_xml(scene, &asset_cache_, kScenePath);

  // The frame size is the workload's, whatever the scene file says.
  scene->camera->set("full_width", width_);
  scene->camera->set("full_height", height_);
  scene->camera->need_flags_update = true;
  // Derives the view from the frame's aspect ratio, so both dimensions must be set first; 1280 x
  // 720 gives about 1.78.
  scene->camera->compute_auto_viewplane();

  if (options()->save_validation) {
    session_->set_output_driver(std::make_unique<ccl::OIIOOutputDriver>(
        "box.png", kPassName, [](const std::string& text) { LOG(INFO) << text; }));
  }
  session_->progress.set_update_callback([this] { log_progress(); });

  // The pass carries the same name that the output driver was given, which is how the driver finds
  // its pixels.
  ccl::Pass* pass = scene->create_node<ccl::Pass>();
  pass->set("name", std::string(kPassName));
  pass->set("type", static_cast<int>(ccl::PASS_COMBINED));
}

void CyclesWorkload::log_progress() {
  const double percent = session_->progress.get_progress() * 100.0;
  std::string status, substatus;
  session_->progress.get_status(status, substatus);
  if (!substatus.empty()) status += ": " + substatus;
  char line[64];
  // Pads to at least five characters with zeros: 7.5 prints as 07.50, and 100 as 100.00.
  std::snprintf(line, sizeof line, "Progress %05.2f   ", percent);
  LOG(INFO) << line << status;
}

void CyclesWorkload::finalize() {
  // Makes a second call harmless, as when the destructor follows an explicit finalize().
  if (!session_) return;
  // Stopped while still whole: its threads' last progress report reads it.
  session_->cancel();
  // The pointer becomes null before the session's destructor runs, so a callback arriving during
  // deletion would dereference null in log_progress().
  session_.reset();
}

void CyclesWorkload::worker() {
  ccl::BufferParams& buffer = shared_buffer_params();
  buffer.width = buffer.full_width = width_;
  buffer.height = buffer.full_height = height_;
  session_->reset(session_params_, buffer);
  session_->start();
  session_->wait();
}

uint64_t CyclesWorkload::work() const {
  // Widened before multiplying, so the product is formed in 64 bits: 1280 x 720 x 16 is 14745600.
  return static_cast<uint64_t>(int64_t{width_} * int64_t{height_} * int64_t{samples_});
}

}  // namespace veltrix
