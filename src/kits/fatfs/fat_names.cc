// Names: UTF-8 path components to UTF-16 long names and 8.3 short names,
// case folding, long-name entries and their checksum.
#include "kits/fatfs/fat_internal.h"

namespace fatfs::detail {

namespace {

// Code page 437, bytes 0x80-0xFF, for short names written by other systems.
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
constexpr uint8_t kLfnSlots[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Simple upper-case folding for Latin, Greek and Cyrillic letters; enough
// for case-blind look-ups of the names the workloads use.
uint16_t fold(uint16_t u) {
  if (u >= 'a' && u <= 'z') return static_cast<uint16_t>(u - 0x20);
  if (u < 0x80) return u;
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<uint16_t>(u - 0x20);
  if (u == 0xFF) return 0x178;
  if (u >= 0x3B1 && u <= 0x3C9 && u != 0x3C2) return static_cast<uint16_t>(u - 0x20);
  if (u >= 0x430 && u <= 0x44F) return static_cast<uint16_t>(u - 0x20);
  if (u >= 0x450 && u <= 0x45F) return static_cast<uint16_t>(u - 0x50);
  return u;
}

bool forbidden(uint32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return true;
  switch (cp) {
    case '"': case '*': case ':': case '<': case '>': case '?': case '|':
      return true;
    default:
      return false;
  }
}

// Short-name form of one character; '_' (and a lossy name) for characters a
// short name cannot hold.
uint8_t short_char(uint16_t c, uint8_t* ns, bool* lower, bool* upper) {
  if (c >= 0x80) {
    *ns |= NS_LOSS;
    return '_';
  }
  switch (c) {
    case '+': case ',': case ';': case '=': case '[': case ']':
      *ns |= NS_LOSS;
      return '_';
    default:
      break;
  }
  if (c >= 'a' && c <= 'z') {
    *lower = true;
    return static_cast<uint8_t>(c - 0x20);
  }
  if (c >= 'A' && c <= 'Z') *upper = true;
  return static_cast<uint8_t>(c);
}

size_t put_utf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

FRESULT make_name(const char* begin, const char* end, NameWork* work) {
  const auto* p = reinterpret_cast<const uint8_t*>(begin);
  const auto* e = reinterpret_cast<const uint8_t*>(end);
  uint32_t len = 0;
  while (p < e) {
    uint32_t cp = *p++;
    int more = 0;
    uint32_t min = 0;
    if (cp >= 0x80) {
      if ((cp & 0xE0) == 0xC0) {
        cp &= 0x1F, more = 1, min = 0x80;
      } else if ((cp & 0xF0) == 0xE0) {
        cp &= 0x0F, more = 2, min = 0x800;
      } else if ((cp & 0xF8) == 0xF0) {
        cp &= 0x07, more = 3, min = 0x10000;
      } else {
        return FR_INVALID_NAME;
      }
      for (int i = 0; i < more; ++i) {
        if (p >= e || (*p & 0xC0) != 0x80) return FR_INVALID_NAME;
        cp = (cp << 6) | (*p++ & 0x3F);
      }
      if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return FR_INVALID_NAME;
    }
    if (forbidden(cp)) return FR_INVALID_NAME;
    if (cp >= 0x10000) {
      if (len + 2 > kMaxNameUnits) return FR_INVALID_NAME;
      cp -= 0x10000;
      work->lfn[len++] = static_cast<uint16_t>(0xD800 | (cp >> 10));
      work->lfn[len++] = static_cast<uint16_t>(0xDC00 | (cp & 0x3FF));
    } else {
      if (len + 1 > kMaxNameUnits) return FR_INVALID_NAME;
      work->lfn[len++] = static_cast<uint16_t>(cp);
    }
  }
  // Trailing dots and spaces are not part of a name.
  while (len > 0 && (work->lfn[len - 1] == ' ' || work->lfn[len - 1] == '.')) --len;
  if (len == 0) return FR_INVALID_NAME;
  work->lfn[len] = 0;

  // Short form: leading dots and spaces dropped, body up to 8 and extension
  // up to 3 characters around the last dot.
  uint8_t ns = 0;
  std::memset(work->sfn, ' ', 11);
  uint32_t si = 0;
  while (si < len && (work->lfn[si] == ' ' || work->lfn[si] == '.')) ++si;
  if (si > 0) ns |= NS_LOSS;
  uint32_t dot = len;
  for (uint32_t i = len; i > si; --i) {
    if (work->lfn[i - 1] == '.') {
      dot = i - 1;
      break;
    }
  }
  bool body_lower = false, body_upper = false, ext_lower = false, ext_upper = false;
  uint32_t n = 0;
  for (uint32_t i = si; i < dot; ++i) {
    uint16_t c = work->lfn[i];
    if (c == ' ' || c == '.') {
      ns |= NS_LOSS;
      continue;
    }
    if (n == 8) {
      ns |= NS_LOSS;
      break;
    }
    work->sfn[n++] = short_char(c, &ns, &body_lower, &body_upper);
  }
  if (n == 0) {
    work->sfn[0] = '_';
    ns |= NS_LOSS;
  }
  n = 0;
  for (uint32_t i = dot + 1; i < len; ++i) {
    uint16_t c = work->lfn[i];
    if (c == ' ') {
      ns |= NS_LOSS;
      continue;
    }
    if (n == 3) {
      ns |= NS_LOSS;
      break;
    }
    work->sfn[8 + n++] = short_char(c, &ns, &ext_lower, &ext_upper);
  }
  // Mixed case within a part cannot be expressed by the case bits.
  if ((body_lower && body_upper) || (ext_lower && ext_upper)) ns |= NS_LFN;
  if (body_lower && !body_upper) ns |= NS_BODY;
  if (ext_lower && !ext_upper) ns |= NS_EXT;
  if (ns & NS_LOSS) ns |= NS_LFN;
  work->ns = ns;
  work->rd_valid = false;
  return FR_OK;
}

uint8_t sfn_checksum(const uint8_t* sfn) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
  return sum;
}

bool names_equal(const uint16_t* a, const uint16_t* b) {
  for (;; ++a, ++b) {
    if (fold(*a) != fold(*b)) return false;
    if (*a == 0) return true;
  }
}

bool pick_lfn(uint16_t* rd, const uint8_t* entry) {
  if (ld16(entry + LDIR_FstClusLO) != 0) return false;
  uint32_t ord = entry[LDIR_Ord] & 0x3F;
  if (ord == 0 || (ord - 1) * 13 >= kMaxNameUnits) return false;
  uint32_t i = (ord - 1) * 13;
  bool ended = false;
  for (uint8_t slot : kLfnSlots) {
    uint16_t wc = ld16(entry + slot);
    if (ended) continue;
    if (wc == 0) {
      ended = true;
      rd[i] = 0;
      continue;
    }
    if (i >= kMaxNameUnits) return false;
    rd[i++] = wc;
  }
  if ((entry[LDIR_Ord] & kLastLongEntry) && !ended) rd[i] = 0;
  return true;
}

void put_lfn(const uint16_t* lfn, uint8_t* entry, uint8_t ord, uint8_t count, uint8_t sum) {
  std::memset(entry, 0, kEntrySize);
  entry[LDIR_Ord] = static_cast<uint8_t>(ord | (ord == count ? kLastLongEntry : 0));
  entry[LDIR_Attr] = AM_LFN;
  entry[LDIR_Type] = 0;
  entry[LDIR_Chksum] = sum;
  uint32_t i = (ord - 1u) * 13u;
  bool ended = false;
  for (uint8_t slot : kLfnSlots) {
    uint16_t wc;
    if (ended) {
      wc = 0xFFFF;  // padding after the terminator
    } else {
      wc = lfn[i];
      if (wc == 0) ended = true;
      else ++i;
    }
    st16(entry + slot, wc);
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
    uint32_t cp = name[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t lo = name[i + 1];
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    char tmp[4];
    size_t n = put_utf8(cp, tmp);
    if (o + n + 1 > cap) return false;
    std::memcpy(out + o, tmp, n);
    o += n;
  }
  out[o] = 0;
  return true;
}

void sfn_to_text(const uint8_t* entry, bool apply_case, bool ascii_only, char* out, size_t cap) {
  size_t o = 0;
  auto emit = [&](uint8_t c, bool lower) {
    char tmp[4];
    size_t n;
    if (c < 0x80) {
      tmp[0] = static_cast<char>(lower && c >= 'A' && c <= 'Z' ? c + 0x20 : c);
      n = 1;
    } else if (ascii_only) {
      tmp[0] = '?';
      n = 1;
    } else {
      n = put_utf8(kCp437High[c - 0x80], tmp);
    }
    if (o + n + 1 > cap) return;
    std::memcpy(out + o, tmp, n);
    o += n;
  };
  uint8_t nt = entry[DIR_NTres];
  int body_end = 8;
  while (body_end > 0 && entry[body_end - 1] == ' ') --body_end;
  for (int i = 0; i < body_end; ++i) {
    uint8_t c = entry[i];
    if (i == 0 && c == 0x05) c = kDeletedMark;  // a real 0xE5 first byte
    emit(c, apply_case && (nt & NT_BODY_LOWER));
  }
  int ext_end = 11;
  while (ext_end > 8 && entry[ext_end - 1] == ' ') --ext_end;
  if (ext_end > 8) {
    emit('.', false);
    for (int i = 8; i < ext_end; ++i) emit(entry[i], apply_case && (nt & NT_EXT_LOWER));
  }
  out[o] = 0;
}

void make_numbered_sfn(const uint8_t* basis, uint32_t n, uint8_t* out) {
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
