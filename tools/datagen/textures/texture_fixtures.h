// Deterministic synthetic RGBA textures: the same kind, size and seed give
// the same bytes on every machine (integer arithmetic and a fixed-seed
// generator only).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/image/image.h"

namespace datagen {

enum class TextureKind {
  kPhoto,          // smooth colour fields, fine noise and hard edges, opaque
  kAlphaGradient,  // colour ramp with an alpha ramp from 0 to 255
  kFlat,           // one colour per texture, opaque
  kTwoColor,       // 4x4 blocks split in two flat colours, opaque
};

// The kind named "photo", "alpha-gradient", "flat" or "two-color"; false
// for any other name.
bool parse_texture_kind(std::string_view name, TextureKind* kind);

// A width x height RGBA texture with rows width * 4 bytes apart (row
// alignment 1). Width and height may be any size from 0.
base::Image<unsigned char> make_texture(TextureKind kind, int width, int height, uint32_t seed);

}  // namespace datagen
