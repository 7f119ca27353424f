/*
 * Turns one element of raw memory into comma-separated text, guided by a table of field kinds and
 * offsets instead of the element's type.
 */
#include "thorium/buffer.h"

#include <cstring>
#include <ostream>

namespace thorium {

void write_fields(std::ostream& out, const void* element, const TextField* fields, size_t count,
                  bool comma_after_each) {
  const auto* bytes = static_cast<const unsigned char*>(element);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && !comma_after_each) out << ',';
    const unsigned char* at = bytes + fields[i].offset;
    switch (fields[i].kind) {
      case TextField::kFloat: {
        float value;
        // Copying the bytes out avoids any alignment or aliasing demand on the untyped pointer.
        std::memcpy(&value, at, sizeof(value));
        out << static_cast<double>(value);
        break;
      }
      case TextField::kInt: {
        int32_t value;
        std::memcpy(&value, at, sizeof(value));
        out << value;
        break;
      }
      case TextField::kUnsigned: {
        uint32_t value;
        std::memcpy(&value, at, sizeof(value));
        out << value;
        break;
      }
      case TextField::kChar:
        out << static_cast<char>(*at);
        break;
    }
    // Fields 1, 2 and 3 give "1,2,3," here, against "1,2,3" with separators only; a count of 0
    // writes nothing.
    if (comma_after_each) out << ',';
  }
}

}  // namespace thorium
