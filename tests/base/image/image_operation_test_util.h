// Fixtures for the image-operation tests: seeded random images and an image
// whose buffer ends right before an inaccessible page.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <stdexcept>

#include "base/image/image.h"

namespace image_test {

// Every sample (padding included) drawn from a fixed-seed generator.
inline base::Image<unsigned char> random_image(int width, int height,
                                               base::ImageFormat format, int alignment,
                                               uint32_t seed) {
  base::Image<unsigned char> image(width, height, format, alignment);
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  for (size_t i = 0; i < image.bytes(); ++i)
    image.data()[i] = static_cast<unsigned char>(byte(generator));
  return image;
}

// FNV-1a over the meaningful samples, row after row: pins an operation's
// bytes in a test without storing them.
inline uint64_t fingerprint(const base::Image<unsigned char>& image) {
  uint64_t hash = 14695981039346656037ull;
  for (int y = 0; y < image.height(); ++y) {
    const unsigned char* row = image.data() + static_cast<size_t>(y) * image.stride();
    for (int i = 0; i < image.width() * image.channels(); ++i)
      hash = (hash ^ row[i]) * 1099511628211ull;
  }
  return hash;
}

// A copy of `source` (fields and bytes) whose last byte lies just before a
// PROT_NONE page, so that reading or writing past the buffer faults. Only
// for reading or changing pixels in place: do not assign to it.
class GuardPageImage : public base::Image<unsigned char> {
 public:
  explicit GuardPageImage(const base::Image<unsigned char>& source) {
    copy_fields(source);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = source.bytes();
    mapped_size_ = (bytes + page - 1) / page * page + page;
    mapping_ = mmap(nullptr, mapped_size_, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) throw std::runtime_error("mmap");
    uint8_t* guard = static_cast<uint8_t*>(mapping_) + mapped_size_ - page;
    if (mprotect(guard, page, PROT_NONE) != 0) throw std::runtime_error("mprotect");
    data_ = guard - bytes;
    for (size_t i = 0; i < bytes; ++i) data_[i] = source.data()[i];
  }
  ~GuardPageImage() override { unmap(); }
  void clear() override {
    unmap();
    base::Image<unsigned char>::clear();
  }

  GuardPageImage(const GuardPageImage&) = delete;
  GuardPageImage& operator=(const GuardPageImage&) = delete;

 private:
  void unmap() {
    if (mapping_ != nullptr) munmap(mapping_, mapped_size_);
    mapping_ = nullptr;
    data_ = nullptr;
  }

  void* mapping_ = nullptr;
  size_t mapped_size_ = 0;
};

}  // namespace image_test
