// Host-mirrored arrays: a typed host copy that the workload fills and reads,
// paired with device memory that kernels use, behind one interface so the
// buffer manager can move a workload's buffers as one list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <locale>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "thorium/common.h"
#include "thorium/device.h"
#include "thorium/device_buffer.h"
#include "thorium/queue.h"

namespace thorium {

// Which way a buffer's data flows between host and device.
enum BufferAccess : int32_t {
  kInput = 0,        // the host fills it; uploaded
  kOutput = 1,       // kernels fill it; downloaded; host copy from creation
  kInputOutput = 2,  // uploaded and downloaded
  kDevice = 3,       // device-only scratch memory; never transferred
};

// A host-mirrored buffer or image. The device memory must exist (after
// allocate_device) before write, read, upload, download or save, and the
// buffer must be deleted before its device.
class AbstractBuffer {
 public:
  AbstractBuffer(BufferAccess access, uint32_t flags) : access_(access), flags_(flags) {}
  virtual ~AbstractBuffer() = default;

  AbstractBuffer(const AbstractBuffer&) = delete;
  AbstractBuffer& operator=(const AbstractBuffer&) = delete;

  // Elements of the device memory (bytes for images); before allocation,
  // the host copy's. A host copy that no longer matches the device memory
  // fails a check (not for kDevice).
  virtual size_t size() const = 0;
  virtual size_t size_in_bytes() const = 0;
  // Creates the device memory from `device` (MemoryFlags `flags`), replacing
  // any earlier; a failed creation keeps the earlier memory.
  virtual void allocate_device(Device* device) = 0;
  // Blocking copy host -> device; the host copy must match the device
  // memory (a check). Returns the bytes moved.
  virtual size_t write() = 0;
  // Blocking copy device -> host, reshaping the host copy first when needed.
  virtual size_t read() = 0;
  // Records a write of the host copy on `queue`; the host copy must match
  // (a check) and stay in place until the queue has run.
  virtual void upload(Queue* queue) = 0;
  // Records a read into the host copy, reshaped first when needed.
  virtual void download(Queue* queue) = 0;
  // Reads the device memory and writes it to `path`: text for arrays, PNG
  // for images. False when the file cannot be written (arrays: opened).
  virtual bool save(const std::string& path) = 0;
  // Gives the host copy the device memory's shape (new array elements
  // default-constructed, surplus dropped).
  virtual void allocate_host() = 0;

  BufferAccess access() const { return access_; }
  uint32_t flags() const { return flags_; }

 protected:
  BufferAccess access_;
  uint32_t flags_;
};

// One element's line in a saved buffer. Arithmetic types are provided; the
// workloads' element structs specialise it, most simply with write_fields.
template <typename T, typename Enable = void>
struct ElementText;

template <typename T>
struct ElementText<T, std::enable_if_t<std::is_arithmetic_v<T>>> {
  // Floats as a double in the stream's default format (six significant
  // digits); 8-bit values as numbers, not characters.
  static void write(std::ostream& out, const T& value) {
    if constexpr (std::is_floating_point_v<T>)
      out << static_cast<double>(value);
    else if constexpr (std::is_signed_v<T>)
      out << static_cast<long long>(value);
    else
      out << static_cast<unsigned long long>(value);
  }
};

// One field of an element struct as saved: its kind and byte offset.
struct TextField {
  enum Kind { kFloat, kInt, kUnsigned, kChar };  // 32-bit, or one raw byte
  Kind kind;
  size_t offset;
};

// Writes the fields of the element at `element`, comma-separated; with
// `comma_after_each`, every field (the last too) is followed by a comma.
void write_fields(std::ostream& out, const void* element, const TextField* fields, size_t count,
                  bool comma_after_each = false);

// An array of T mirrored in device memory.
template <typename T>
class Buffer : public AbstractBuffer {
 public:
  // kOutput and kDevice fix `size` elements now (size > 0, a check); kOutput
  // gets a host copy of `size` default elements. kInput and kInputOutput
  // ignore `size`: the host copy's length at allocation decides.
  Buffer(BufferAccess access, uint32_t flags, size_t size) : AbstractBuffer(access, flags) {
    if (access == kOutput || access == kDevice) {
      THORIUM_CHECK(size > 0);
      size_ = size;
      if (access == kOutput) host_buffer_.resize(size);
    }
  }

  size_t size() const override {
    if (size_ == 0) return host_buffer_.size();
    if (access_ != kDevice) THORIUM_CHECK(do_host_and_device_match());
    return size_;
  }
  size_t size_in_bytes() const override { return size() * sizeof(T); }

  // Element counts of 2^31 and more are refused by the check.
  void allocate_device(Device* device) override {
    const int64_t elements = static_cast<int64_t>(size());
    const int32_t device_size = elements > INT32_MAX ? 0 : static_cast<int32_t>(elements);
    THORIUM_CHECK(device_size > 0);
    std::unique_ptr<DeviceBuffer> created(
        device->create_buffer(static_cast<size_t>(device_size) * sizeof(T), flags_));
    device_buffer_ = std::move(created);
    size_ = static_cast<size_t>(device_size);
  }

  size_t write() override {
    THORIUM_CHECK(do_host_and_device_match());
    device_buffer_->write(host_buffer_.data(), size_in_bytes());
    return size_in_bytes();
  }

  size_t read() override {
    allocate_host();
    device_buffer_->read(host_buffer_.data(), size_in_bytes());
    return size_in_bytes();
  }

  void upload(Queue* queue) override {
    THORIUM_CHECK(do_host_and_device_match());
    queue->write_buffer(device_buffer_.get(), host_buffer_.data(), size_in_bytes());
  }

  void download(Queue* queue) override {
    allocate_host();
    queue->read_buffer(device_buffer_.get(), host_buffer_.data(), size_in_bytes());
  }

  // One line per element (ElementText), after reading the device memory; a
  // file that cannot be opened gives false and reads nothing. Write errors
  // after the open are not reported.
  bool save(const std::string& path) override {
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (!file.is_open()) return false;
    file.imbue(std::locale::classic());
    read();
    for (const T& element : host_buffer_) {
      ElementText<T>::write(file, element);
      file << '\n';
      file.flush();
    }
    return true;
  }

  void allocate_host() override { host_buffer_.resize(size_); }

  // Sets the host copy to `size` copies of `value`; before allocation any
  // length, afterwards only the device memory's (a check).
  void resize_host(size_t size, T value) {
    THORIUM_CHECK((size_ == 0) || (size_ == size));
    host_buffer_.assign(size, value);
  }

  // Sets the host copy to the `size` elements at `data`; the same length
  // rule as resize_host.
  void assign_host(size_t size, const T* data) {
    THORIUM_CHECK((size_ == 0) || (size_ == size));
    host_buffer_.assign(data, data + size);
  }

  // The host copy; its length must stay that of the device memory once
  // allocated, and it must not move while a recorded transfer is pending.
  std::vector<T>& host() { return host_buffer_; }
  const std::vector<T>& host() const { return host_buffer_; }
  // The device memory for kernel arguments; null before allocation.
  DeviceBuffer* device_buffer() const { return device_buffer_.get(); }

 private:
  bool do_host_and_device_match() const { return host_buffer_.size() == size_; }

  size_t size_ = 0;  // 0 until the device memory fixes it (kInput kinds)
  std::vector<T> host_buffer_;
  std::unique_ptr<DeviceBuffer> device_buffer_;
};

}  // namespace thorium
