#include "veltrix/ml/tensor.h"

#include <cstring>
#include <utility>

#include "base/memory.h"
#include "veltrix/ml/check_exception.h"

namespace ml {

namespace {

// Counts are stored in 32 bits; anything from here on would wrap.
constexpr int64_t kMaxCount = int64_t{1} << 31;

// Element and byte counts of a shape. A crafted shape must not wrap to a
// small buffer that operators then overrun, so negative dimensions and
// counts of 2^31 or more are refused.
void count(const std::vector<int>& shape, TensorType type, int32_t* elements_out,
           int32_t* bytes_out) {
  int64_t elements = shape.empty() ? 0 : 1;
  for (int dim : shape) {
    ML_CHECK(dim >= 0);
    elements *= dim;  // both factors are below 2^31: no 64-bit overflow
    ML_CHECK(elements < kMaxCount);
  }
  const int64_t bytes = elements * Tensor::element_size(type);
  ML_CHECK(bytes < kMaxCount);
  *elements_out = static_cast<int32_t>(elements);
  *bytes_out = static_cast<int32_t>(bytes);
}

void* new_buffer(int32_t bytes) {
  return base::detail::aligned_alloc(static_cast<size_t>(bytes), kTensorAlignment);
}

}  // namespace

Tensor::Tensor() : data_(new_buffer(0)), memory_type_(kMemoryOwned) {}

Tensor::Tensor(const std::vector<int>& shape, bool aux_flag, TensorType type)
    : shape_(shape), type_(type), aux_flag_(aux_flag) {
  count(shape_, type_, &elements_, &bytes_);
  data_ = new_buffer(bytes_);
  memory_type_ = kMemoryOwned;
}

Tensor::Tensor(const std::vector<int>& shape, const std::string& name, bool aux_flag,
               bool is_constant, TensorType type, const QuantizationParameters& quantization)
    : shape_(shape),
      type_(type),
      quantization_(quantization),
      aux_flag_(aux_flag),
      is_constant_(is_constant),
      name_(name) {
  count(shape_, type_, &elements_, &bytes_);
  if (name_.empty()) allocate();
}

Tensor::Tensor(const Tensor& other)
    : shape_(other.shape_),
      type_(other.type_),
      elements_(other.elements_),
      bytes_(other.bytes_),
      quantization_(other.quantization_),
      data_(other.data_),
      memory_type_(other.memory_type_),
      is_constant_(other.is_constant_),
      name_(other.name_) {
  if (memory_type_ == kMemoryOwned) {
    data_ = new_buffer(bytes_);
    if (bytes_ > 0) std::memcpy(data_, other.data_, static_cast<size_t>(bytes_));
  }
}

Tensor& Tensor::operator=(const Tensor& other) {
  if (this == &other) return *this;
  // Duplicate before releasing: the source may view this tensor's buffer,
  // and a failed allocation must leave the target as it was.
  void* data = other.data_;
  if (other.memory_type_ == kMemoryOwned) {
    data = new_buffer(other.bytes_);
    if (other.bytes_ > 0) std::memcpy(data, other.data_, static_cast<size_t>(other.bytes_));
  }
  release_buffer();
  shape_ = other.shape_;
  type_ = other.type_;
  elements_ = other.elements_;
  bytes_ = other.bytes_;
  quantization_ = other.quantization_;
  data_ = data;
  memory_type_ = other.memory_type_;
  is_constant_ = other.is_constant_;
  name_ = other.name_;
  // A view target would otherwise never free the buffer it now owns.
  if (memory_type_ == kMemoryOwned) is_view_ = false;
  return *this;
}

Tensor::~Tensor() { release_buffer(); }

void Tensor::release_buffer() {
  if (memory_type_ == kMemoryOwned && !is_view_) base::aligned_free(data_);
}

void Tensor::allocate() {
  if (memory_type_ == kMemoryOwned) return;
  data_ = new_buffer(bytes_);
  memory_type_ = kMemoryOwned;
}

void Tensor::free() {
  release_buffer();
  memory_type_ = kMemoryNone;
  data_ = nullptr;
}

bool Tensor::set_shared_memory(int32_t block, void* pointer) {
  if (memory_type_ == kMemoryOwned) return false;
  data_ = pointer;
  memory_type_ = kMemoryShared;
  block_ = block;
  return true;
}

int64_t Tensor::batch_offset(int64_t i) const {
  int64_t item = 1;
  for (size_t d = 1; d < shape_.size(); ++d) item *= shape_[d];
  return i * item * element_size();
}

void Tensor::batch_view(Tensor* target, int i) {
  ML_CHECK(target != this);
  ML_CHECK(!shape_.empty());
  ML_CHECK(i >= 0 && i < shape_[0]);
  if (memory_type_ == kMemoryNone) allocate();
  // The default constructor's block would leak once the pointer is replaced.
  target->release_buffer();
  target->shape_ = shape_;
  target->shape_[0] = 1;
  target->type_ = type_;
  count(target->shape_, type_, &target->elements_, &target->bytes_);
  target->quantization_ = quantization_;
  target->aux_flag_ = aux_flag_;
  target->data_ = static_cast<char*>(data_) + batch_offset(i);
  target->is_view_ = true;
}

void Tensor::swap_data(Tensor* other) {
  ML_CHECK(elements_ == other->elements_);
  ML_CHECK(type_ == other->type_);
  ML_CHECK(memory_type_ == other->memory_type_);
  // A view's pointer handed to an owner would be freed although it is no
  // allocation, and the owner's buffer would leak.
  ML_CHECK(is_view_ == other->is_view_);
  std::swap(data_, other->data_);
}

std::ostream& operator<<(std::ostream& out, const Tensor& tensor) {
  const TensorType type = tensor.type();
  if (type != kTensorF32 && type != kTensorI8) ML_CHECK(false);
  ML_CHECK(tensor.elements() == 0 || tensor.data() != nullptr);
  const std::vector<int>& shape = tensor.shape();
  out << shape.size() << std::endl;
  for (size_t d = 0; d < shape.size(); ++d) out << d << ' ' << shape[d] << std::endl;
  out << tensor.elements() << std::endl;
  for (int32_t i = 0; i < tensor.elements(); ++i) {
    out << i << ' ';
    if (type == kTensorF32)
      out << tensor.data<float>()[i];
    else
      out << static_cast<int>(tensor.data<int8_t>()[i]);
    out << std::endl;
  }
  return out;
}

void copy_tensor_data(const Tensor* source, Tensor* destination) {
  const int32_t bytes = source->bytes();
  ML_CHECK(destination->bytes() >= bytes);
  if (bytes == 0) return;
  ML_CHECK(source->data() != nullptr && destination->data() != nullptr);
  std::memcpy(destination->data(), source->data(), static_cast<size_t>(bytes));
}

}  // namespace ml
