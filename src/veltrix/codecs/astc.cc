#include "veltrix/codecs/astc.h"

#include <astcenc.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "base/memory.h"
#include "base/scoped_fpcr.h"

namespace codecs {
namespace {

constexpr unsigned kBlockSize = 6;
constexpr float kQuality = 60.0f;  // the library's medium preset
constexpr astcenc_swizzle kIdentity = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};

void throw_if_failed(astcenc_error status, const char* call) {
  if (status != ASTCENC_SUCCESS)
    throw std::runtime_error(std::string(call) + "() failed: " + astcenc_get_error_string(status));
}

struct ContextFree {
  void operator()(astcenc_context* context) const { astcenc_context_free(context); }
};
using Context = std::unique_ptr<astcenc_context, ContextFree>;

// A fresh context per call: a reused one would need astcenc_compress_reset
// between images, and calls from several threads would share it.
Context make_context(unsigned threads) {
  astcenc_config config;
  throw_if_failed(astcenc_config_init(ASTCENC_PRF_LDR, kBlockSize, kBlockSize, 1, kQuality, 0, &config),
                  "astcenc_config_init");
  astcenc_context* context = nullptr;
  throw_if_failed(astcenc_context_alloc(&config, threads, &context), "astcenc_context_alloc");
  return Context(context);
}

astcenc_image describe(int width, int height, void** slice) {
  astcenc_image image;
  image.dim_x = static_cast<unsigned>(width);
  image.dim_y = static_cast<unsigned>(height);
  image.dim_z = 1;
  image.data_type = ASTCENC_TYPE_U8;
  image.data = slice;
  return image;
}

}  // namespace

void astc_encode_tbb(base::Image<unsigned char>& image, uint8_t** data, uint64_t* size) {
  // The library reads width * height packed four-byte texels from the buffer;
  // anything else would be read past its rows.
  if (image.channels() != 4)
    throw std::runtime_error("ASTC source needs 4 channels, not " + std::to_string(image.channels()));
  if (image.stride() != image.width() * 4)
    throw std::runtime_error("ASTC source rows must be packed: stride " + std::to_string(image.stride()) +
                             " for width " + std::to_string(image.width()));

  const int threads = tbb::this_task_arena::max_concurrency();
  Context context = make_context(static_cast<unsigned>(threads > 0 ? threads : 1));

  const uint64_t bytes = static_cast<uint64_t>((image.width() + 5) / 6) *
                         static_cast<uint64_t>((image.height() + 5) / 6) * 16;
  std::unique_ptr<uint8_t, base::detail::Deleter> out(static_cast<uint8_t*>(base::detail::alloc(bytes)));
  void* slice = image.data();
  astcenc_image source = describe(image.width(), image.height(), &slice);

  base::ScopedFpcr restore;
  if (threads >= 1) {
    // Workers compute with the caller's flush-to-zero state.
    tbb::task_group_context group(tbb::task_group_context::bound,
                                  tbb::task_group_context::default_traits | tbb::task_group_context::fp_settings);
    // One thread index per task. The library hands out blocks to whichever
    // indices arrive, so in a busier arena late indices find no work left.
    tbb::parallel_for(
        tbb::blocked_range<int>(0, threads, 1),
        [&](const tbb::blocked_range<int>& indices) {
          const astcenc_error status = astcenc_compress_image(context.get(), &source, &kIdentity, out.get(),
                                                              bytes, static_cast<unsigned>(indices.begin()));
          throw_if_failed(status, "astcenc_compress_image");
        },
        tbb::static_partitioner(), group);
  }
  *data = out.release();
  *size = bytes;
}

base::Image<unsigned char> astc_decode_image(const uint8_t* data, uint64_t size, int width, int height) {
  base::Image<unsigned char> image(width, height, base::kImageFormatRGBA, 1);
  Context context = make_context(1);
  void* slice = image.data();
  astcenc_image target = describe(width, height, &slice);
  throw_if_failed(astcenc_decompress_image(context.get(), data, size, &target, &kIdentity, 0),
                  "astcenc_decompress_image");
  return image;
}

}  // namespace codecs
