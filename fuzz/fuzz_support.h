// Glue shared by the fuzz targets: quiet logs, the refusals the parsers
// document, the decode request of the image targets and the in-memory disk
// of the FAT targets. Header-only: every target is one translation unit.
#pragma once

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/audio.h"
#include "base/check_exception.h"
#include "base/fs/fat/fat_file_system.h"
#include "base/fs/fat/fatfs_exception.h"
#include "base/fs/storage.h"
#include "base/image/image.h"
#include "base/image/image_format.h"
#include "base/logging.h"

namespace fuzz {

// Drops the ERROR and WARNING records every refused input writes: printing
// them would cost more than the parsing and bury libFuzzer's own report.
inline const bool kQuietLog = [] {
  logging::SetMinLogLevel(logging::LOG_FATAL);
  return true;
}();

// Runs `parse`, treating the failures every parser here documents for bad
// input (a failed check, std::runtime_error with its fixed text) as a
// refusal. Anything else escapes and libFuzzer reports it as a crash.
template <typename Parse>
void refusing(Parse&& parse) {
  try {
    parse();
  } catch (const base::CheckException&) {
  } catch (const std::runtime_error&) {
  }
}

// What an image target asks the decoder for, taken from the input's first
// byte (the file follows it, so it ends where libFuzzer's buffer ends and a
// read past it is caught).
struct ImageRequest {
  base::ImageFormat format;
  int alignment;
};

inline ImageRequest image_request(uint8_t selector) {
  // Every target format a caller may ask for; None only fails a check.
  static constexpr base::ImageFormat kFormats[] = {
      base::kImageFormatNative, base::kImageFormatGrayscale, base::kImageFormatRGB,
      base::kImageFormatRGBA, base::kImageFormatBGRA};
  static constexpr int kAlignments[] = {1, 3, 16, 256};
  return {kFormats[selector % 5], kAlignments[(selector / 5) % 4]};
}

// Checks that every byte a decoded image or sound claims to hold lies in
// its buffer, so that a buffer smaller than its fields say is caught at the
// decoder that made it (ASan's shadow check costs far less than reading).
inline void check_buffer(const void* data, size_t bytes) {
  if (bytes > 0 && __asan_region_is_poisoned(const_cast<void*>(data), bytes) != nullptr)
    __builtin_trap();
}

template <typename T>
void check_buffer(const base::Image<T>& image) {
  check_buffer(image.data(), image.bytes());
}

inline void check_buffer(const base::Audio<short>& audio) {
  check_buffer(audio.data, static_cast<size_t>(audio.size) * sizeof(short));
}

// A disk of 4096-byte sectors described by an input:
//
//   u32 LE  sector count (its low 20 bits, so the disk stays under 4 GiB)
//   then blocks of: u32 LE sector number, u16 LE length, `length` bytes
//
// A block fills the start of its sector (a length above 4096 counts as
// 4096; a final block cut short keeps what is there); a later block for the
// same sector wins. Sectors no block names read as zeros, so a volume of
// hundreds of megabytes (FAT32 needs 65525 clusters) fits in a few blocks.
// Like MemoryStorage, sectors at or beyond the count are refused; writes
// are kept in memory.
class InputDisk : public base::fs::Storage {
 public:
  static constexpr uint32_t kSectorSize = 4096;
  static constexpr uint32_t kMaxSectors = (1u << 20) - 1;

  InputDisk(const uint8_t* data, size_t size)
      : base::fs::Storage(declared_sectors(data, size) * kSectorSize, kSectorSize) {
    size_t at = 4;
    while (at + 6 <= size) {
      uint32_t sector = 0;
      uint16_t length = 0;
      std::memcpy(&sector, data + at, 4);
      std::memcpy(&length, data + at + 4, 2);
      at += 6;
      const size_t take = std::min<size_t>({length, kSectorSize, size - at});
      std::vector<uint8_t>& stored = sectors_[sector];
      stored.assign(kSectorSize, 0);
      std::memcpy(stored.data(), data + at, take);
      at += take;
    }
  }

  // An empty disk of `count` sectors (for formatting seeds).
  explicit InputDisk(uint32_t count) : base::fs::Storage(count * kSectorSize, kSectorSize) {}

  bool read_sector(uint32_t sector, void* buffer) override {
    if (sector >= sector_count()) return false;
    auto it = sectors_.find(sector);
    if (it == sectors_.end())
      std::memset(buffer, 0, kSectorSize);
    else
      std::memcpy(buffer, it->second.data(), kSectorSize);
    return true;
  }

  bool write_sector(uint32_t sector, const void* buffer) override {
    if (sector >= sector_count()) return false;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    sectors_[sector].assign(bytes, bytes + kSectorSize);
    return true;
  }

  // The disk in the input layout above, blocks in sector order without
  // trailing zeros; all-zero sectors are left out.
  std::string serialize() const {
    std::string out;
    append_le(out, sector_count(), 4);
    std::vector<uint32_t> order;
    for (const auto& entry : sectors_) order.push_back(entry.first);
    std::sort(order.begin(), order.end());
    for (uint32_t sector : order) {
      const std::vector<uint8_t>& bytes = sectors_.at(sector);
      size_t length = bytes.size();
      while (length > 0 && bytes[length - 1] == 0) --length;
      if (length == 0) continue;
      append_le(out, sector, 4);
      append_le(out, static_cast<uint32_t>(length), 2);
      out.append(reinterpret_cast<const char*>(bytes.data()), length);
    }
    return out;
  }

 private:
  static uint32_t declared_sectors(const uint8_t* data, size_t size) {
    uint32_t count = 0;
    if (size >= 4) std::memcpy(&count, data, 4);
    return count & kMaxSectors;
  }

  static void append_le(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  }

  std::unordered_map<uint32_t, std::vector<uint8_t>> sectors_;
};

// Mounts the volume on the disk an input describes and runs `use` on it.
// The engine's refusals that the file system throws (registration,
// free_space) end the run quietly.
template <typename Use>
void with_volume(const uint8_t* data, size_t size, Use&& use) {
  InputDisk disk(data, size);
  try {
    base::fs::FATFileSystem volume(&disk);
    use(volume);
  } catch (const base::fs::FATFSException&) {
  }
}

}  // namespace fuzz
