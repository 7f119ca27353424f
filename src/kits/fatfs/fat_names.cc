// Names: UTF-8 path components to UTF-16 long names and 8.3 short names,
// case folding, long-name entries and their checksum.
#include "kits/fatfs/fat_internal.h"

namespace fatfs::detail {

namespace {

// Code page 437, bytes 0x80-0xFF: the characters of short names.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Character positions of the 13 UTF-16 units in a long-name entry.
constexpr uint8_t kLongNameSlots[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// The one case rule of every name comparison, short or long: lower-case
// letters of the Latin, Greek and Cyrillic blocks and their capitals.
// `step` 2 marks a run where capital and small letter alternate; the small
// letter lies `distance` above its capital. Mappings into ASCII (dotless i,
// long s) are left out, so that no other name can match an ASCII one.
struct CaseRun {
  uint16_t first, last;  // small letters
  uint16_t step;
  int32_t distance;
};
constexpr CaseRun kCaseRuns[] = {
    {0x0061, 0x007A, 1, 0x20},  {0x00E0, 0x00F6, 1, 0x20},  {0x00F8, 0x00FE, 1, 0x20},
    {0x00FF, 0x00FF, 1, -0x79}, {0x0101, 0x012F, 2, 1},     {0x0133, 0x0137, 2, 1},
    {0x013A, 0x0148, 2, 1},     {0x014B, 0x0177, 2, 1},     {0x017A, 0x017E, 2, 1},
    {0x01CE, 0x01DC, 2, 1},     {0x01DF, 0x01EF, 2, 1},     {0x01F9, 0x021F, 2, 1},
    {0x0223, 0x0233, 2, 1},     {0x03AC, 0x03AC, 1, 0x26},  {0x03AD, 0x03AF, 1, 0x25},
    {0x03B1, 0x03C1, 1, 0x20},  {0x03C3, 0x03CB, 1, 0x20},
    // Final sigma after sigma, so that the capital's small letter is sigma.
    {0x03C2, 0x03C2, 1, 0x1F},  {0x03CC, 0x03CC, 1, 0x40},  {0x03CD, 0x03CE, 1, 0x3F},
    {0x03D9, 0x03EF, 2, 1},     {0x0430, 0x044F, 1, 0x20},  {0x0450, 0x045F, 1, 0x50},
    {0x0461, 0x0481, 2, 1},     {0x048B, 0x04BF, 2, 1},     {0x04C2, 0x04CE, 2, 1},
    {0x04CF, 0x04CF, 1, 0x0F},  {0x04D1, 0x052F, 2, 1},     {0x1E01, 0x1E95, 2, 1},
    {0x1EA1, 0x1EFF, 2, 1},
};

bool in_run(const CaseRun& run, uint32_t u) {
  return u >= run.first && u <= run.last && (u - run.first) % run.step == 0;
}

// The capital of a small letter; anything else unchanged.
uint16_t fold_case(uint16_t u) {
  if (u < 0x80) return (u >= 'a' && u <= 'z') ? static_cast<uint16_t>(u - 0x20) : u;
  for (const CaseRun& run : kCaseRuns) {
    if (in_run(run, u)) return static_cast<uint16_t>(u - run.distance);
  }
  return u;
}

// The small letter of a capital; anything else unchanged.
uint16_t lower_case(uint16_t u) {
  if (u < 0x80) return (u >= 'A' && u <= 'Z') ? static_cast<uint16_t>(u + 0x20) : u;
  for (const CaseRun& run : kCaseRuns) {
    if (in_run(run, u + static_cast<uint32_t>(run.distance))) return static_cast<uint16_t>(u + run.distance);
  }
  return u;
}

// The character of a short-name byte.
uint16_t cp437_char(uint8_t c) { return c < 0x80 ? c : kCp437High[c - 0x80]; }

// The code page 437 byte of a character, 0 when the code page lacks it.
uint8_t cp437_byte(uint16_t u) {
  if (u < 0x80) return static_cast<uint8_t>(u);
  for (int i = 0; i < 128; ++i) {
    if (kCp437High[i] == u) return static_cast<uint8_t>(0x80 + i);
  }
  return 0;
}

bool is_forbidden(uint32_t code_point) {
  if (code_point < 0x20 || code_point == 0x7F) return true;
  switch (code_point) {
    case '"': case '*': case ':': case '<': case '>': case '?': case '|':
      return true;
    default:
      return false;
  }
}

// Short-name form of one character: its capital in code page 437, as other
// systems store "café" (CAF\x90 shown in lower case); '_' (and a lossy name)
// for characters a short name cannot hold.
uint8_t short_name_char(uint16_t c, uint8_t* flags, bool* lower, bool* upper) {
  switch (c) {
    case '+': case ',': case ';': case '=': case '[': case ']':
      *flags |= kNameLossy;
      return '_';
    default:
      break;
  }
  uint16_t capital = fold_case(c);
  uint8_t byte = cp437_byte(capital);
  if (byte == 0) {
    *flags |= kNameLossy;
    return '_';
  }
  if (capital != c) {
    *lower = true;
    // The case bits bring back only the capital's own small letter: a final
    // sigma stored as a capital would come back as a plain sigma.
    if (lower_case(capital) != c) *flags |= kNameNeedsLong;
  } else if (lower_case(c) != c) {
    *upper = true;
  }
  return byte;
}

size_t encode_utf8(uint32_t code_point, char* out) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code_point >> 12));
    out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code_point >> 18));
  out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 4;
}

}  // namespace

FRESULT parse_name(const char* begin, const char* end, NameWork* work) {
  const auto* p = reinterpret_cast<const uint8_t*>(begin);
  const auto* e = reinterpret_cast<const uint8_t*>(end);
  uint32_t len = 0;
  while (p < e) {
    uint32_t code_point = *p++;
    int more = 0;
    uint32_t min = 0;
    if (code_point >= 0x80) {
      if ((code_point & 0xE0) == 0xC0) {
        code_point &= 0x1F, more = 1, min = 0x80;
      } else if ((code_point & 0xF0) == 0xE0) {
        code_point &= 0x0F, more = 2, min = 0x800;
      } else if ((code_point & 0xF8) == 0xF0) {
        code_point &= 0x07, more = 3, min = 0x10000;
      } else {
        return FR_INVALID_NAME;
      }
      for (int i = 0; i < more; ++i) {
        if (p >= e || (*p & 0xC0) != 0x80) return FR_INVALID_NAME;
        code_point = (code_point << 6) | (*p++ & 0x3F);
      }
      if (code_point < min || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return FR_INVALID_NAME;  // overlong forms, beyond Unicode, or a surrogate
      }
    }
    if (is_forbidden(code_point)) return FR_INVALID_NAME;
    if (code_point >= 0x10000) {
      if (len + 2 > kMaxNameUnits) return FR_INVALID_NAME;
      code_point -= 0x10000;
      work->name[len++] = static_cast<uint16_t>(0xD800 | (code_point >> 10));
      work->name[len++] = static_cast<uint16_t>(0xDC00 | (code_point & 0x3FF));
    } else {
      if (len + 1 > kMaxNameUnits) return FR_INVALID_NAME;
      work->name[len++] = static_cast<uint16_t>(code_point);
    }
  }
  // Trailing dots and spaces are not part of a name.
  while (len > 0 && (work->name[len - 1] == ' ' || work->name[len - 1] == '.')) --len;
  if (len == 0) return FR_INVALID_NAME;
  work->name[len] = 0;

  // Short form: leading dots and spaces dropped, body up to 8 and extension
  // up to 3 characters around the last dot.
  uint8_t flags = 0;
  std::memset(work->short_name, ' ', 11);
  uint32_t start = 0;
  while (start < len && (work->name[start] == ' ' || work->name[start] == '.')) ++start;
  if (start > 0) flags |= kNameLossy;
  uint32_t dot = len;
  for (uint32_t i = len; i > start; --i) {
    if (work->name[i - 1] == '.') {
      dot = i - 1;
      break;
    }
  }
  bool body_lower = false, body_upper = false, ext_lower = false, ext_upper = false;
  uint32_t n = 0;
  for (uint32_t i = start; i < dot; ++i) {
    uint16_t c = work->name[i];
    if (c == ' ' || c == '.') {
      flags |= kNameLossy;
      continue;
    }
    if (n == 8) {
      flags |= kNameLossy;
      break;
    }
    work->short_name[n++] = short_name_char(c, &flags, &body_lower, &body_upper);
  }
  if (n == 0) {
    work->short_name[0] = '_';
    flags |= kNameLossy;
  }
  n = 0;
  for (uint32_t i = dot + 1; i < len; ++i) {
    uint16_t c = work->name[i];
    if (c == ' ') {
      flags |= kNameLossy;
      continue;
    }
    if (n == 3) {
      flags |= kNameLossy;
      break;
    }
    work->short_name[8 + n++] = short_name_char(c, &flags, &ext_lower, &ext_upper);
  }
  // Mixed case within a part cannot be expressed by the case bits.
  if ((body_lower && body_upper) || (ext_lower && ext_upper)) flags |= kNameNeedsLong;
  if (body_lower && !body_upper) flags |= kNameBodyLower;
  if (ext_lower && !ext_upper) flags |= kNameExtLower;
  if (flags & kNameLossy) flags |= kNameNeedsLong;
  work->flags = flags;
  work->entry_name_valid = false;
  return FR_OK;
}

uint8_t short_name_checksum(const uint8_t* short_name) {
  uint8_t checksum = 0;
  for (int i = 0; i < 11; ++i) {
    checksum = static_cast<uint8_t>(((checksum & 1) << 7) + (checksum >> 1) + short_name[i]);
  }
  return checksum;
}

bool short_names_equal(const uint8_t* stored, const uint8_t* wanted) {
  for (int i = 0; i < 11; ++i) {
    uint8_t a = stored[i];
    // A stored first byte 0x05 stands for a real 0xE5, which would read as deleted.
    if (i == 0 && a == 0x05) a = kDeletedMark;
    if (fold_case(cp437_char(a)) != fold_case(cp437_char(wanted[i]))) return false;
  }
  return true;
}

bool names_equal(const uint16_t* a, const uint16_t* b) {
  for (;; ++a, ++b) {
    if (fold_case(*a) != fold_case(*b)) return false;
    if (*a == 0) return true;
  }
}

bool read_long_name_part(uint16_t* name, const uint8_t* entry) {
  if (read_le16(entry + LDIR_FstClusLO) != 0) return false;
  uint32_t ord = entry[LDIR_Ord] & 0x3F;
  if (ord == 0 || (ord - 1) * 13 >= kMaxNameUnits) return false;
  uint32_t i = (ord - 1) * 13;
  bool ended = false;
  for (uint8_t slot : kLongNameSlots) {
    uint16_t unit = read_le16(entry + slot);
    if (ended) continue;
    if (unit == 0) {
      ended = true;
      name[i] = 0;
      continue;
    }
    if (i >= kMaxNameUnits) return false;
    name[i++] = unit;
  }
  if ((entry[LDIR_Ord] & kLastLongEntry) && !ended) name[i] = 0;
  return true;
}

void write_long_name_part(const uint16_t* name, uint8_t* entry, uint8_t ord, uint8_t count,
                          uint8_t checksum) {
  std::memset(entry, 0, kEntrySize);
  entry[LDIR_Ord] = static_cast<uint8_t>(ord | (ord == count ? kLastLongEntry : 0));
  entry[LDIR_Attr] = kAttrLongName;
  entry[LDIR_Type] = 0;
  entry[LDIR_Chksum] = checksum;
  uint32_t i = (ord - 1u) * 13u;
  bool ended = false;
  for (uint8_t slot : kLongNameSlots) {
    uint16_t unit;
    if (ended) {
      unit = 0xFFFF;  // padding after the terminator
    } else {
      unit = name[i];
      if (unit == 0) ended = true;
      else ++i;
    }
    write_le16(entry + slot, unit);
  }
}

uint32_t name_length(const uint16_t* name) {
  uint32_t n = 0;
  while (name[n]) ++n;
  return n;
}

bool utf16_to_utf8(const uint16_t* name, char* out, size_t cap) {
  size_t o = 0;
  for (size_t i = 0; name[i]; ++i) {
    uint32_t code_point = name[i];
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      uint32_t lo = name[i + 1];
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (lo - 0xDC00);
      ++i;
    } else if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
      return false;
    }
    char tmp[4];
    size_t n = encode_utf8(code_point, tmp);
    if (o + n + 1 > cap) return false;
    std::memcpy(out + o, tmp, n);
    o += n;
  }
  out[o] = 0;
  return true;
}

void short_name_text(const uint8_t* entry, bool apply_case, bool ascii_only, char* out, size_t cap) {
  size_t o = 0;
  auto emit = [&](uint8_t c, bool lower) {
    char tmp[4];
    size_t n;
    if (c >= 0x80 && ascii_only) {
      tmp[0] = '?';
      n = 1;
    } else {
      uint16_t u = cp437_char(c);
      n = encode_utf8(lower ? lower_case(u) : u, tmp);
    }
    if (o + n + 1 > cap) return;
    std::memcpy(out + o, tmp, n);
    o += n;
  };
  uint8_t case_bits = entry[DIR_NTres];
  int body_end = 8;
  while (body_end > 0 && entry[body_end - 1] == ' ') --body_end;
  for (int i = 0; i < body_end; ++i) {
    uint8_t c = entry[i];
    if (i == 0 && c == 0x05) c = kDeletedMark;  // a real 0xE5 first byte
    emit(c, apply_case && (case_bits & kCaseBodyLower));
  }
  int ext_end = 11;
  while (ext_end > 8 && entry[ext_end - 1] == ' ') --ext_end;
  if (ext_end > 8) {
    emit('.', false);
    for (int i = 8; i < ext_end; ++i) emit(entry[i], apply_case && (case_bits & kCaseExtLower));
  }
  out[o] = 0;
}

void numbered_short_name(const uint8_t* basis, uint32_t n, uint8_t* out) {
  char tail[12];
  int tl = 0;
  char digits[10];
  int nd = 0;
  do {
    digits[nd++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  tail[tl++] = '~';
  while (nd > 0) tail[tl++] = digits[--nd];
  std::memcpy(out, basis, 11);
  int body = 8;
  while (body > 0 && basis[body - 1] == ' ') --body;
  int keep = body < 8 - tl ? body : 8 - tl;
  std::memset(out, ' ', 8);
  std::memcpy(out, basis, keep);
  std::memcpy(out + keep, tail, tl);
}

}  // namespace fatfs::detail
