/*
 * Reads the SMBIOS table as raw bytes and turns it into a record of firmware, system, board,
 * chassis and memory facts. read_smbios_table tries the kernel's copy and, on x86, then physical
 * memory; its buffer goes to parse_smbios_table or to the hex listing of dump_smbios_table. The
 * parser checks each structure's length against what remains and ends the walk at the first that
 * does not fit, keeping what came before. smbios_info holds one loaded record for the whole
 * process.
 */
#include "base/gadget/smbios.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include <fmt/format.h>

namespace base {
namespace {

// Joins the bytes low one first, whatever the host's byte order or the pointer's alignment: 34 12
// gives 0x1234.
uint16_t read_word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t read_dword(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift; as an int, a high top byte would reach the
  // sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool read_whole_file(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // An empty file counts as read, so callers test the size themselves.
  return !in.bad();
}

// The table length an entry point gives, or 0 when it is not one we know.
uint32_t entry_point_table_length(const std::string& entry) {
  const auto* p = reinterpret_cast<const uint8_t*>(entry.data());
  if (entry.size() >= 0x18 && entry.compare(0, 5, "_SM3_") == 0) return read_dword(p + 0x0C);
  // This form carries a "_DMI_" part at 0x10, so its length word at 0x16 is the same one that the
  // bare form below has at offset 6.
  if (entry.size() >= 0x1F && entry.compare(0, 4, "_SM_") == 0 &&
      entry.compare(0x10, 5, "_DMI_") == 0)
    return read_word(p + 0x16);
  if (entry.size() >= 0x0F && entry.compare(0, 5, "_DMI_") == 0) return read_word(p + 6);
  return 0;
}

// The kernel's copy of the table: no privileged mapping, and present on
// machines without the legacy BIOS window.
bool read_kernel_table(std::unique_ptr<uint8_t[]>& table, int32_t& length,
                       const std::string& root) {
  const std::string directory = root + "/sys/firmware/dmi/tables/";
  std::string bytes;
  if (!read_whole_file(directory + "DMI", bytes) || bytes.empty()) return false;
  size_t size = bytes.size();
  std::string entry;
  if (read_whole_file(directory + "smbios_entry_point", entry)) {
    const uint32_t declared = entry_point_table_length(entry);
    // The declared length can only trim trailing bytes; one larger than the file is ignored, so
    // the copy below stays inside `bytes`.
    if (declared != 0 && declared < size) size = declared;
  }
  // The length is handed out as int32_t, so a larger table is refused before the cast.
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  table = std::make_unique<uint8_t[]>(size);
  std::memcpy(table.get(), bytes.data(), size);
  length = static_cast<int32_t>(size);
  return true;
}

#if defined(__x86_64__) || defined(__i386__)
// The legacy BIOS area, where the "_DMI_" entry point sits on a 16-byte
// boundary.
constexpr off_t kBiosAreaStart = 0xE0000;
constexpr size_t kBiosAreaSize = 0x20000;

bool read_physical_table(std::unique_ptr<uint8_t[]>& table, int32_t& length,
                         const std::string& root) {
  const int fd = open((root + "/dev/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = false;
  void* area = mmap(nullptr, kBiosAreaSize, PROT_READ, MAP_SHARED, fd, kBiosAreaStart);
  if (area != MAP_FAILED) {
    const auto* bytes = static_cast<const uint8_t*>(area);
    const uint8_t* entry = nullptr;
    // The last step still leaves 16 bytes, enough for the marker and for the length and address
    // fields, which end at offset 11.
    for (size_t offset = 0; offset <= kBiosAreaSize - 16; offset += 16) {
      if (std::memcmp(bytes + offset, "_DMI_", 5) == 0) {
        entry = bytes + offset;
        break;
      }
    }
    if (entry != nullptr) {
      const uint32_t table_length = read_word(entry + 6);
      const uint64_t address = read_dword(entry + 8);
      const uint64_t page = static_cast<uint64_t>(getpagesize());
      // mmap accepts only page-aligned offsets, so the mapping begins at the start of the page.
      // With 4096-byte pages, 0x100 bytes at 0xE1234 are mapped from 0xE1000 with a span of 0x334.
      const uint64_t start = address & ~(page - 1);
      const size_t span = static_cast<size_t>(address + table_length - start);
      // An empty table takes the path of a failed mapping, as there is nothing to copy.
      void* mapped = table_length == 0
                         ? MAP_FAILED
                         : mmap(nullptr, span, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
      if (mapped != MAP_FAILED) {
        // The caller gets its own copy, so the mapping can be removed right away.
        table = std::make_unique<uint8_t[]>(table_length);
        std::memcpy(table.get(), static_cast<const uint8_t*>(mapped) + (address - start),
                    table_length);
        length = static_cast<int32_t>(table_length);
        munmap(mapped, span);
        ok = true;
      }
    }
    munmap(area, kBiosAreaSize);
  }
  close(fd);
  return ok;
}
#endif

// String fields of one structure: where the string number is and where the
// text goes.
struct StringField {
  uint8_t offset;
  std::string* target;
};

}  // namespace

bool read_smbios_table(std::unique_ptr<uint8_t[]>& table, int32_t& length,
                       const std::string& root) {
  // A reader that fails leaves both outputs untouched, so the next one starts from the same state.
  if (read_kernel_table(table, length, root)) return true;
#if defined(__x86_64__) || defined(__i386__)
  // Elsewhere physical address 0xE0000 is no firmware window, and touching
  // it through /dev/mem can fault.
  return read_physical_table(table, length, root);
#else
  return false;
#endif
}

// Walks structures laid end to end: a header, the rest of the formatted area, then the strings its
// fields refer to by number. A cut-off table still yields a record, filled from the structures
// before the break, so the result is never null.
std::unique_ptr<SmbiosInfo> parse_smbios_table(const uint8_t* bytes, uint32_t length) {
  auto info = std::make_unique<SmbiosInfo>();
  uint32_t pos = 0;
  while (pos < length) {
    // The header takes four bytes: type, length and a two-byte handle.
    if (length - pos < 4) break;
    const uint8_t type = bytes[pos];
    const uint8_t formatted = bytes[pos + 1];
    // A formatted area shorter than its own header is corrupt; walking on
    // would read the string set from inside the header.
    if (formatted < 4 || formatted > length - pos) break;
    const uint8_t* s = bytes + pos;

    // The string set: NUL-ended strings, closed by one more NUL (two NULs
    // when there are none).
    std::vector<std::string> strings;
    // Strings follow the formatted area directly. The bytes "AB", NUL, "CD", NUL, NUL give two
    // strings and leave q just past the last NUL.
    uint32_t q = pos + formatted;
    bool complete = false;
    while (q < length) {
      const uint32_t begin = q;
      while (q < length && bytes[q] != 0) ++q;
      // A string cut off by the end of the table leaves `complete` false, which drops the
      // structure and ends the walk.
      if (q >= length) break;
      if (q == begin) {
        // An empty string closes the set; without strings, one more NUL
        // follows.
        if (strings.empty()) {
          if (q + 1 >= length) break;
          ++q;
        }
        complete = true;
        ++q;
        break;
      }
      std::string text(reinterpret_cast<const char*>(bytes + begin), q - begin);
      for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only printable ASCII is kept, byte by byte, so a two-byte UTF-8 character becomes two
        // question marks.
        if (byte < 0x20 || byte > 0x7E) c = '?';
      }
      strings.push_back(std::move(text));
      ++q;
    }
    if (!complete) break;

    // A structure may be too short to have the later fields; these read as 0 instead of taking
    // bytes from the string set.
    auto byte_at = [&](uint8_t offset) -> uint8_t { return formatted > offset ? s[offset] : 0; };
    auto word_at = [&](uint8_t offset) -> uint16_t {
      return formatted >= offset + 2 ? read_word(s + offset) : 0;
    };
    auto fill = [&](std::initializer_list<StringField> fields) {
      for (const StringField& field : fields) {
        if (formatted <= field.offset) continue;
        const uint8_t number = s[field.offset];
        // String numbers count from 1, and 0 means no string. Without a valid number the target
        // keeps the text it had.
        if (number >= 1 && number <= strings.size()) *field.target = strings[number - 1];
      }
    };
    switch (type) {
      case 0:
        fill({{0x04, &info->bios_vendor}, {0x05, &info->bios_version},
              {0x08, &info->bios_release_date}});
        info->bios_major_release = byte_at(0x14);
        info->bios_minor_release = byte_at(0x15);
        break;
      case 1:
        fill({{0x04, &info->system_manufacturer}, {0x05, &info->system_product_name}});
        break;
      case 2:
        fill({{0x04, &info->board_manufacturer}, {0x05, &info->board_product},
              {0x06, &info->board_version}, {0x07, &info->board_serial_number}});
        break;
      case 3:
        fill({{0x04, &info->chassis_manufacturer}});
        // The top bit is not part of the chassis type: 0x83 gives 3.
        info->chassis_type = byte_at(0x05) & 0x7F;
        break;
      case 17: {
        SmbiosMemoryDevice device;
        device.size = word_at(0x0C);
        device.form_factor = byte_at(0x0E);
        device.memory_type = byte_at(0x12);
        device.type_detail = word_at(0x13);
        device.speed = word_at(0x15);
        fill({{0x10, &device.device_locator}, {0x11, &device.bank_locator},
              {0x17, &device.manufacturer}});
        // One entry per type 17 structure, in table order, those with size 0 included.
        info->memory_devices.push_back(std::move(device));
        break;
      }
      default:
        break;
    }
    // This always moves forward, since q lies beyond a formatted area of at least 4 bytes.
    pos = q;
  }
  return info;
}

std::unique_ptr<SmbiosInfo> load_smbios_info(const std::string& root) {
  std::unique_ptr<uint8_t[]> table;
  int32_t length = 0;
  if (!read_smbios_table(table, length, root)) return nullptr;
  return parse_smbios_table(table.get(), static_cast<uint32_t>(length));
}

const SmbiosInfo* smbios_info() {
  // Set once, without a lock, and kept until exit.
  static SmbiosInfo* info = nullptr;
  // release hands the record to the static pointer, and nothing deletes it. After a failed load
  // the pointer stays null, so the next call tries again.
  if (info == nullptr) info = load_smbios_info("").release();
  return info;
}

void dump_smbios_table(std::ostream& out, const std::string& root) {
  std::unique_ptr<uint8_t[]> table;
  int32_t length = 0;
  if (!read_smbios_table(table, length, root)) return;
  for (int32_t line = 0; line < length; line += 16) {
    // The last row may be short: 20 bytes give rows 0000 and 0010, the second with 4 bytes.
    const int32_t end = std::min(line + 16, length);
    std::string hex, text;
    for (int32_t i = line; i < end; ++i) {
      hex += fmt::format(" {:02x}", table[i]);
      text += std::isalnum(table[i]) ? static_cast<char>(table[i]) : '.';
    }
    out << fmt::format("{:04x}{}  {}\n", line, hex, text);
  }
}

}  // namespace base
