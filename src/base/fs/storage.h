// Sector storage: the block device under the in-memory FAT volumes, a fixed
// number of equal sectors in one memory block, moved a whole sector at a time.
//
// EncryptedMemoryStorage passes every sector through AES-256 in counter mode
// the way a disk-encryption layer would, so that the file-system workloads
// pay for that work. It models the cost of encryption, not confidentiality:
// the default key is a build setting compiled into the program, and
// neighbouring sectors share counter values (block k of sector s uses
// counter s + k), a layout kept because stored volumes must stay
// byte-identical across builds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace base::fs {

// A fixed number of equal sectors. Buffers always hold exactly one sector.
// No lock of its own: the FAT layer serialises access to a volume.
class Storage {
 public:
  // sector_count = total_size / sector_size (0 when sector_size is 0); bytes
  // beyond sector_count * sector_size are never addressed.
  Storage(uint32_t total_size, uint32_t sector_size);

  // Copies one whole sector into `buffer`; false for a sector at or beyond
  // the sector count, with the buffer untouched.
  virtual bool read_sector(uint32_t sector, void* buffer) = 0;
  // Stores one whole sector from `buffer`; false for a sector at or beyond
  // the sector count, with nothing stored.
  virtual bool write_sector(uint32_t sector, const void* buffer) = 0;
  virtual ~Storage() = default;
  // The entry points of the disk layer: read_sector and write_sector.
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
// sector size. Its contents start undefined.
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

// Sectors stored enciphered with AES-256 in counter mode: sector s uses the
// counter block of index s (eight zero bytes, then s big-endian), advancing
// by one per 16-byte block. The same key always stores the same bytes.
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
