// How far a render has come, and what the session is doing, shared between
// the session's threads and whoever watches. Every read and write takes the
// progress's own lock; the update callback runs without it, on the thread
// that reported the change.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace ccl {

class Progress {
 public:
  // Clears the counts, the statuses and the start time; keeps the callback.
  void reset();

  // Called after every change reported through set_update(); may be empty.
  void set_update_callback(std::function<void()> callback);
  // Runs the update callback (when set).
  void set_update();

  // The render's extent in pixel samples and its time limit in seconds
  // (0: none); the start time becomes now.
  void set_render_start(uint64_t total_pixel_samples, double time_limit);
  void add_finished_pixel_samples(uint64_t pixel_samples);
  uint64_t finished_pixel_samples() const;

  // 0 while no pixel sample is done; else done / total, or with a time limit
  // the larger of that and elapsed / limit; never above 1.
  double get_progress() const;

  // Status pairs; setting one does not run the callback (set_update does).
  // get_status gives the synchronisation pair while its status is not
  // empty, else the render pair.
  void set_status(std::string status, std::string substatus = "");
  void set_sync_status(std::string status, std::string substatus = "");
  void get_status(std::string& status, std::string& substatus) const;

  // Cancellation request seen by the render threads.
  void set_cancel();
  bool get_cancel() const;

 private:
  using Clock = std::chrono::steady_clock;

  mutable std::mutex mutex_;
  std::function<void()> update_callback_;
  uint64_t total_pixel_samples_ = 0;
  uint64_t finished_pixel_samples_ = 0;
  double time_limit_ = 0.0;
  Clock::time_point render_start_ = Clock::now();
  std::string status_, substatus_;
  std::string sync_status_, sync_substatus_;
  bool cancel_ = false;
};

}  // namespace ccl
