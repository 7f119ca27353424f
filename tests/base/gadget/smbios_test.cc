/*
 * Builds SMBIOS tables byte by byte and checks what the parser, the table reader and the hex dump
 * make of them. The parse tests hand a table straight to parse_smbios_table through parse(). The
 * read tests place a table under a ScratchRoot, either as the kernel's DMI file or inside an
 * imitation of physical memory, and let read_smbios_table, load_smbios_info and dump_smbios_table
 * find it there. The last test asks smbios_info about the running machine, so it accepts a null
 * record.
 */
#include "base/gadget/smbios.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "gadget_test_support.h"

namespace base {
namespace {

using gadget_test::ScratchRoot;
using gadget_test::smbios_structure;

std::unique_ptr<SmbiosInfo> parse(const std::string& table) {
  return parse_smbios_table(reinterpret_cast<const uint8_t*>(table.data()),
                            static_cast<uint32_t>(table.size()));
}

// A type-0 body (after the header) of `length` formatted bytes: vendor,
// version and date are strings 1, 2 and 3; major release 5, minor 17.
std::string bios_body(size_t length) {
  // Indexes are offsets in the whole structure minus 4, because smbios_structure puts the 4-byte
  // header in front: the major release at 0x14 lands at index 16.
  std::string body(0x18 - 4, '\0');
  body[0x04 - 4] = 1;
  body[0x05 - 4] = 2;
  body[0x08 - 4] = 3;
  body[0x14 - 4] = 5;
  body[0x15 - 4] = 17;
  // Cutting drops the fields beyond `length`: 0x15 keeps 17 body bytes, so the major release at
  // index 16 survives and the minor release at index 17 does not. A length below 4 would wrap
  // around and return the whole body.
  return body.substr(0, length - 4);
}

TEST(SmbiosParseTest, BiosStructure) {
  const struct {
    size_t length;
    uint8_t major, minor;
  } cases[] = {{0x18, 5, 17}, {0x16, 5, 17}, {0x15, 5, 0}, {0x14, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const auto info = parse(smbios_structure(0, bios_body(c.length), {"Acme", "1.0", "01/02/2024"}));
    EXPECT_EQ(info->bios_vendor, "Acme");
    EXPECT_EQ(info->bios_version, "1.0");
    EXPECT_EQ(info->bios_release_date, "01/02/2024");
    // A release number beyond the formatted length must stay 0, not be read from the strings that
    // follow.
    EXPECT_EQ(info->bios_major_release, c.major);
    EXPECT_EQ(info->bios_minor_release, c.minor);
  }
}

TEST(SmbiosParseTest, StringsAndNumbers) {
  // Type 2: string numbers 1, 1, 2, 0.
  const std::string board = smbios_structure(2, std::string("\x01\x01\x02\x00", 4), {"Board", "v2"});
  // Type 3: chassis type with the lock flag set; a tab and a high byte in
  // the manufacturer.
  const std::string chassis =
      smbios_structure(3, std::string("\x01\x83", 2), {"Ac\tme\x80"});
  // Type 17 cut after the type detail (formatted length 0x15).
  std::string device(0x15 - 4, '\0');
  // Numbers are little-endian: 0x00 then 0x40 read as 0x4000.
  device[0x0C - 4] = 0x00;
  device[0x0D - 4] = 0x40;  // 16384 MB
  device[0x0E - 4] = 0x09;
  device[0x10 - 4] = 1;
  device[0x11 - 4] = 2;
  device[0x12 - 4] = 0x1A;
  // Low byte of the type detail. The high byte at 0x14 stays 0 and is the last formatted byte, so
  // speed and manufacturer fall outside the structure.
  device[0x13 - 4] = static_cast<char>(0x80);
  const std::string memory = smbios_structure(17, device, {"DIMM 0", "BANK 0"});
  const std::string system = smbios_structure(1, std::string("\x01\x02", 2), {"Maker", "Box"});
  // String number 3 of 2 leaves the field alone.
  const std::string second_system = smbios_structure(1, std::string("\x03\x01", 2), {"Box 2", "x"});

  // The memory structure appears twice and gives two list entries, while the second system
  // structure updates the same record: its product name replaces "Box", but the manufacturer stays
  // "Maker".
  const auto info = parse(board + chassis + memory + memory + system + second_system);
  EXPECT_EQ(info->board_manufacturer, "Board");
  EXPECT_EQ(info->board_product, "Board");
  EXPECT_EQ(info->board_version, "v2");
  EXPECT_EQ(info->board_serial_number, "");
  // 0x83 without its top bit is 3. In the name below, each unprintable byte becomes one question
  // mark.
  EXPECT_EQ(info->chassis_type, 3);
  EXPECT_EQ(info->chassis_manufacturer, "Ac?me?");
  // Stops the test on a wrong count, since the next line indexes the list.
  ASSERT_EQ(info->memory_devices.size(), 2u);
  const SmbiosMemoryDevice& dimm = info->memory_devices[0];
  EXPECT_EQ(dimm.size, 0x4000);
  EXPECT_EQ(dimm.form_factor, 9);
  EXPECT_EQ(dimm.device_locator, "DIMM 0");
  EXPECT_EQ(dimm.bank_locator, "BANK 0");
  EXPECT_EQ(dimm.memory_type, 0x1A);
  EXPECT_EQ(dimm.type_detail, 0x0080);
  EXPECT_EQ(dimm.speed, 0);
  EXPECT_EQ(dimm.manufacturer, "");
  EXPECT_EQ(info->system_manufacturer, "Maker");
  EXPECT_EQ(info->system_product_name, "Box 2");
}

// Each table starts with a sound BIOS structure, whose vendor must survive, followed by damage
// that must end the walk. In the first case an intact chassis structure follows the bad one and
// still must not be read. In the two string cases the chassis type itself is within bounds, yet it
// stays 0: a structure counts once its strings are known to end with two NULs.
TEST(SmbiosParseTest, BrokenTablesEndTheWalk) {
  const std::string bios = smbios_structure(0, bios_body(0x18), {"Acme", "1.0", "d"});
  const std::string chassis = smbios_structure(3, std::string("\x01\x03", 2), {"Maker"});
  std::string short_header = chassis;
  short_header[1] = 3;  // formatted length below the 4-byte header
  std::string past_end = chassis;
  past_end[1] = static_cast<char>(0xF0);
  const struct {
    const char* name;
    std::string table;
  } cases[] = {
      {"formatted length below 4", bios + short_header + chassis},
      {"formatted area past the end", bios + past_end},
      {"string set without its end", bios + chassis.substr(0, chassis.size() - 2)},
      {"no room for the second NUL", bios + smbios_structure(3, "\x01\x03").substr(0, 7)},
      {"header cut short", bios + "\x03\x06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = parse(c.table);
    EXPECT_EQ(info->bios_vendor, "Acme");
    EXPECT_EQ(info->chassis_manufacturer, "");
    EXPECT_EQ(info->chassis_type, 0);
  }
  // An empty table still yields a record with empty fields, whereas a root without a table makes
  // load_smbios_info return null.
  EXPECT_EQ(parse("")->bios_vendor, "");
}

TEST(SmbiosReadTest, PrefersTheKernelTableBoundedByItsEntryPoint) {
  ScratchRoot root;
  // The explicit length is needed because the body starts with a NUL, which would end a plain C
  // string at once.
  const std::string table = smbios_structure(3, std::string("\x00\x09", 2)) +
                            smbios_structure(127, "");
  root.write("sys/firmware/dmi/tables/DMI", table + "trailing bytes");
  std::string entry(0x1F, '\0');
  entry.replace(0, 4, "_SM_");
  entry.replace(0x10, 5, "_DMI_");
  // One byte is enough for the length while the table stays below 256 bytes; the high byte at 0x17
  // is left 0.
  entry[0x16] = static_cast<char>(table.size());
  root.write("sys/firmware/dmi/tables/smbios_entry_point", entry);

  std::unique_ptr<uint8_t[]> bytes;
  int32_t length = 0;
  ASSERT_TRUE(read_smbios_table(bytes, length, root.path()));
  ASSERT_EQ(length, static_cast<int32_t>(table.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.get()), length), table);
  EXPECT_EQ(load_smbios_info(root.path())->chassis_type, 9);

  // Without an entry point the whole file is the table.
  root.write("sys/firmware/dmi/tables/smbios_entry_point", "");
  ASSERT_TRUE(read_smbios_table(bytes, length, root.path()));
  // "trailing bytes" is 14 characters, which now count as part of the table.
  EXPECT_EQ(length, static_cast<int32_t>(table.size() + 14));
}

TEST(SmbiosReadTest, NoTableAnswersFalse) {
  ScratchRoot root;
  std::unique_ptr<uint8_t[]> bytes;
  // An odd starting value shows that a failed read does not write to the length.
  int32_t length = -7;
  EXPECT_FALSE(read_smbios_table(bytes, length, root.path()));
  EXPECT_EQ(length, -7);
  EXPECT_EQ(load_smbios_info(root.path()), nullptr);
  std::ostringstream dump;
  dump_smbios_table(dump, root.path());
  EXPECT_EQ(dump.str(), "");
}

#if defined(__x86_64__) || defined(__i386__)
TEST(SmbiosReadTest, FindsTheEntryPointInPhysicalMemory) {
  // A sparse stand-in for /dev/mem: the 32-bit entry point at 0xF0000 (its
  // "_DMI_" half 16 bytes further) and the table at an address that is not
  // page-aligned.
  ScratchRoot root;
  const std::string table = smbios_structure(0, bios_body(0x18), {"Acme", "1.0", "d"});
  // The address is 16 bytes past a 4 KiB boundary. Its bytes go in little-endian order below:
  // 0x10, 0x00, 0x10, with the top byte at 0xF001B left 0.
  const uint32_t address = 0x100010;
  std::string memory(address + table.size(), '\0');
  memory.replace(0xF0000, 4, "_SM_");
  memory.replace(0xF0010, 5, "_DMI_");
  memory[0xF0016] = static_cast<char>(table.size());
  memory[0xF0018] = static_cast<char>(address & 0xFF);
  memory[0xF0019] = static_cast<char>((address >> 8) & 0xFF);
  memory[0xF001A] = static_cast<char>((address >> 16) & 0xFF);
  memory.replace(address, table.size(), table);
  root.write("dev/mem", memory);

  std::unique_ptr<uint8_t[]> bytes;
  int32_t length = 0;
  ASSERT_TRUE(read_smbios_table(bytes, length, root.path()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.get()), length), table);
  EXPECT_EQ(load_smbios_info(root.path())->bios_vendor, "Acme");

  // Without an anchor there is no table.
  memory.replace(0xF0010, 5, "_XXX_");
  // The "_SM_" half is still in place, so losing "_DMI_" is enough to find nothing.
  root.write("dev/mem", memory);
  EXPECT_FALSE(read_smbios_table(bytes, length, root.path()));
}
#endif

TEST(SmbiosReadTest, DumpsSixteenBytesALine) {
  ScratchRoot root;
  std::string table = smbios_structure(1, std::string("\x01\x00", 2), {"Acme Box"});
  // The structure is 16 bytes long: 4 of header, 2 of body, 8 of text and 2 NULs. Four more zeros
  // make a second, short row.
  table += std::string(20 - table.size(), '\0');
  root.write("sys/firmware/dmi/tables/DMI", table);
  std::ostringstream dump;
  dump_smbios_table(dump, root.path());
  EXPECT_EQ(dump.str(),
            "0000 01 06 00 00 01 00 41 63 6d 65 20 42 6f 78 00 00  ......Acme.Box..\n"
            "0010 00 00 00 00  ....\n");
}

TEST(SmbiosReadTest, MachineRecordDoesNotFail) {
  // With or without privileges: a record or null, never a failure.
  const SmbiosInfo* first = smbios_info();
  // A second call must give the same pointer, so callers share one record.
  if (first != nullptr) {
    EXPECT_EQ(smbios_info(), first);
  }
}

}  // namespace
}  // namespace base
