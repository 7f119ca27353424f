/*
 * Keeps a render's sample counts, time limit, two pairs of status texts and a cancel flag behind
 * one mutex, so one thread can report while another reads. A render begins with set_render_start,
 * which restarts count and clock; finished samples then add up and get_progress turns them into a
 * fraction. The status and count setters only store values, and the reporter calls set_update
 * afterwards to run the callback.
 */
#include "kits/cycles/progress.h"

#include <algorithm>

namespace ccl {

void Progress::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  total_pixel_samples_ = finished_pixel_samples_ = 0;
  time_limit_ = 0.0;
  render_start_ = Clock::now();
  status_.clear(), substatus_.clear(), sync_status_.clear(), sync_substatus_.clear();
  cancel_ = false;
}

void Progress::set_update_callback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  update_callback_ = std::move(callback);
}

void Progress::set_update() {
  // Copied under the lock, so the callback can be replaced while a copy runs; one just replaced
  // may therefore still be called.
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = update_callback_;
  }
  // Outside the lock: the callback reads the progress itself.
  if (callback) callback();
}

void Progress::set_render_start(uint64_t total_pixel_samples, double time_limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  total_pixel_samples_ = total_pixel_samples;
  finished_pixel_samples_ = 0;
  time_limit_ = time_limit;
  render_start_ = Clock::now();
}

void Progress::add_finished_pixel_samples(uint64_t pixel_samples) {
  std::lock_guard<std::mutex> lock(mutex_);
  finished_pixel_samples_ += pixel_samples;
}

uint64_t Progress::finished_pixel_samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_pixel_samples_;
}

double Progress::get_progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // With no samples done this stays 0, however much of the time limit has passed.
  if (finished_pixel_samples_ == 0 || total_pixel_samples_ == 0) return 0.0;
  double fraction = static_cast<double>(finished_pixel_samples_) / static_cast<double>(total_pixel_samples_);
  if (time_limit_ != 0.0) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - render_start_).count();
    // With 250 of 1000 samples done and 6 of 10 seconds gone, 0.25 and 0.6 give 0.6.
    fraction = std::max(fraction, elapsed / time_limit_);
  }
  return std::min(fraction, 1.0);
}

void Progress::set_status(std::string status, std::string substatus) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = std::move(status);
  substatus_ = std::move(substatus);
}

void Progress::set_sync_status(std::string status, std::string substatus) {
  std::lock_guard<std::mutex> lock(mutex_);
  sync_status_ = std::move(status);
  sync_substatus_ = std::move(substatus);
}

void Progress::get_status(std::string& status, std::string& substatus) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The status alone decides: a synchronisation substatus set with an empty status is not shown.
  if (!sync_status_.empty()) {
    status = sync_status_;
    substatus = sync_substatus_;
  } else {
    status = status_;
    substatus = substatus_;
  }
}

void Progress::set_cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancel_ = true;
}

bool Progress::get_cancel() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancel_;
}

}  // namespace ccl
