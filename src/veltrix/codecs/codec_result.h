// What a codec entry point hands the asset-compression workload: encoded
// bytes plus the facts needed to decode them again.
#pragma once

#include <cstdint>
#include <string>

namespace codecs {

// Which codec produced a result (or, in the workload's item list, which codec
// an item goes to). The values are stored in results; there is no code 3.
enum CodecFormat : int32_t {
  kCodecFormatASTC = 1,   // ASTC texture, 6x6 blocks
  kCodecFormatBC7 = 2,    // BC7 texture, 4x4 blocks
  kCodecFormatDraco = 4,  // Draco mesh
};

// The workload's own spelling of the same codes.
using AssetFormat = CodecFormat;
inline constexpr AssetFormat kAssetFormatASTC = kCodecFormatASTC;
inline constexpr AssetFormat kAssetFormatBC7 = kCodecFormatBC7;
inline constexpr AssetFormat kAssetFormatDraco = kCodecFormatDraco;

// One encoded item. A plain value: `data` comes from base::detail::alloc and
// whoever holds the result releases it with base::free; copies share the
// pointer. `size` is the byte length of `data` for every codec. `width`,
// `height` and `channels` describe the source texture and stay 0 for a mesh.
struct CodecResult {
  int32_t format = 0;
  std::string name;
  uint64_t size = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;
  uint8_t* data = nullptr;
};

}  // namespace codecs
