/*
 * Keeps whole sectors in one memory block, in plain or enciphered form. A read or write on the
 * base class goes through the virtual read_sector or write_sector, so the concrete class decides
 * the form. The enciphered class builds on the plain one, which does the range check and the copy,
 * and adds the cipher after loading or before storing. Its default key is parsed from the build
 * setting at compile time.
 */
#include "base/fs/storage.h"

#include <cstring>
#include <memory>

#include "base/aes.h"
#include "base/memory.h"

#ifndef VELTRIX_FAT_VOLUME_KEY
#error "VELTRIX_FAT_VOLUME_KEY (64 hexadecimal digits) must be defined by the build"
#endif

namespace base::fs {

namespace {

constexpr int hex_digit(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

constexpr bool valid_key_text(const char* hex) {
  // A text that is too short stops at its own NUL, which is no hex digit, so nothing past its end
  // is read; one that is too long fails the closing test.
  for (size_t i = 0; i < 2 * EncryptedMemoryStorage::kKeyBytes; ++i) {
    if (hex_digit(hex[i]) < 0) return false;
  }
  return hex[2 * EncryptedMemoryStorage::kKeyBytes] == 0;
}

constexpr EncryptedMemoryStorage::Key parse_key(const char* hex) {
  EncryptedMemoryStorage::Key key{};
  for (size_t i = 0; i < key.size(); ++i) {
    // The high digit comes first: "3f" gives 3 * 16 + 15 = 63.
    key[i] = static_cast<uint8_t>(hex_digit(hex[2 * i]) * 16 + hex_digit(hex[2 * i + 1]));
  }
  return key;
}

static_assert(valid_key_text(VELTRIX_FAT_VOLUME_KEY),
              "VELTRIX_FAT_VOLUME_KEY must be 64 hexadecimal digits");
constexpr EncryptedMemoryStorage::Key kDefaultKey = parse_key(VELTRIX_FAT_VOLUME_KEY);

}  // namespace

Storage::Storage(uint32_t total_size, uint32_t sector_size)
    : total_size_(total_size),
      sector_size_(sector_size),
      sector_count_(sector_size == 0 ? 0 : total_size / sector_size) {}

bool Storage::read(uint32_t sector, void* buffer) { return read_sector(sector, buffer); }

bool Storage::write(uint32_t sector, const void* buffer) { return write_sector(sector, buffer); }

MemoryStorage::MemoryStorage(uint32_t total_size, uint32_t sector_size)
    : Storage(total_size, sector_size),
      data_(static_cast<uint8_t*>(base::detail::aligned_alloc(total_size, sector_size))) {}

MemoryStorage::~MemoryStorage() { base::aligned_free(data_); }

bool MemoryStorage::read_sector(uint32_t sector, void* buffer) {
  if (sector >= sector_count()) return false;
  // The check above bounds the copy, which ends at (sector + 1) * sector_size, at most total_size.
  std::memcpy(buffer, data_ + static_cast<size_t>(sector) * sector_size(), sector_size());
  return true;
}

bool MemoryStorage::write_sector(uint32_t sector, const void* buffer) {
  if (sector >= sector_count()) return false;
  std::memcpy(data_ + static_cast<size_t>(sector) * sector_size(), buffer, sector_size());
  return true;
}

const EncryptedMemoryStorage::Key& EncryptedMemoryStorage::default_key() { return kDefaultKey; }

EncryptedMemoryStorage::EncryptedMemoryStorage(uint32_t total_size, uint32_t sector_size)
    : EncryptedMemoryStorage(total_size, sector_size, kDefaultKey) {}

EncryptedMemoryStorage::EncryptedMemoryStorage(uint32_t total_size, uint32_t sector_size, const Key& key)
    : MemoryStorage(total_size, sector_size), key_(key) {}

// Counter mode XORs a keystream into the data, so the same call enciphers and deciphers, and
// read_sector can run it in place. The counter is set afresh from the sector number, so sectors
// can be visited in any order.
void EncryptedMemoryStorage::cipher(uint32_t sector, const uint8_t* in, uint8_t* out) const {
  uint8_t counter[16];
  crypto::aes_ctr_set_counter(counter, sector);
  crypto::aes_ctr(in, out, sector_size(), key_.data(), 256, counter);
}

bool EncryptedMemoryStorage::read_sector(uint32_t sector, void* buffer) {
  // The qualified name picks the plain copy; an unqualified call would recurse.
  if (!MemoryStorage::read_sector(sector, buffer)) return false;
  auto* bytes = static_cast<uint8_t*>(buffer);
  cipher(sector, bytes, bytes);
  return true;
}

bool EncryptedMemoryStorage::write_sector(uint32_t sector, const void* buffer) {
  std::unique_ptr<uint8_t, base::detail::Deleter> enciphered(
      static_cast<uint8_t*>(base::detail::alloc(sector_size())));
  cipher(sector, static_cast<const uint8_t*>(buffer), enciphered.get());
  return MemoryStorage::write_sector(sector, enciphered.get());
}

}  // namespace base::fs
