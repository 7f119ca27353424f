/*
 * Renders a scene progressively on several threads and hands the averaged frame to the output
 * driver. start() launches run(), which builds the render scene once, then has its threads add one
 * sample per pixel in each pass and meet at a barrier. The barrier's completion step counts the
 * pass and decides whether another follows. Pixel sums, the sample count and the cancel flag are
 * shared by the threads, so settings may change only while no render runs.
 */
#include "kits/cycles/session.h"

#include <algorithm>
#include <barrier>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>

#include "kits/cycles/render/path_tracer.h"
#include "kits/cycles/render/render_scene.h"

namespace ccl {
namespace {

// The finished frame as the output driver reads it.
class SessionTile : public OutputDriver::Tile {
 public:
  // Keeps references to the scene and the sums, so the tile must not outlive the call it is passed
  // to.
  SessionTile(const Scene& scene, const std::vector<float>& sums, int samples, const BufferParams& params)
      : scene_(scene), sums_(sums), samples_(samples) {
    width = params.width;
    height = params.height;
    full_width = params.full_width;
    full_height = params.full_height;
  }

  // Answers only for four channels and a pass of that name with type PASS_COMBINED. `pixels` must
  // have room for width * height * 4 floats.
  bool get_pass_pixels(const std::string& pass_name, int num_channels, float* pixels) const override {
    if (num_channels != 4 || samples_ <= 0) return false;
    const bool known = std::any_of(scene_.passes.begin(), scene_.passes.end(), [&](const Pass* pass) {
      return pass->get<std::string>("name") == pass_name && pass->get<int>("type") == PASS_COMBINED;
    });
    if (!known) return false;
    // The buffer holds sums, so a channel that added up to 2.0 over 4 samples is written as 0.5.
    const float scale = 1.0f / static_cast<float>(samples_);
    for (size_t i = 0; i < sums_.size(); ++i) pixels[i] = sums_[i] * scale;
    return true;
  }

 private:
  const Scene& scene_;
  const std::vector<float>& sums_;
  int samples_;
};

// hardware_concurrency() may return 0 when the count is unknown; the result is still at least 1,
// which run() needs for its barrier.
int thread_count(int requested) {
  if (requested > 0) return requested;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

Session::Session(const SessionParams& params, const SceneParams& scene_params)
    : scene_owner_(std::make_unique<Scene>(scene_params)), params_(params) {
  scene = scene_owner_.get();
}

Session::~Session() {
  cancel();
  // The render scene refers to the scene: it goes first.
  render_scene_.reset();
}

void Session::set_output_driver(std::unique_ptr<OutputDriver> driver) { output_driver_ = std::move(driver); }

// cancel() joins the render thread first, because run() reads these settings without a lock. The
// prepared render scene is kept.
void Session::reset(const SessionParams& params, const BufferParams& buffer_params) {
  cancel();
  params_ = params;
  buffer_params_ = buffer_params;
  progress.reset();
}

// Waiting first matters twice: run() writes error_ and the buffer, and assigning to a std::thread
// that is still joinable terminates the program.
void Session::start() {
  wait();
  cancel_ = false;
  error_.clear();
  thread_ = std::thread([this] { run(); });
}

// A joined thread is no longer joinable, so repeated calls return at once. Not for use in the
// progress callback, where a render thread would wait for itself.
void Session::wait() {
  if (thread_.joinable()) thread_.join();
}

void Session::cancel() {
  cancel_ = true;
  progress.set_cancel();
  wait();
}

// Threads share out rows through next_row: each fetch yields a different y, so no two threads
// write the same pixels and the sums need no lock. The counter runs past height as each thread
// finds no row left, and is set back between passes.
void Session::render_pass_rows(int sample, std::atomic<int>& next_row) {
  const int width = buffer_params_.width;
  const int height = buffer_params_.height;
  const IntegratorSettings settings = IntegratorSettings::from_scene(*scene);
  for (int y = next_row++; y < height && !cancel_; y = next_row++) {
    // Four floats per pixel: with width 100, row 3 starts at float 1200. The casts keep the
    // product out of int range limits.
    float* row = buffer_.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    for (int x = 0; x < width; ++x) {
      const float4 c = path_trace_sample(*render_scene_, settings, x, y, width, height, static_cast<uint32_t>(sample));
      row[x * 4] += c.x, row[x * 4 + 1] += c.y, row[x * 4 + 2] += c.z, row[x * 4 + 3] += c.w;
    }
  }
}

void Session::run() {
  const int threads = thread_count(params_.threads);
  try {
    // Built by the first render and reused later. If building throws, the pointer stays null and
    // the next start() tries again.
    if (!render_scene_) {
      progress.set_sync_status("Updating Scene");
      progress.set_update();
      render_scene_ = std::make_unique<RenderScene>(scene, threads);
      progress.set_sync_status("");
    }
  } catch (const std::exception& e) {
    error_ = e.what();
    progress.set_sync_status("");
    progress.set_status("Error", error_);
    progress.set_update();
    return;
  }

  const int width = std::max(buffer_params_.width, 0);
  const int height = std::max(buffer_params_.height, 0);
  const int samples = std::max(params_.samples, 0);
  const uint64_t pass_pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  buffer_.assign(pass_pixels * 4, 0.0f);
  samples_done_ = 0;
  // The total counts pixel samples: a 4 x 2 frame at 16 samples makes 128.
  progress.set_render_start(pass_pixels * static_cast<uint64_t>(samples), params_.time_limit);
  progress.set_status("Rendering", "Sample 0/" + std::to_string(samples));
  progress.set_update();

  const auto start = std::chrono::steady_clock::now();
  std::atomic<int> next_row{0};
  // With no samples the loop never starts and no tile is written, yet the status ends as finished.
  // stop needs no atomic: it changes only in the barrier's completion step, while the threads
  // wait.
  bool stop = samples == 0;
  // Runs on one render thread between passes, while the others wait.
  auto pass_done = [&]() noexcept {
    ++samples_done_;
    progress.add_finished_pixel_samples(pass_pixels);
    progress.set_status("Rendering", "Sample " + std::to_string(samples_done_) + "/" + std::to_string(samples));
    try {
      progress.set_update();
    } catch (...) {
      // A failing observer does not end the render.
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The time limit is tested only after a whole pass, so every pixel has the same number of
    // samples.
    stop = cancel_ || samples_done_ >= samples || (params_.time_limit > 0.0 && elapsed >= params_.time_limit);
    next_row = 0;
  };
  std::barrier sync(threads, pass_done);
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto render = [&] {
    while (!stop) {
      // An exception must not skip the barrier, or the other threads would wait forever. Setting
      // cancel_ makes them take no more rows and makes the completion step set stop.
      try {
        render_pass_rows(samples_done_, next_row);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        cancel_ = true;
      }
      sync.arrive_and_wait();
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(threads - 1));
  // Counts from 1 because the current thread renders too; together they match the barrier's count.
  for (int i = 1; i < threads; ++i) workers.emplace_back(render);
  render();
  for (std::thread& worker : workers) worker.join();

  // Tested before cancel_, which a failure also sets; otherwise an error would be reported as a
  // cancellation.
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      error_ = e.what();
    } catch (...) {
      error_ = "render failed";
    }
    progress.set_status("Error", error_);
    progress.set_update();
    return;
  }
  if (cancel_) {
    progress.set_status("Cancelled");
    progress.set_update();
    return;
  }
  if (output_driver_ && samples_done_ > 0) {
    output_driver_->write_render_tile(SessionTile(*scene, buffer_, samples_done_, buffer_params_));
  }
  progress.set_status("Finished");
  progress.set_update();
}

}  // namespace ccl
