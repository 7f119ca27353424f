// The device copy of one graph tensor: a plain device buffer holding the
// tensor's bytes in its own row-major layout, with the shape it had when
// the copy was made.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace thorium {
class Device;
class DeviceBuffer;
}  // namespace thorium

namespace ml {
class Tensor;
}

namespace ml::gpu {

class GPUTensor {
 public:
  // Gives `tensor` a host buffer when it has none, creates a read-write
  // device buffer of tensor->bytes() and uploads the tensor's bytes. A
  // tensor without bytes (an empty shape, or a zero extent) still gets a
  // small buffer, since OpenCL refuses buffers of 0 bytes; nothing is then
  // ever transferred. A null tensor fails the check
  // "tensor && tensor->is_memory_initialized()".
  GPUTensor(thorium::Device* device, Tensor* tensor);
  ~GPUTensor();
  GPUTensor(const GPUTensor&) = delete;
  GPUTensor& operator=(const GPUTensor&) = delete;

  // Blocking upload of tensor->bytes() from the tensor's data (at most the
  // buffer's size). A null tensor or one without memory fails the check
  // "tensor && tensor->is_memory_initialized()".
  void write(Tensor* tensor);
  // Blocking download into the tensor's data; the same check.
  void read(Tensor* tensor);

  thorium::DeviceBuffer* buffer() const { return buffer_.get(); }
  const std::vector<int32_t>& shape() const { return shape_; }
  // Product of shape(); 0 for an empty shape.
  int32_t elements() const { return elements_; }
  // Bytes of the graph tensor at creation.
  int32_t bytes() const { return bytes_; }

 private:
  thorium::Device* device_;
  std::unique_ptr<thorium::DeviceBuffer> buffer_;
  uint8_t flag_;
  std::vector<int32_t> shape_;
  int32_t elements_ = 0;
  int32_t bytes_ = 0;
};

}  // namespace ml::gpu
