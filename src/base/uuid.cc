#include "base/uuid.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

#include "base/random.h"
#include "base/string_util.h"

namespace base {

namespace {

bool is_lower_hex(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

std::string random_uuid() {
  uint8_t bytes[16];
  fill_random(bytes, sizeof bytes);
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return hex_string(bytes, sizeof bytes);
}

}  // namespace

std::string generate_uuid_from(const char* uuid_file_path) {
  std::ifstream file(uuid_file_path);
  std::string line;
  // A line cut off by the end of the file counts as a failed read.
  if (file && std::getline(file, line) && !file.eof()) {
    line.erase(std::remove(line.begin(), line.end(), '-'), line.end());
    // Identifiers end up in result documents and file names: anything but
    // the expected shape takes the random path.
    if (line.size() == 32 && is_lower_hex(line)) return line;
  }
  return random_uuid();
}

std::string generate_uuid() {
  return generate_uuid_from("/proc/sys/kernel/random/uuid");
}

}  // namespace base
