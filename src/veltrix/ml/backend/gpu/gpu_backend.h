// The GPU back end: runs the single graph of a network on one device
// through the thorium layer. Everything is done while preparing (device
// copies of the tensors, kernels bound and tuned, one recorded queue); an
// inference uploads the graph inputs, refreshes shape buffers, replays the
// queue and downloads the graph outputs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "veltrix/ml/backend/backend.h"

namespace thorium {
class Device;
class DeviceBuffer;
class Kernel;
class Optimizer;
class Program;
class Queue;
}  // namespace thorium

namespace ml {
class Tensor;
}

namespace ml::gpu {

class GPUTensor;

// Bits of the flags given at construction.
enum GPUBackendFlags : uint32_t {
  kSkipInputUpload = 1u << 0,     // execute leaves the inputs' device buffers as they are
  kSkipOutputDownload = 1u << 1,  // execute leaves the outputs' host tensors as they are
};

// One graph per network. Prepared once (a second prepare fails the check
// "!prepared_"); the device tensors keep the shapes of preparation. The
// graph inputs are the inputs of the graph's first node in model order
// (constants included); the graph outputs are the outputs of every node
// that no node consumes. Runs on the calling thread; no lock.
class GPUBackend : public Backend {
 public:
  using LocalSize = std::array<size_t, 3>;
  using LocalSizeCheck = std::function<bool(thorium::Kernel*, const LocalSize&)>;

  // Builds the programs "gemm" and "ml" on `device` (not owned, must
  // outlive the back end), then the optimizer and the queue. Failures of the
  // thorium layer propagate.
  GPUBackend(thorium::Device* device, std::shared_ptr<Network> network, uint32_t flags);
  ~GPUBackend() override;

  // Fails "graphs.size() == 1" for a network without exactly one graph.
  // Operator failures propagate; kernels created before stay owned.
  void prepare() override;
  // Fails the network's "index < graphs_.size()" for another graph index.
  // Transfers and the replay block; outputs are readable on return.
  void execute(void* argument, int graph_index) override;
  // Dispatches by kind to the GPU operators; any other kind logs
  // "Unsupported node on GPU" and fails the check "false".
  void prepare_node(Node* node) override;
  BackendType type() override;

  // The device's API name ("OpenCL").
  std::string api_name() const;
  // Device buffers and copies of the shapes of the graph inputs (outputs),
  // in handle-list order; meaningful after prepare.
  std::vector<thorium::DeviceBuffer*> input_buffers();
  std::vector<thorium::DeviceBuffer*> output_buffers();
  std::vector<std::vector<int32_t>> input_shapes();
  std::vector<std::vector<int32_t>> output_shapes();

  // --- For the operators ---
  thorium::Device* device() const { return device_; }
  thorium::Program* ml_program() const { return ml_program_.get(); }
  thorium::Program* gemm_program() const { return gemm_program_.get(); }
  // The device tensor of a graph handle; null for a handle without one.
  GPUTensor* tensor(int handle);
  // Makes the device tensor of `tensor`, a graph tensor an operator added
  // while preparing (its scratch), and enters it under `handle`.
  GPUTensor* create_tensor(int handle, Tensor* tensor);
  // Takes `kernel`, registers it with the optimizer (5 dispatches per timed
  // run) with generated candidates and `check` (empty: all), and appends it
  // to the recording order.
  void add_kernel(std::unique_ptr<thorium::Kernel> kernel, LocalSizeCheck check = {});
  // As above with exactly these candidates; an empty list leaves the
  // optimizer nothing to try.
  void add_kernel(std::unique_ptr<thorium::Kernel> kernel,
                  const std::vector<LocalSize>& candidates);
  // The shape buffer of a graph handle (rank int32 values, refreshed before
  // every run), created on first request; later requests for the same
  // handle share it.
  thorium::DeviceBuffer* shape_buffer(int handle, size_t rank);
  // The optimizer check of the axis-3 concatenation: every candidate is
  // accepted on an OpenCL device.
  bool check_local_size(thorium::Kernel* kernel, const LocalSize& size);

  // --- Inspection ---
  const std::vector<std::unique_ptr<thorium::Kernel>>& kernels() const { return kernels_; }
  const std::vector<int>& input_handles() const { return input_handles_; }
  const std::vector<int>& output_handles() const { return output_handles_; }
  const std::map<int, std::unique_ptr<thorium::DeviceBuffer>>& shape_buffers() const {
    return shape_buffers_;
  }

 private:
  thorium::Device* device_;
  uint32_t flags_;
  std::unique_ptr<thorium::Program> gemm_program_;
  std::unique_ptr<thorium::Program> ml_program_;
  std::map<int, std::unique_ptr<GPUTensor>> tensors_;
  std::vector<int> input_handles_;
  std::vector<int> output_handles_;
  std::map<int, std::unique_ptr<thorium::DeviceBuffer>> shape_buffers_;
  std::vector<std::unique_ptr<thorium::Kernel>> kernels_;
  std::unique_ptr<thorium::Queue> queue_;
  std::unique_ptr<thorium::Optimizer> optimizer_;
  bool prepared_ = false;
};

}  // namespace ml::gpu
