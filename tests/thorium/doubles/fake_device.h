// Test doubles of the device abstraction, in memory: buffers and images are
// byte vectors, queues replay their recording in order, kernels record what
// is done with them, and a device counts what it creates. Tests of the
// managers and the optimizer run on these without OpenCL.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "thorium/device.h"
#include "thorium/device_buffer.h"
#include "thorium/kernel.h"
#include "thorium/queue.h"

namespace thorium::fakes {

// Everything the doubles of one device report, in order where it matters.
struct Journal {
  // Commands are entered when they are recorded, not when they are replayed, so running a recorded
  // queue adds just "execute".
  std::vector<std::string> events;  // "begin <label>", "dispatch <kernel>", "end", "execute", ...
  std::map<std::string, int> programs_created;
  // Raised by the FakeKernel constructor and lowered by its destructor, so a test can tell whether
  // a rejected kernel was deleted.
  int live_kernels = 0;
  void add(const std::string& event) { events.push_back(event); }
};

// Storage starts zeroed at the requested size. Transfers start at offset 0, and one that is too
// long throws before a byte is copied.
class FakeBuffer : public DeviceBuffer {
 public:
  // In the initialiser the parameter hides the member, so the vector is sized by the argument.
  FakeBuffer(size_t bytes, uint32_t flags) : bytes(bytes, 0), flags(flags) {}
  void write(const void* source, size_t count) override {
    if (count > bytes.size()) throw std::runtime_error("fake buffer overflow");
    std::memcpy(bytes.data(), source, count);
  }
  void read(void* destination, size_t count) override {
    if (count > bytes.size()) throw std::runtime_error("fake buffer overflow");
    std::memcpy(destination, bytes.data(), count);
  }
  std::vector<unsigned char> bytes;
  uint32_t flags;
};

// An image whose pixels live in `host` when given (as over host memory),
// else in its own bytes; rows `stride` bytes apart either way.
class FakeImage : public DeviceImageBuffer {
 public:
  // With a host pointer `own` stays empty and the caller's memory must outlive the image. Without
  // one, `own` gets height * stride zeroed bytes: 3 rows of stride 256 take 768.
  FakeImage(void* host, int32_t format, size_t width, size_t height, size_t stride,
            uint32_t flags, bool buffer_backed)
      : host(host), format(format), width(width), height(height), stride(stride), flags(flags),
        buffer_backed(buffer_backed), own(host ? 0 : height * stride) {}
  unsigned char* pixels() { return host ? static_cast<unsigned char*>(host) : own.data(); }
  void write(const void* source, size_t w, size_t h) override {
    check(w, h);
    // The pixels are already in place, and memcpy must not be given overlapping ranges.
    if (source == pixels()) return;
    // Copies row by row so that the padding behind each row stays untouched: 3 RGBA pixels at
    // stride 16 move 12 bytes and skip 4. The caller's rows must lie at the image's own stride.
    for (size_t y = 0; y < h; ++y)
      std::memcpy(pixels() + y * stride, static_cast<const char*>(source) + y * stride,
                  w * channels());
  }
  void read(void* destination, size_t w, size_t h) override {
    check(w, h);
    if (destination == pixels()) return;
    for (size_t y = 0; y < h; ++y)
      std::memcpy(static_cast<char*>(destination) + y * stride, pixels() + y * stride,
                  w * channels());
  }
  // The conditional binds last: formats 2 and 4 have one byte per pixel, every other value four.
  size_t channels() const { return format == 2 || format == 4 ? 1 : 4; }
  // A region equal to the image passes. Sizes are in pixels, and the stride must hold at least
  // width * channels() bytes.
  void check(size_t w, size_t h) const {
    if (w > width || h > height) throw std::runtime_error("fake image region");
  }
  void* host;
  int32_t format;
  size_t width, height, stride;
  uint32_t flags;
  bool buffer_backed;
  std::vector<unsigned char> own;
};

class FakeKernel : public Kernel {
 public:
  // The journal must outlive the kernel, because the destructor still writes to it.
  FakeKernel(const std::string& name, Journal* journal) : name_(name), journal_(journal) {
    ++journal_->live_kernels;
  }
  ~FakeKernel() override { --journal_->live_kernels; }

  void prepare() override {}
  void set_local_size(const Size3& size) override {
    if (size[0] < 1 || size[1] < 1 || size[2] < 1) throw std::runtime_error("local size 0");
    local_ = size;
    // Keeps the history beside the current size, so a test can see each size that was tried and in
    // what order.
    local_sizes_set.push_back(size);
  }
  Size3 local_size() const override { return local_; }
  void set_global_size(const Size3& size) override { global_ = size; }
  Size3 global_size() const override { return global_; }
  // Copies the bytes, so the caller's value may go away after the call. Setting an index again
  // replaces its earlier value.
  void set_arg(const void* data, int32_t size, int32_t index) override {
    if (fail_set_arg) throw std::runtime_error("set_arg failed");
    args[index] = std::vector<unsigned char>(static_cast<const unsigned char*>(data),
                                             static_cast<const unsigned char*>(data) + size);
  }
  // Keeps the bare pointer without owning it. Values, buffers and images have separate maps, so a
  // test also sees which overload was chosen for an index.
  void set_arg(DeviceBuffer* buffer, int32_t index) override { buffers[index] = buffer; }
  void set_arg(DeviceImageBuffer* image, int32_t index) override { images[index] = image; }
  void set_label(const std::string& label) override { labels.push_back(label); }
  void set_shared_memory(uint32_t, int32_t) override {}
  // Runs nothing and returns null as the event; the journal entry is the whole effect.
  void* dispatch(bool async) override {
    journal_->add(std::string(async ? "async " : "blocking ") + "dispatch " + name_);
    return nullptr;
  }
  int32_t dimensions() const override { return dims; }
  size_t maximum_workgroup_size() const override { return max_workgroup; }
  size_t preferred_multiple() const override { return preferred; }
  std::string name() const override { return name_; }
  GPUAPI get_type() const override { return type; }

  // Public so that a test can change these answers before the code under test asks for them.
  int32_t dims = 1;
  size_t max_workgroup = 256;
  size_t preferred = 32;
  GPUAPI type = OpenCL;
  // Makes the overload for plain values throw; buffer and image arguments are still accepted.
  bool fail_set_arg = false;
  std::vector<Size3> local_sizes_set;
  std::vector<std::string> labels;
  std::map<int32_t, std::vector<unsigned char>> args;
  std::map<int32_t, DeviceBuffer*> buffers;
  std::map<int32_t, DeviceImageBuffer*> images;

 private:
  std::string name_;
  Journal* journal_;
  Size3 local_{1, 1, 1};
  Size3 global_{1, 1, 1};
};

// Records commands and replays them in order on execute; `on_execute` (when
// set) runs after the replay, e.g. to advance a fake clock.
class FakeQueue : public Queue {
 public:
  explicit FakeQueue(Journal* journal) : journal_(journal) {}
  void begin(const std::string& label) override {
    // A new recording replaces the old one. execute leaves the list alone, so one recording can be
    // replayed many times.
    commands_.clear();
    journal_->add("begin " + label);
  }
  void end() override { journal_->add("end"); }
  void dispatch(Kernel* kernel) override {
    journal_->add("dispatch " + kernel->name());
    // An empty command holds the kernel's place in the recording, since no kernel code is
    // simulated.
    commands_.push_back([] {});
    // Set while recording and not reset by begin, so it can name a kernel of an earlier recording.
    last_kernel = kernel;
  }
  void write_buffer(DeviceBuffer* buffer, const void* source, size_t bytes) override {
    journal_->add("write_buffer " + std::to_string(bytes));
    // Captures the pointers, not the data. The source is read at execute time, so it must still
    // exist then, and changes made after recording are picked up.
    commands_.push_back([=] { buffer->write(source, bytes); });
  }
  void read_buffer(DeviceBuffer* buffer, void* destination, size_t bytes) override {
    journal_->add("read_buffer " + std::to_string(bytes));
    // The destination is filled at execute time and must live until then.
    commands_.push_back([=] { buffer->read(destination, bytes); });
  }
  void write_image(DeviceImageBuffer* image, const void* source, size_t width,
                   size_t height) override {
    journal_->add("write_image " + std::to_string(width) + "x" + std::to_string(height));
    commands_.push_back([=] { image->write(source, width, height); });
  }
  void read_image(DeviceImageBuffer* image, void* destination, size_t width,
                  size_t height) override {
    journal_->add("read_image " + std::to_string(width) + "x" + std::to_string(height));
    commands_.push_back([=] { image->read(destination, width, height); });
  }
  // The flag makes no difference, as the replay has finished by the time this returns.
  void execute(bool) override {
    journal_->add("execute");
    for (auto& command : commands_) command();
    // Receives the kernel recorded last, or null when none has been dispatched on this queue.
    if (on_execute) on_execute(last_kernel);
  }

  std::function<void(Kernel*)> on_execute;
  Kernel* last_kernel = nullptr;

 private:
  Journal* journal_;
  std::vector<std::function<void()>> commands_;
};

class FakeProgram : public Program {
 public:
  FakeProgram(Journal* journal) : journal_(journal) {}
  Kernel* create_kernel(const std::string& name) override {
    auto* kernel = new FakeKernel(name, journal_);
    // The name "fails_set_arg" is the switch by which a test asks for a kernel that rejects its
    // value arguments.
    kernel->fail_set_arg = name == "fails_set_arg";
    return kernel;
  }

 private:
  Journal* journal_;
};

class FakeDevice : public Device {
 public:
  // Limits for code that derives local sizes: at most 256 items in a group, and 1024, 1024 and 64
  // along the three dimensions.
  FakeDevice() {
    info_.max_work_group_size = 256;
    info_.max_work_item_sizes = {1024, 1024, 64};
    info_.max_group_counts = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  }
  Program* create_program(const std::string& name) override {
    ++journal.programs_created[name];
    return new FakeProgram(&journal);
  }
  DeviceBuffer* create_buffer(size_t bytes, uint32_t flags) override {
    auto* buffer = new FakeBuffer(bytes, flags);
    // An observer, not an owner: the caller deletes the buffer, after which this pointer dangles.
    // The same holds for last_image and last_queue.
    last_buffer = buffer;
    return buffer;
  }
  // Drops the host pointer, so the buffer has its own zeroed storage and later changes to host
  // memory do not show in it. Images, in contrast, do use the host memory they are given.
  DeviceBuffer* create_buffer(void*, size_t bytes, uint32_t flags) override {
    return create_buffer(bytes, flags);
  }
  DeviceImageBuffer* create_image(int32_t format, size_t width, size_t height, size_t stride,
                                  uint32_t flags, bool buffer_backed) override {
    // A null host makes the image own its pixels.
    return create_image(nullptr, format, width, height, stride, flags, buffer_backed);
  }
  DeviceImageBuffer* create_image(void* host, int32_t format, size_t width, size_t height,
                                  size_t stride, uint32_t flags, bool buffer_backed) override {
    auto* image = new FakeImage(host, format, width, height, stride, flags, buffer_backed);
    last_image = image;
    return image;
  }
  Queue* create_queue() override {
    auto* queue = new FakeQueue(&journal);
    last_queue = queue;
    return queue;
  }
  GPUAPI get_type() const override { return OpenCL; }
  std::string api_name() const override { return "OpenCL"; }
  DeviceInfo info() const override { return info_; }
  bool shares_host_memory() const override { return false; }

  DeviceInfo info_;
  // Programs, kernels and queues hold pointers to this member, so the device must outlive them and
  // stay at its address.
  Journal journal;
  FakeBuffer* last_buffer = nullptr;
  FakeImage* last_image = nullptr;
  FakeQueue* last_queue = nullptr;
};

}  // namespace thorium::fakes
