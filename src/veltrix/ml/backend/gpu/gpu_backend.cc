/*
 * Turns a network's single graph into a recorded queue of device kernels and replays it for each
 * inference. Preparation builds the device tensors, collects the input and output handles, lets
 * each node's operator append kernels through add_kernel, tunes them and records them in list
 * order. Execution depends on the handle lists, tensors, shape buffers and queue left by that
 * pass, so prepare has to succeed first.
 */
#include "veltrix/ml/backend/gpu/gpu_backend.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/logging.h"
#include "thorium/device.h"
#include "thorium/device_buffer.h"
#include "thorium/kernel.h"
#include "thorium/optimizer.h"
#include "thorium/queue.h"
#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/gpu_tensor.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/graph.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/node/node.h"

namespace ml::gpu {

namespace {

// Dispatches of a kernel within one timed run of the optimizer.
constexpr size_t kOptimizerIterations = 5;

}  // namespace

GPUBackend::GPUBackend(thorium::Device* device, std::shared_ptr<Network> network,
                       uint32_t flags)
    : Backend(std::move(network)), device_(device), flags_(flags) {
  gemm_program_.reset(device_->create_program("gemm"));
  ml_program_.reset(device_->create_program("ml"));
  optimizer_ = std::make_unique<thorium::Optimizer>(device_);
  queue_.reset(device_->create_queue());
}

GPUBackend::~GPUBackend() {
  // The optimizer and the queue name kernels and buffers: they go first.
  optimizer_.reset();
  queue_.reset();
  // Kernels go before the buffers they may be bound to. The two programs are released after this
  // body, when the members are destroyed, and so outlive the kernels created from them.
  kernels_.clear();
  shape_buffers_.clear();
  tensors_.clear();
}

void GPUBackend::prepare() {
  // The handle lists and the kernel list would be appended a second time.
  ML_CHECK(!prepared_);
  // Set before the work starts, so a preparation that failed halfway cannot be repeated on partly
  // filled lists.
  prepared_ = true;
  const std::vector<Graph*> graphs = network()->graphs();
  ML_CHECK(graphs.size() == 1);
  Graph* graph = graphs[0];

  // All device tensors must exist before the first operator runs, since operators look theirs up
  // by handle. Constructing one also uploads the host contents, which is how constants reach the
  // device.
  for (size_t handle = 0; handle < graph->tensor_count(); ++handle) {
    const int h = static_cast<int>(handle);
    tensors_[h] = std::make_unique<GPUTensor>(device_, graph->tensor(h));
  }

  const auto& nodes = graph->nodes();
  if (!nodes.empty())
    input_handles_.insert(input_handles_.end(), nodes[0]->inputs().begin(),
                          nodes[0]->inputs().end());

  graph->build_dependencies();
  const auto& successors = graph->successors();
  // A node with no successor entry, or an empty one, contributes all its outputs. In a chain of
  // nodes 0, 1, 2 only node 2 does.
  for (size_t index = 0; index < nodes.size(); ++index) {
    const auto consumers = successors.find(static_cast<int>(index));
    if (consumers != successors.end() && !consumers->second.empty()) continue;
    const std::vector<int>& outputs = nodes[index]->outputs();
    output_handles_.insert(output_handles_.end(), outputs.begin(), outputs.end());
  }

  // Operators append to one kernel list that is recorded as it stands, so they must be prepared in
  // execution order; otherwise a consumer's kernel could run ahead of its producer's.
  graph->ensure_execution_order();
  for (int index : graph->execution_order()) prepare_node(nodes[index].get());

  // Tuning waits until every operator has registered its kernels, and comes before any dispatch is
  // recorded.
  optimizer_->run(false);

  queue_->begin();
  for (const auto& kernel : kernels_) queue_->dispatch(kernel.get());
  queue_->end();
}

void GPUBackend::execute(void* argument, int graph_index) {
  Graph* graph = network()->graph(graph_index);
  if ((flags_ & kSkipInputUpload) == 0)
    for (int handle : input_handles_) tensors_[handle]->write(graph->tensor(handle));
  // Shapes are refreshed even when the input upload is skipped. The shape is taken from the host
  // tensor on each run, and its rank must not exceed the one the buffer was created for. Rank 0
  // has nothing to write.
  for (const auto& [handle, buffer] : shape_buffers_) {
    const std::vector<int>& shape = graph->tensor(handle)->shape();
    if (!shape.empty()) buffer->write(shape.data(), shape.size() * sizeof(int));
  }
  // The argument serves only as a flag here: the queue learns whether it is null, and what it
  // points to is not read.
  queue_->execute(argument != nullptr);
  if ((flags_ & kSkipOutputDownload) == 0)
    for (int handle : output_handles_) tensors_[handle]->read(graph->tensor(handle));
}

void GPUBackend::prepare_node(Node* node) {
  switch (node->kind()) {
    case kNodeActivation:
      activation_prepare(this, node);
      return;
    case kNodeAdd:
      add_prepare(this, node);
      return;
    case kNodeMul:
      mul_prepare(this, node);
      return;
    case kNodeSub:
      sub_prepare(this, node);
      return;
    case kNodeBatchNormalization:
      batch_normalization_prepare(this, node);
      return;
    case kNodeConcatenate:
      concatenation_prepare(this, node);
      return;
    case kNodeDepthToSpace:
      depth_to_space_prepare(this, node);
      return;
    case kNodeFlatten:
      flatten_prepare(this, node);
      return;
    case kNodeLogistic:
      logistic_prepare(this, node);
      return;
    case kNodePack:
      pack_prepare(this, node);
      return;
    case kNodePad:
      pad_prepare(this, node);
      return;
    case kNodeRelu:
      relu_prepare(this, node);
      return;
    case kNodeRelu6:
      relu6_prepare(this, node);
      return;
    case kNodeReshape:
      reshape_prepare(this, node);
      return;
    case kNodeShape:
      shape_prepare(this, node);
      return;
    case kNodeStridedSlice:
      strided_slice_prepare(this, node);
      return;
    case kNodeZeroPadding:
      zero_padding_prepare(this, node);
      return;
    case kNodeConvolution2D:
      convolution_2d_prepare(this, node);
      return;
    case kNodeDense:
      dense_prepare(this, node);
      return;
    case kNodeDepthwiseConvolution2D:
      depthwise_convolution_2d_prepare(this, node);
      return;
    // Both kinds share an operator, which checks the axes itself when the node is a mean.
    case kNodeGlobalAveragePooling2D:
    case kNodeMean:
      global_average_pooling_2d_prepare(this, node);
      return;
    case kNodeMaximumPooling2D:
      maximum_pooling_2d_prepare(this, node);
      return;
    case kNodeResizeBilinear:
      resize_bilinear_prepare(this, node);
      return;
    case kNodeResizeNearestNeighbor:
      nearest_neighbor_prepare(this, node);
      return;
    // The failed check throws, so an unsupported node ends preparation before anything is tuned or
    // recorded.
    default:
      LOG(ERROR) << "Unsupported node on GPU";
      ML_CHECK(false);
  }
}

BackendType GPUBackend::type() { return kBackendGPU; }

std::string GPUBackend::api_name() const { return device_->api_name(); }

// The pointers stay owned by the device tensors and must not be used after the back end is
// destroyed.
std::vector<thorium::DeviceBuffer*> GPUBackend::input_buffers() {
  std::vector<thorium::DeviceBuffer*> buffers;
  for (int handle : input_handles_) buffers.push_back(tensors_[handle]->buffer());
  return buffers;
}

std::vector<thorium::DeviceBuffer*> GPUBackend::output_buffers() {
  std::vector<thorium::DeviceBuffer*> buffers;
  for (int handle : output_handles_) buffers.push_back(tensors_[handle]->buffer());
  return buffers;
}

// These shapes come from the device tensors, which copied them at construction; a later reshape of
// the host tensor does not show here.
std::vector<std::vector<int32_t>> GPUBackend::input_shapes() {
  std::vector<std::vector<int32_t>> shapes;
  for (int handle : input_handles_) shapes.push_back(tensors_[handle]->shape());
  return shapes;
}

std::vector<std::vector<int32_t>> GPUBackend::output_shapes() {
  std::vector<std::vector<int32_t>> shapes;
  for (int handle : output_handles_) shapes.push_back(tensors_[handle]->shape());
  return shapes;
}

// Uses find because indexing the map would insert an empty entry for an unknown handle.
GPUTensor* GPUBackend::tensor(int handle) {
  const auto found = tensors_.find(handle);
  return found == tensors_.end() ? nullptr : found->second.get();
}

// A tensor already entered under this handle is destroyed, so pointers obtained from it earlier
// become invalid.
GPUTensor* GPUBackend::create_tensor(int handle, Tensor* tensor) {
  std::unique_ptr<GPUTensor>& entry = tensors_[handle];
  entry = std::make_unique<GPUTensor>(device_, tensor);
  return entry.get();
}

void GPUBackend::add_kernel(std::unique_ptr<thorium::Kernel> kernel, LocalSizeCheck check) {
  // Registration must come before the move, which empties the pointer. The kernel's address does
  // not change when ownership passes to the list, so the optimizer's raw pointer stays valid.
  optimizer_->add_kernel(kernel.get(), std::move(check), {}, kOptimizerIterations);
  kernels_.push_back(std::move(kernel));
}

void GPUBackend::add_kernel(std::unique_ptr<thorium::Kernel> kernel,
                            const std::vector<LocalSize>& candidates) {
  optimizer_->add_kernel(kernel.get(), candidates, {}, {}, kOptimizerIterations);
  kernels_.push_back(std::move(kernel));
}

// The rank matters only on the first request: rank 4 creates 16 bytes, and later callers get that
// buffer whatever rank they pass.
thorium::DeviceBuffer* GPUBackend::shape_buffer(int handle, size_t rank) {
  std::unique_ptr<thorium::DeviceBuffer>& buffer = shape_buffers_[handle];
  // A rank-0 tensor still needs a buffer: OpenCL has none of 0 bytes.
  if (!buffer)
    buffer.reset(device_->create_buffer(std::max<size_t>(rank, 1) * sizeof(int32_t), 0));
  return buffer.get();
}

// Both arguments are ignored; the device type alone decides, so on any other API every candidate
// is rejected.
bool GPUBackend::check_local_size(thorium::Kernel*, const LocalSize&) {
  return device_->get_type() == thorium::OpenCL;
}

}  // namespace ml::gpu
