// A render session: owns a scene and renders it on threads of its own.
// reset() sets the next render's settings and frame, start() begins it
// asynchronously, wait() blocks until it has ended. Each render takes all
// its samples, one pass over the frame per sample, and hands the finished
// frame to the output driver.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kits/cycles/output_driver.h"
#include "kits/cycles/progress.h"
#include "kits/cycles/scene.h"
#include "kits/cycles/session_params.h"

namespace ccl {

class RenderScene;

class Session {
 public:
  // A session with a new, empty scene of `scene_params`.
  Session(const SessionParams& params, const SceneParams& scene_params);
  // Stops a running render, waits for its threads and deletes the scene.
  ~Session();

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Owned by the session. The scene is prepared for rendering (geometry,
  // shaders, lights, camera) by the first render; later changes to it are
  // not seen by later renders.
  Scene* scene = nullptr;
  Progress progress;

  // Receives every finished frame; null: none. Only between renders.
  void set_output_driver(std::unique_ptr<OutputDriver> driver);

  // Stops a running render, then keeps `params` and `buffer_params` for the
  // next one and clears the progress (its callback stays).
  void reset(const SessionParams& params, const BufferParams& buffer_params);

  // Begins rendering on the session's threads: `params.threads` render
  // threads (0: one per hardware thread). The progress callback is called
  // from them after the scene is prepared, after every sample pass and at
  // the end. A render that is already running is waited for first.
  void start();

  // Blocks until the render has ended (at once when none runs).
  void wait();

  // Asks the running render to stop after the rows in progress and waits;
  // a stopped render writes no output.
  void cancel();

  // The error that ended the last render ("" when none): a scene Embree
  // could not take, for example.
  std::string error() const { return error_; }

 private:
  void run();
  void render_pass_rows(int sample, std::atomic<int>& next_row);

  std::unique_ptr<Scene> scene_owner_;
  SessionParams params_;
  BufferParams buffer_params_;
  std::unique_ptr<OutputDriver> output_driver_;
  std::unique_ptr<RenderScene> render_scene_;
  std::thread thread_;
  std::atomic<bool> cancel_{false};
  std::string error_;
  // Sum of the samples per pixel, RGBA, row 0 at the bottom.
  std::vector<float> buffer_;
  int samples_done_ = 0;
};

}  // namespace ccl
