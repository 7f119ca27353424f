/*
 * Pairs a graph tensor's host memory with a device buffer and copies between the two. Construction
 * allocates the host side if needed, fixes the shape and byte count, and uploads once; later
 * transfers are bounded by that byte count.
 */
#include "veltrix/ml/backend/gpu/gpu_tensor.h"

#include <algorithm>
#include <cstddef>

#include "thorium/device.h"
#include "thorium/device_buffer.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/tensor.h"

namespace ml::gpu {

namespace {

// OpenCL has no buffers of 0 bytes; one word stands in for an empty tensor.
constexpr size_t kMinimumBufferBytes = 4;

}  // namespace

GPUTensor::GPUTensor(thorium::Device* device, Tensor* tensor) : device_(device) {
  if (tensor != nullptr && !tensor->is_memory_initialized()) tensor->allocate();
  ML_CHECK(tensor && tensor->is_memory_initialized());
  shape_ = tensor->shape();
  flag_ = tensor->aux_flag() ? 1 : 0;
  bytes_ = tensor->bytes();
  buffer_.reset(device_->create_buffer(
      std::max(static_cast<size_t>(bytes_), kMinimumBufferBytes), 0));
  // The upload needs both the byte count and the buffer, so it must follow their setup.
  write(tensor);
  elements_ = tensor->elements();
}

GPUTensor::~GPUTensor() = default;

void GPUTensor::write(Tensor* tensor) {
  ML_CHECK(tensor && tensor->is_memory_initialized());
  // The smaller size wins: a host tensor grown from 400 to 800 bytes still copies 400, which keeps
  // the transfer inside the buffer.
  const size_t bytes = std::min(tensor->bytes(), bytes_);
  if (bytes > 0) buffer_->write(tensor->data(), bytes);
}

void GPUTensor::read(Tensor* tensor) {
  ML_CHECK(tensor && tensor->is_memory_initialized());
  const size_t bytes = std::min(tensor->bytes(), bytes_);
  if (bytes > 0) buffer_->read(tensor->data(), bytes);
}

}  // namespace ml::gpu
