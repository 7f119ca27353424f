// Sector storage: the block device under the in-memory FAT volumes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace base::fs {

// A fixed number of equal sectors, moved whole: every buffer holds exactly
// one sector. No lock of its own, as the FAT layer serialises access to a
// volume.
class Storage {
 public:
  // total_size / sector_size sectors (none for a sector size of 0); a
  // partial sector at the end is never used.
  Storage(uint32_t total_size, uint32_t sector_size);

  // Copies one whole sector into `buffer`; false for a sector at or beyond
  // the sector count, with the buffer untouched.
  virtual bool read_sector(uint32_t sector, void* buffer) = 0;
  // Stores one whole sector from `buffer`; false for a sector at or beyond
  // the sector count, with nothing stored.
  virtual bool write_sector(uint32_t sector, const void* buffer) = 0;
  virtual ~Storage() = default;
  // read_sector and write_sector, as the FAT disk layer calls them.
  virtual bool read(uint32_t sector, void* buffer);
  virtual bool write(uint32_t sector, const void* buffer);

  uint32_t total_size() const { return total_size_; }
  uint32_t sector_size() const { return sector_size_; }
  uint32_t sector_count() const { return sector_count_; }

  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

 private:
  const uint32_t total_size_;
  const uint32_t sector_size_;
  const uint32_t sector_count_;
};

// Sectors held in plain form in one block of total_size bytes aligned to the
// sector size. Its contents start undefined: the FAT layer formats it.
class MemoryStorage : public Storage {
 public:
  // Throws std::bad_alloc when the block cannot be allocated.
  MemoryStorage(uint32_t total_size, uint32_t sector_size);
  ~MemoryStorage() override;

  bool read_sector(uint32_t sector, void* buffer) override;
  bool write_sector(uint32_t sector, const void* buffer) override;

  // The stored bytes (total_size of them), as kept in memory.
  const uint8_t* data() const { return data_; }
  uint8_t* data() { return data_; }

 private:
  uint8_t* data_;
};

// Sectors stored enciphered with AES-256 in counter mode, so that the
// file-system workloads pay for encryption as behind a disk-encryption
// layer. It models that cost, not confidentiality: the default key is
// compiled into the program. Block k of sector s uses the counter s + k as
// a 128-bit big-endian block, so neighbouring sectors share counter values;
// the layout stays because a key must store the same bytes in every build.
class EncryptedMemoryStorage : public MemoryStorage {
 public:
  static constexpr size_t kKeyBytes = 32;
  using Key = std::array<uint8_t, kKeyBytes>;

  // The build's default key (setting VELTRIX_FAT_VOLUME_KEY).
  static const Key& default_key();

  // With the default key. Throws std::bad_alloc when the block cannot be
  // allocated.
  EncryptedMemoryStorage(uint32_t total_size, uint32_t sector_size);
  EncryptedMemoryStorage(uint32_t total_size, uint32_t sector_size, const Key& key);

  // Reads the stored sector and deciphers it in `buffer`; false (buffer
  // untouched) beyond the sector count.
  bool read_sector(uint32_t sector, void* buffer) override;
  // Enciphers `buffer` into a temporary sector and stores that; `buffer` is
  // never changed. Throws std::bad_alloc when the temporary sector cannot be
  // allocated; false beyond the sector count.
  bool write_sector(uint32_t sector, const void* buffer) override;

 private:
  void cipher(uint32_t sector, const uint8_t* in, uint8_t* out) const;

  Key key_;
};

}  // namespace base::fs
