// The programs, kernels and named kernel queues of one GPU workload: each
// program compiled once, each queue recorded once and replayed per
// iteration.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "thorium/buffer.h"
#include "thorium/device.h"
#include "thorium/image_buffer.h"
#include "thorium/kernel.h"
#include "thorium/queue.h"

namespace thorium {

// Recording strategies of a kernel queue.
enum KernelQueueStrategy : int32_t {
  kSerial = 0,    // each kernel once, in the order added
  kRepeated = 1,  // queue_size dispatches cycling over the kernels
};

// A named queue and the kernels it dispatches; never without a kernel.
struct KernelQueue {
  std::unique_ptr<Queue> queue;
  std::vector<std::unique_ptr<Kernel>> kernels;
  int32_t strategy = kSerial;  // any value but kSerial acts as kRepeated
  size_t queue_size = 0;       // dispatches for kRepeated
};

class KernelManager {
 public:
  // `device` must outlive the manager.
  explicit KernelManager(Device* device);
  // Deletes the programs, then each queue's kernels and the queue.
  ~KernelManager();

  KernelManager(const KernelManager&) = delete;
  KernelManager& operator=(const KernelManager&) = delete;

  // Creates the kernel `kernel_name` of the program `program_name` (compiled
  // on its first use by this manager), sets `args` as arguments 0, 1, ...
  // and appends it to the queue `queue_name` (created kSerial on first
  // use). A plain value passes its bytes; a Buffer or ImageBuffer its
  // device memory, which must already be allocated; a DeviceBuffer or
  // DeviceImageBuffer itself. A failure leaves no kernel behind. Returns
  // the kernel, owned by the manager.
  template <typename... Args>
  Kernel* add_kernel(const std::string& program_name, const std::string& kernel_name,
                     const std::string& queue_name, const Args&... args) {
    std::unique_ptr<Kernel> kernel(program(program_name)->create_kernel(kernel_name));
    [[maybe_unused]] int32_t index = 0;
    (set_argument(kernel.get(), index++, args), ...);
    return add_to_queue(queue_name, std::move(kernel));
  }

  // Sets how the existing queue `queue_name` records; a queue_size of 0 for
  // any strategy but kSerial fails a check and changes nothing.
  KernelQueue& set_strategy(const std::string& queue_name, int32_t strategy, size_t queue_size);

  // Records each named queue (replacing an earlier recording): its kernels
  // dispatched in cycle until the strategy's count is reached. An empty
  // list is first filled with every queue name. An unknown name fails a
  // check before anything is recorded.
  void enqueue(std::vector<std::string>& queue_names);

  // Every queue name, in the map's own order.
  std::vector<std::string> queue_names() const;
  // Replays the recorded queue `queue_name` (an unknown name fails a check).
  void execute(const std::string& queue_name, bool async);
  // Sets `label` and launches one kernel outside any queue; see
  // Kernel::dispatch for the event.
  void* dispatch(Kernel* kernel, const std::string& label, bool async);
  // Launches one kernel and returns its event, which the caller releases.
  void* dispatch_async(Kernel* kernel);
  // Every program name, in the map's own order.
  std::vector<std::string> program_names() const;
  // The names of the queue's kernels in order (an unknown queue fails a
  // check).
  std::vector<std::string> kernel_names(const std::string& queue_name) const;
  // (strategy, dispatches): queue_size for kRepeated, the kernel count for
  // kSerial (an unknown queue fails a check).
  std::pair<int32_t, size_t> strategy(const std::string& queue_name) const;
  // The queue of `queue_name` (an unknown queue fails a check).
  Queue* queue(const std::string& queue_name) const;

 private:
  Program* program(const std::string& name);
  Kernel* add_to_queue(const std::string& queue_name, std::unique_ptr<Kernel> kernel);

  template <typename T>
  static void set_argument(Kernel* kernel, int32_t index, const T& arg) {
    if constexpr (std::is_pointer_v<T>) {
      using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
      if constexpr (std::is_base_of_v<DeviceBuffer, Pointee> ||
                    std::is_base_of_v<DeviceImageBuffer, Pointee>) {
        kernel->set_arg(arg, index);
      } else {
        // A Buffer<T> or ImageBuffer: its device memory. Other pointers
        // would pass an address the device cannot use, so they do not
        // compile.
        static_assert(std::is_base_of_v<AbstractBuffer, Pointee>,
                      "kernel arguments are values or buffers, not other pointers");
        kernel->set_arg(arg->device_buffer(), index);
      }
    } else {
      static_assert(std::is_trivially_copyable_v<T>, "value arguments are passed by their bytes");
      kernel->set_arg(&arg, static_cast<int32_t>(sizeof(T)), index);
    }
  }

  Device* device_;
  std::unordered_map<std::string, std::unique_ptr<Program>> programs_;
  std::unordered_map<std::string, KernelQueue> kernel_queue_map_;
};

}  // namespace thorium
