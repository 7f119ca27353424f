// How the path tracer's device records are saved one per line when a buffer
// is dumped: every 32-bit word in order, floats as floats and integers as
// unsigned numbers.
#pragma once

#include <cstddef>
#include <ostream>
#include <type_traits>

#include "thorium/buffer.h"
#include "veltrix/workload/gpu/path-tracer/bvh.h"
#include "veltrix/workload/gpu/path-tracer/scene_records.h"

namespace pathtrace {

// The kinds of a record's words, first to last; F float, U unsigned.
template <typename T>
struct RecordWords;

#define PATHTRACE_RECORD_WORDS(Type, text) \
  template <>                              \
  struct RecordWords<Type> {               \
    static constexpr const char* kinds = text; \
  };
PATHTRACE_RECORD_WORDS(float3, "FFFF")
PATHTRACE_RECORD_WORDS(Triangle, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFUUUU")
PATHTRACE_RECORD_WORDS(RTTriangle, "FFFFFFFFFFFF")
PATHTRACE_RECORD_WORDS(PackedMaterial, "UUUUU")
PATHTRACE_RECORD_WORDS(Light, "FFFFFFFFUUUU")
PATHTRACE_RECORD_WORDS(Texture, "UUUU")
PATHTRACE_RECORD_WORDS(SceneInfo, "UUUU")
PATHTRACE_RECORD_WORDS(Camera, "FFFFFFFFFFFFFFFF")
PATHTRACE_RECORD_WORDS(LinearBVHNode, "FFFFFFFFUUUU")
PATHTRACE_RECORD_WORDS(Ray, "FFFFFFFF")
PATHTRACE_RECORD_WORDS(Hit, "FFUF")
#undef PATHTRACE_RECORD_WORDS

template <typename T, typename = void>
struct IsRecord : std::false_type {};
template <typename T>
struct IsRecord<T, std::void_t<decltype(RecordWords<T>::kinds)>> : std::true_type {};

}  // namespace pathtrace

namespace thorium {

template <typename T>
struct ElementText<T, std::enable_if_t<pathtrace::IsRecord<T>::value>> {
  static void write(std::ostream& out, const T& value) {
    constexpr const char* kinds = pathtrace::RecordWords<T>::kinds;
    static_assert(std::char_traits<char>::length(kinds) * 4 == sizeof(T));
    TextField fields[sizeof(T) / 4];
    for (size_t i = 0; i < sizeof(T) / 4; ++i)
      fields[i] = {kinds[i] == 'F' ? TextField::kFloat : TextField::kUnsigned, i * 4};
    write_fields(out, &value, fields, sizeof(T) / 4);
  }
};

}  // namespace thorium
