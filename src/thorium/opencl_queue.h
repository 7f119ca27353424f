// Recorded command lists on OpenCL, replayed on the device's in-order queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "halogen/cl/opencl.h"
#include "thorium/queue.h"

namespace thorium {

class OpenCLBuffer;
class OpenCLImageBuffer;
class OpenCLKernel;

// One recorded command.
struct OpenCLCommand {
  enum Kind : int32_t {
    kReadBuffer = 1,
    kWriteBuffer = 2,
    kReadImage = 3,
    kWriteImage = 4,
    kDispatch = 5,
  };
  void* object = nullptr;  // OpenCLBuffer, OpenCLImageBuffer or OpenCLKernel by kind
  void* host = nullptr;
  size_t bytes = 0;
  size_t width = 0;
  size_t height = 0;
  int32_t kind = 0;
};

// The objects recorded must come from the same OpenCL device as the queue.
class OpenCLQueue : public Queue {
 public:
  // Records onto `queue`, which stays the device's (never released here).
  explicit OpenCLQueue(cl_command_queue queue);
  ~OpenCLQueue() override;

  using Queue::begin;
  void begin(const std::string& label) override;
  void end() override {}
  void dispatch(Kernel* kernel) override;
  void write_buffer(DeviceBuffer* buffer, const void* source, size_t bytes) override;
  void read_buffer(DeviceBuffer* buffer, void* destination, size_t bytes) override;
  void write_image(DeviceImageBuffer* image, const void* source, size_t width,
                   size_t height) override;
  void read_image(DeviceImageBuffer* image, void* destination, size_t width,
                  size_t height) override;
  // Issues every command without blocking, then waits for each in order and
  // releases the events. The first failed issue raises its "<call> returned
  // <code>"; a failed wait raises "Waiting for <label> failed with error
  // code <code>". Either way the queue is finished and every event issued
  // is released before the exception leaves. An empty list calls nothing.
  void execute(bool async) override;

 private:
  cl_command_queue queue_;
  std::vector<OpenCLCommand> commands_;
};

}  // namespace thorium
