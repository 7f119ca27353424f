/*
 * Records GPU commands as plain structs and replays them on one cl_command_queue. The recording
 * methods only append to commands_; execute() walks that list, issues each command, collects the
 * events in a local IssuedEvents and then waits for them in order. The list survives execute(), so
 * a recording can be replayed until begin() clears it.
 */
#include "thorium/opencl_queue.h"

#include <fmt/format.h>

#include <utility>

#include "thorium/common.h"
#include "thorium/opencl_buffer.h"
#include "thorium/opencl_image_buffer.h"
#include "thorium/opencl_kernel.h"

namespace thorium {
namespace {

// The events of one replay. Whatever way the replay ends, the device is
// at rest and every event is released before the list goes.
class IssuedEvents {
 public:
  // Room for the whole list is taken before anything is issued, so add() never has to grow the
  // vector while it holds a fresh event.
  IssuedEvents(cl_command_queue queue, size_t count) : queue_(queue) { events_.reserve(count); }

  ~IssuedEvents() {
    // completed_ is still false when an issue or a wait threw. Commands already queued may be
    // using the caller's memory, so they must finish before the exception goes further.
    if (!completed_) clFinish(queue_);
    for (auto& [event, label] : events_) {
      if (event != nullptr) clReleaseEvent(event);
    }
  }

  IssuedEvents(const IssuedEvents&) = delete;
  IssuedEvents& operator=(const IssuedEvents&) = delete;

  void add(cl_event event, std::string label) { events_.emplace_back(event, std::move(label)); }

  void wait_all() {
    for (auto& [event, label] : events_) {
      if (event == nullptr) continue;
      // One event per call ties a failure to its label. If the second of three waits fails, the
      // third is not waited for here; the destructor's clFinish() covers it, and all three are
      // released.
      const cl_int status = clWaitForEvents(1, &event);
      if (status != CL_SUCCESS) {
        throw ThoriumException(
            fmt::format("Waiting for {} failed with error code {}", label, status));
      }
    }
    completed_ = true;
  }

 private:
  cl_command_queue queue_;
  std::vector<std::pair<cl_event, std::string>> events_;
  bool completed_ = false;
};

}  // namespace

OpenCLQueue::OpenCLQueue(cl_command_queue queue) : queue_(queue) {}

OpenCLQueue::~OpenCLQueue() = default;

// The label is not kept: an OpenCL queue has no use for it.
void OpenCLQueue::begin(const std::string&) { commands_.clear(); }

void OpenCLQueue::dispatch(Kernel* kernel) {
  OpenCLCommand command;
  // Cast to the concrete class before it becomes void*: execute() casts back to that same class,
  // and a base pointer stored here could hold a different address. The other recording methods do
  // likewise.
  command.object = static_cast<OpenCLKernel*>(kernel);
  command.kind = OpenCLCommand::kDispatch;
  commands_.push_back(command);
}

void OpenCLQueue::write_buffer(DeviceBuffer* buffer, const void* source, size_t bytes) {
  OpenCLCommand command;
  command.object = static_cast<OpenCLBuffer*>(buffer);
  // host serves both directions, hence the const_cast; for a write, execute() passes it only to
  // write_async().
  command.host = const_cast<void*>(source);
  command.bytes = bytes;
  command.kind = OpenCLCommand::kWriteBuffer;
  commands_.push_back(command);
}

void OpenCLQueue::read_buffer(DeviceBuffer* buffer, void* destination, size_t bytes) {
  OpenCLCommand command;
  command.object = static_cast<OpenCLBuffer*>(buffer);
  command.host = destination;
  command.bytes = bytes;
  command.kind = OpenCLCommand::kReadBuffer;
  commands_.push_back(command);
}

void OpenCLQueue::write_image(DeviceImageBuffer* image, const void* source, size_t width,
                              size_t height) {
  OpenCLCommand command;
  command.object = static_cast<OpenCLImageBuffer*>(image);
  command.host = const_cast<void*>(source);
  command.width = width;
  command.height = height;
  command.kind = OpenCLCommand::kWriteImage;
  commands_.push_back(command);
}

void OpenCLQueue::read_image(DeviceImageBuffer* image, void* destination, size_t width,
                             size_t height) {
  OpenCLCommand command;
  command.object = static_cast<OpenCLImageBuffer*>(image);
  command.host = destination;
  command.width = width;
  command.height = height;
  command.kind = OpenCLCommand::kReadImage;
  commands_.push_back(command);
}

void OpenCLQueue::execute(bool) {
  if (commands_.empty()) return;
  IssuedEvents events(queue_, commands_.size());
  for (const OpenCLCommand& command : commands_) {
    switch (command.kind) {
      case OpenCLCommand::kReadBuffer:
        events.add(static_cast<OpenCLBuffer*>(command.object)
                       ->read_async(queue_, command.host, command.bytes),
                   "OpenCL buffer read");
        break;
      case OpenCLCommand::kWriteBuffer:
        events.add(static_cast<OpenCLBuffer*>(command.object)
                       ->write_async(queue_, command.host, command.bytes),
                   "OpenCL buffer write");
        break;
      case OpenCLCommand::kReadImage:
        events.add(static_cast<OpenCLImageBuffer*>(command.object)
                       ->read_async(queue_, command.host, command.width, command.height),
                   "OpenCL image read");
        break;
      case OpenCLCommand::kWriteImage:
        events.add(static_cast<OpenCLImageBuffer*>(command.object)
                       ->write_async(queue_, command.host, command.width, command.height),
                   "OpenCL image write");
        break;
      case OpenCLCommand::kDispatch: {
        auto* kernel = static_cast<OpenCLKernel*>(command.object);
        events.add(kernel->enqueue(queue_),
                   fmt::format("OpenCL kernel dispatch ({})", kernel->name()));
        break;
      }
      default:
        // Reached only by a kind that no recording method sets, such as the initial 0.
        throw ThoriumException("Invalid command");
    }
  }
  events.wait_all();
}

}  // namespace thorium
