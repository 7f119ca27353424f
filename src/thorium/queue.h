// A recorded list of GPU commands, replayed any number of times.
#pragma once

#include <cstddef>
#include <string>

namespace thorium {

class DeviceBuffer;
class DeviceImageBuffer;
class Kernel;

// Recording copies nothing: the objects and host memory named must stay
// alive at the same addresses while the recording is replayed, and each
// replay moves the host memory as it is at that moment.
class Queue {
 public:
  virtual ~Queue() = default;
  // Starts a recording with an empty label.
  void begin() { begin(std::string()); }
  // Empties the list and starts a recording.
  virtual void begin(const std::string& label) = 0;
  // Ends the recording; the list stays as recorded.
  virtual void end() = 0;
  virtual void dispatch(Kernel* kernel) = 0;
  virtual void write_buffer(DeviceBuffer* buffer, const void* source, size_t bytes) = 0;
  virtual void read_buffer(DeviceBuffer* buffer, void* destination, size_t bytes) = 0;
  virtual void write_image(DeviceImageBuffer* image, const void* source, size_t width,
                           size_t height) = 0;
  virtual void read_image(DeviceImageBuffer* image, void* destination, size_t width,
                          size_t height) = 0;
  // Replays the recording in order and returns when every command has
  // finished (`async` changes nothing). On a failure the device is brought
  // to rest before the exception leaves, so no command is still using the
  // caller's memory.
  virtual void execute(bool async) = 0;
};

}  // namespace thorium
