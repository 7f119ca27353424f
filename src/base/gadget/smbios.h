// The firmware's SMBIOS structure table: reading and decoding.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace base {

// One memory device (structure type 17).
struct SmbiosMemoryDevice {
  uint16_t size = 0;
  uint8_t form_factor = 0;
  std::string device_locator;
  std::string bank_locator;
  uint8_t memory_type = 0;
  uint16_t type_detail = 0;
  uint16_t speed = 0;
  std::string manufacturer;
};

// The decoded table. Texts start empty and numbers 0; a field stays so when
// its structure is absent or too short to hold it.
struct SmbiosInfo {
  std::string bios_vendor;
  std::string bios_version;
  std::string bios_release_date;
  uint8_t bios_major_release = 0;
  uint8_t bios_minor_release = 0;
  std::string board_manufacturer;
  std::string board_product;
  std::string board_version;
  std::string board_serial_number;
  std::string chassis_manufacturer;
  uint8_t chassis_type = 0;  // without the lock flag (top bit)
  std::vector<SmbiosMemoryDevice> memory_devices;  // in table order
  std::string system_manufacturer;
  std::string system_product_name;
};

// Copies the raw structure table into `table` and sets `length`. Reads the
// kernel's "/sys/firmware/dmi/tables/DMI" under `root` (bounded by the
// length its "smbios_entry_point" gives); when that is unreadable and only
// on x86, searches "/dev/mem" under `root` for the "_DMI_" entry point in
// 0xE0000-0xFFFFF and copies the table it names. False when neither works
// (no privilege, no table); `table` and `length` are then untouched.
bool read_smbios_table(std::unique_ptr<uint8_t[]>& table, int32_t& length,
                       const std::string& root = "");

// Decodes the BIOS (0), system (1), board (2), chassis (3) and memory-device
// (17) structures; later structures of a type overwrite earlier ones, memory
// devices accumulate. Non-printable string bytes become '?'. Never reads at
// or past `length`: a structure that runs past the end, or whose formatted
// length is below the 4-byte header, ends the walk with what was gathered.
// Never null; an empty table gives an empty record.
std::unique_ptr<SmbiosInfo> parse_smbios_table(const uint8_t* bytes, uint32_t length);

// read_smbios_table and parse_smbios_table under `root`; null when the table
// cannot be read.
std::unique_ptr<SmbiosInfo> load_smbios_info(const std::string& root);

// The machine's record, kept for the life of the process once read; null
// while the table cannot be read (each call tries again). The first call
// must not race another.
const SmbiosInfo* smbios_info();

// Writes the table as a hexadecimal dump, 16 bytes a line: a four-digit
// offset, the bytes in hex and the bytes as characters (non-alphanumerics as
// '.'). Writes nothing when the table cannot be read.
void dump_smbios_table(std::ostream& out, const std::string& root = "");

}  // namespace base
