/*
 * Converts whole RGBA images to and from BC7, where each 4x4 block of pixels takes 16 bytes. Both
 * directions number the blocks row by row and copy four 16-byte pixel rows between the image and a
 * 64-byte block buffer. Encoding spreads the block rows over TBB workers, while decoding walks the
 * blocks in sequence on the calling thread. Dimensions must be multiples of 4 and the images must
 * have four channels.
 */
#include "veltrix/codecs/bcn.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <cstring>

#include "base/memory.h"
#include "base/scoped_fpcr.h"
#include "veltrix/check_exception.h"
#include "veltrix/codecs/bc7_decoder.h"
#include "veltrix/codecs/bc7_encoder.h"

namespace codecs {

void bc7_encode_tbb(base::Image<unsigned char>& img, uint8_t** data, uint64_t* size) {
  VELTRIX_CHECK(img.width() % 4 == 0);
  VELTRIX_CHECK(img.height() % 4 == 0);
  VELTRIX_CHECK(img.channels() == 4);

  const int blocks_across = img.width() / 4;
  const int blocks_down = img.height() / 4;
  // Widened before multiplying so the product is not computed in int. An 8x8 image has 2 * 2
  // blocks and needs 64 bytes.
  const uint64_t bytes = static_cast<uint64_t>(blocks_across) * static_cast<uint64_t>(blocks_down) * 16;
  auto* out = static_cast<uint8_t*>(base::detail::alloc(bytes));

  // Shared by reference among the workers, so it must stay unchanged while they run. Passed to
  // bc7_estimate_partition, a partition_limit of 32 ends the search after position 31.
  BC7EncodeParams params;
  params.partition_limit = 32;
  params.channel_weights[0] = 128;
  params.channel_weights[1] = 64;
  params.channel_weights[2] = 16;
  params.channel_weights[3] = 32;
  params.search_level = 0;
  params.perceptual_error = false;
  params.least_squares = true;
  params.partition_filter = true;
  params.alpha_mode5 = true;
  params.alpha_mode7 = true;

  const size_t stride = static_cast<size_t>(img.stride());
  const size_t channels = static_cast<size_t>(img.channels());
  const unsigned char* pixels = img.data();

  base::ScopedFpcr restore;
  if (blocks_down > 0) {
    // Workers compute with the caller's flush-to-zero state.
    tbb::task_group_context context(tbb::task_group_context::bound,
                                    tbb::task_group_context::default_traits | tbb::task_group_context::fp_settings);
    // No locking is needed: each block has its own output slot, and block_pixels is local to the
    // task. The call returns only when all rows are done, so the outputs are set after the buffer
    // is filled.
    tbb::parallel_for(
        tbb::blocked_range<int>(0, blocks_down, 1),
        [&](const tbb::blocked_range<int>& rows) {
          uint8_t block_pixels[64];
          for (int i = rows.begin(); i != rows.end(); ++i)
            for (int j = 0; j < blocks_across; ++j) {
              // Rows are copied one by one because stride may exceed the pixel bytes of a row.
              for (size_t k = 0; k < 4; ++k)
                std::memcpy(block_pixels + 16 * k, pixels + stride * (4 * static_cast<size_t>(i) + k) + channels * 4 * j,
                            16);
              // The slot follows from the block position alone, whatever order the workers run in:
              // with 4 blocks across, row 1, column 2 is block 6, at byte 96.
              bc7_encode_block(out + (static_cast<size_t>(i) * blocks_across + j) * 16, block_pixels, params);
            }
        },
        tbb::auto_partitioner(), context);
  }
  *data = out;
  *size = bytes;
}

base::Image<unsigned char> bc7_decode_image(const uint8_t* data, uint64_t size, int width, int height,
                                            int channels) {
  VELTRIX_CHECK(width % 4 == 0);
  VELTRIX_CHECK(height % 4 == 0);
  VELTRIX_CHECK(channels == 4);
  // Zero or negative dimensions count as no blocks, which keeps a negative value from turning into
  // a huge unsigned count.
  const uint64_t blocks = width > 0 && height > 0 ? static_cast<uint64_t>(width / 4) * (height / 4) : 0;
  // A short buffer would otherwise be read past its end.
  VELTRIX_CHECK(size >= blocks * 16);

  base::Image<unsigned char> image(width, height, base::kImageFormatRGBA, 1);
  if (width < 4 || height < 4) return image;
  const size_t stride = static_cast<size_t>(image.stride());
  unsigned char* pixels = image.data();
  const uint8_t* source = data;
  for (int i = 0; i < height / 4; ++i)
    for (int j = 0; j < width / 4; ++j) {
      // Cleared per block: a rejected (reserved-mode) block writes nothing
      // and must not inherit its neighbour's texels.
      uint8_t block_pixels[64] = {};
      bc7_decode_block(source, block_pixels);
      // Advances even after a rejected block, keeping the source in step with the image position.
      source += 16;
      for (size_t k = 0; k < 4; ++k)
        std::memcpy(pixels + stride * (4 * static_cast<size_t>(i) + k) + static_cast<size_t>(channels) * 4 * j,
                    block_pixels + 16 * k, 16);
    }
  return image;
}

}  // namespace codecs
