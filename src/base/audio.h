// Interleaved PCM audio in one growable buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "base/check_exception.h"
#include "base/memory.h"

namespace base {

// Samples are interleaved frame by frame; `size` and `capacity` count samples
// over all channels. The buffer comes from base::detail::alloc/realloc and is
// released with base::free. The fields are public: codecs and workloads fill
// `data` directly after reset().
template <typename T>
class Audio {
 public:
  Audio() = default;
  ~Audio() { base::free(data); }

  // A copy gets a buffer of the source's capacity holding its `size` samples;
  // a source without a buffer gives a copy without one.
  Audio(const Audio& other)
      : size(other.size),
        capacity(other.capacity),
        sample_rate(other.sample_rate),
        channels(other.channels),
        data(other.data == nullptr ? nullptr : allocate(other.capacity)) {
    copy_samples(data, other.data, other.size);
  }

  Audio& operator=(const Audio& other) {
    if (this != &other) {
      Audio copy(other);
      swap(copy);
    }
    return *this;
  }

  // A moved-from container is empty (all fields 0, no buffer).
  Audio(Audio&& other) noexcept { swap(other); }
  Audio& operator=(Audio&& other) noexcept {
    if (this != &other) {
      Audio empty;
      swap(other);
      other.swap(empty);
    }
    return *this;
  }

  void swap(Audio& other) noexcept {
    std::swap(size, other.size);
    std::swap(capacity, other.capacity);
    std::swap(sample_rate, other.sample_rate);
    std::swap(channels, other.channels);
    std::swap(data, other.data);
  }

  // size / channels; 0 when there are no channels.
  int32_t frames() const { return channels == 0 ? 0 : size / channels; }

  // Prepares the container for `n` samples. When size already equals n the
  // buffer (and its contents) stays and only the rate and channel count
  // change; otherwise the old buffer is released and a new one of exactly n
  // samples is allocated, even for n = 0. Throws std::bad_alloc when no
  // memory is left and a check failure for negative n.
  void reset(int32_t n, int32_t rate, int32_t channel_count) {
    if (size != n) {
      BASE_CHECK(n >= 0);
      size = 0;
      capacity = 0;
      sample_rate = 0;
      channels = 0;
      base::free(data);
      data = nullptr;
      data = allocate(n);
      size = n;
      capacity = n;
    }
    sample_rate = rate;
    channels = channel_count;
  }

  // Appends k samples at the end. When they do not fit, the buffer grows to
  // exactly size + k samples. A total beyond the 32-bit count fails a check;
  // std::bad_alloc when no memory is left (the container is then unchanged).
  void append(const T* samples, int32_t k) {
    BASE_CHECK(k >= 0);
    const int64_t needed = int64_t{size} + k;
    BASE_CHECK(needed <= std::numeric_limits<int32_t>::max());
    if (capacity < needed) {
      void* grown = base::detail::realloc(data, static_cast<size_t>(needed) * sizeof(T));
      if (grown == nullptr) throw std::bad_alloc();
      data = static_cast<T*>(grown);
      capacity = static_cast<int32_t>(needed);
    }
    copy_samples(data + size, samples, k);
    size = static_cast<int32_t>(needed);
  }

  int32_t size = 0;         // samples held, over all channels
  int32_t capacity = 0;     // samples the buffer has room for
  int32_t sample_rate = 0;  // Hz
  int32_t channels = 0;
  T* data = nullptr;

 private:
  static T* allocate(int32_t n) {
    return static_cast<T*>(base::detail::alloc(static_cast<size_t>(n) * sizeof(T)));
  }
  static void copy_samples(T* to, const T* from, int32_t n) {
    if (n > 0) std::memcpy(to, from, static_cast<size_t>(n) * sizeof(T));
  }
};

}  // namespace base
