// Tensors: dense, row-major n-dimensional arrays of one element type with an
// optional quantisation record and a name. Image-like tensors are NHWC;
// dimension 0 is the batch dimension wherever the engine slices by item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ml {

// Alignment of every tensor buffer, owned or planned.
inline constexpr size_t kTensorAlignment = 64;

// Element types. The element size is 4 below kTensorI8 and 1 from it on.
enum TensorType : int32_t {
  kTensorF32 = 0,  // 32-bit float
  kTensorI32 = 1,  // 32-bit signed integer
  kTensorI8 = 2,   // 8-bit signed integer
  kTensorU8 = 3,   // 8-bit unsigned integer
  kTensorB = 4,    // boolean, one byte holding 0 or 1
};

// Who holds a tensor's data.
enum MemoryType : int32_t {
  kMemoryNone = 0,    // no buffer yet
  kMemoryOwned = 1,   // a buffer of the tensor's own
  kMemoryShared = 2,  // a block owned by the network (memory planner)
};

// A quantised value q stands for scale × (q − zero_point). One entry per list
// is per-tensor quantisation; more are per channel along
// quantized_dimension. Both lists are empty for unquantised tensors.
struct QuantizationParameters {
  std::vector<float> scale;
  std::vector<int64_t> zero_point;
  int32_t quantized_dimension = 0;
};

// One tensor of a network. Element and byte counts are 32-bit: every
// constructor refuses a negative dimension and a shape of 2^31 or more
// elements or bytes (ml::CheckException), so the counts never wrap. Owned
// buffers are 64-byte aligned and hold exactly bytes() bytes; a view or a
// shared tensor never frees its data. Not synchronised.
class Tensor {
 public:
  // No shape, 0 elements, an owned buffer of 0 bytes, aux flag set. Serves
  // only as the target of batch_view.
  Tensor();
  // A temporary of `shape` with its own buffer (content undefined), no
  // quantisation and no name.
  Tensor(const std::vector<int>& shape, bool aux_flag, TensorType type);
  // A model tensor: no memory yet, except that a tensor with an empty name
  // takes its own buffer at once.
  Tensor(const std::vector<int>& shape, const std::string& name, bool aux_flag,
         bool is_constant, TensorType type, const QuantizationParameters& quantization);
  // Copies shape, type, counts, quantisation, constant flag and name; an owned
  // (or viewed) source buffer is duplicated, shared or absent memory is taken
  // over as pointer and memory type. The copy is no view, has the aux flag
  // set and block −1.
  Tensor(const Tensor& other);
  // As the copy constructor, but keeps this tensor's aux flag and block. Safe
  // for self-assignment and for a source that views this tensor's buffer; a
  // target that was a view stops being one when it receives a buffer of its
  // own, so that buffer is freed with it.
  Tensor& operator=(const Tensor& other);
  // Frees an owned buffer unless this is a view.
  ~Tensor();

  const std::vector<int>& shape() const { return shape_; }
  TensorType type() const { return type_; }
  // Product of the dimensions; 0 for an empty shape.
  int32_t elements() const { return elements_; }
  // elements() × element_size().
  int32_t bytes() const { return bytes_; }
  const QuantizationParameters& quantization() const { return quantization_; }
  const std::string& name() const { return name_; }
  int element_size() const { return element_size(type_); }
  // 4 for kTensorF32 and kTensorI32, 1 for every other type.
  static int element_size(TensorType type) { return type < kTensorI8 ? 4 : 1; }
  // The first element as T*; null while there is no buffer.
  template <typename T = void>
  T* data() const {
    return static_cast<T*>(data_);
  }
  MemoryType memory_type() const { return memory_type_; }
  // False only while the memory type is kMemoryNone.
  bool is_memory_initialized() const { return memory_type_ != kMemoryNone; }
  // Planner block number; −1 outside planning.
  int32_t block() const { return block_; }
  bool aux_flag() const { return aux_flag_; }
  bool is_constant() const { return is_constant_; }
  bool is_view() const { return is_view_; }

  // Gives the tensor a buffer of its own (content undefined) unless its
  // memory type is kMemoryOwned already; a shared pointer is replaced.
  void allocate();
  // Frees an owned, non-view buffer; then no memory and a null pointer.
  void free();
  // Points a tensor that does not own its buffer at `pointer` inside planner
  // block `block` (kMemoryShared) and returns true; an owned tensor is left
  // unchanged and gives false.
  bool set_shared_memory(int32_t block, void* pointer);

  // Byte offset of batch item i: i × (product of dimensions 1 on) × element
  // size. Does not check i.
  int64_t batch_offset(int64_t i) const;
  // Makes `target` a view of batch item i (0 ≤ i < shape[0], checked; a
  // tensor without dimensions fails): shape with dimension 0 set to 1, this
  // type, quantisation and aux flag, data at batch_offset(i). A tensor
  // without memory takes an owned buffer first. A buffer the target owned
  // (the default constructor's) is freed; the target's memory type is left
  // as it was. The view is valid while this tensor's buffer is.
  void batch_view(Tensor* target, int i);
  // Exchanges the data pointers of two tensors of equal element count, type,
  // memory type and view flag (checked in that order); nothing else changes,
  // and a failed check changes nothing.
  void swap_data(Tensor* other);

 private:
  void release_buffer();

  std::vector<int> shape_;
  TensorType type_ = kTensorF32;
  int32_t elements_ = 0;
  int32_t bytes_ = 0;
  QuantizationParameters quantization_;
  void* data_ = nullptr;
  MemoryType memory_type_ = kMemoryNone;
  int32_t block_ = -1;
  bool aux_flag_ = true;
  bool is_view_ = false;
  bool is_constant_ = false;
  std::string name_;
};

// Text dump: the rank, then "index size" per dimension, the element count,
// then "index value" per element, one per line, each line flushed. Floats in
// the stream's default format, kTensorI8 as integers; any other type, and a
// tensor with elements but no data, fail a check before anything is written.
std::ostream& operator<<(std::ostream& out, const Tensor& tensor);

// Copies source->bytes() bytes from the source's data to the destination's.
// Fails a check when the destination holds fewer bytes or either tensor
// with a payload has no data.
void copy_tensor_data(const Tensor* source, Tensor* destination);

}  // namespace ml
