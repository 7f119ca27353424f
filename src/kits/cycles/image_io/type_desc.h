// The data type of one pixel or attribute value (8 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ccl {

struct TypeDesc {
  enum BASETYPE : uint8_t {
    UNKNOWN, NONE, UINT8, INT8, UINT16, INT16, UINT32, INT32, UINT64, INT64, HALF, FLOAT, DOUBLE, STRING, PTR,
  };
  enum AGGREGATE : uint8_t { SCALAR = 1, VEC2 = 2, VEC3 = 3, VEC4 = 4, MATRIX33 = 9, MATRIX44 = 16 };

  uint8_t basetype = UNKNOWN;
  uint8_t aggregate = SCALAR;
  uint8_t vecsemantics = 0;
  uint8_t reserved = 0;
  // Array length; 0 means not an array.
  int32_t arraylen = 0;

  constexpr TypeDesc() = default;
  constexpr TypeDesc(BASETYPE b, AGGREGATE a = SCALAR, int32_t array_length = 0)
      : basetype(b), aggregate(a), arraylen(array_length) {}

  // Bytes of one value of the base type: 0, 0, 1, 1, 2, 2, 4, 4, 8, 8, 2, 4,
  // 8, 8, 8 for basetypes 0-14; 0 above 14.
  size_t basesize() const;

  // aggregate x basesize x (arraylen when 2 or more, else 1). A negative
  // arraylen writes the "arraylen >= 0" check line and counts as 1.
  size_t size() const;

  // True for HALF, FLOAT and DOUBLE.
  bool is_floating_point() const;

  friend bool operator==(const TypeDesc&, const TypeDesc&) = default;
};

static_assert(sizeof(TypeDesc) == 8);

inline constexpr TypeDesc TypeUnknown(TypeDesc::UNKNOWN);
inline constexpr TypeDesc TypeFloat(TypeDesc::FLOAT);
inline constexpr TypeDesc TypeInt(TypeDesc::INT32);
inline constexpr TypeDesc TypeString(TypeDesc::STRING);

}  // namespace ccl
