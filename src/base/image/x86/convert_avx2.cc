/*
 * Turns RGBA rows into one luma byte per pixel, or four-channel rows into packed three-channel
 * ones, and passes other inputs to the twin's bodies. Both loops take whole blocks first and
 * finish each row pixel by pixel with the same result. The destination must already have room for
 * the source's size, as nothing here allocates.
 */
#include <immintrin.h>

#include <cstdint>

#include "base/image/convert_bodies.h"
#include "base/image/x86/avx2_lanes.h"

namespace base::avx2 {

namespace {

// Luma of eight RGBA pixels in 32-bit lanes. vpmaddwd multiplies signed
// words, so 38470 G is formed as G << 16 minus 27066 G.
inline __m256i luma8(__m256i p) {
  const __m256i low_bytes = _mm256_set1_epi32(0x00ff00ff);
  const __m256i rb = _mm256_and_si256(p, low_bytes);
  const __m256i ga = _mm256_and_si256(_mm256_srli_epi32(p, 8), low_bytes);
  // Each 32-bit lane holds R in its low word and B in its high word, so one vpmaddwd yields 19596
  // R + 7470 B.
  const __m256i sum_rb = _mm256_madd_epi16(rb, _mm256_set1_epi32(19596 | (7470 << 16)));
  // The mask leaves the high word of the weight zero, so alpha adds nothing.
  const __m256i sum_g = _mm256_madd_epi16(ga, _mm256_set1_epi32(-27066 & 0xffff));
  const __m256i g16 = _mm256_slli_epi32(_mm256_and_si256(ga, _mm256_set1_epi32(0xff)), 16);
  // The weights add up to 65536, so white gives 255 * 65536 >> 16 = 255 and the result always fits
  // a byte, as pack_bytes needs. The negative G part cancels against g16 in wrapping 32-bit
  // addition.
  return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(sum_rb, sum_g), g16), 16);
}

inline __m256i load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

}  // namespace

void convert_grayscale(Image<unsigned char>& dst, const Image<unsigned char>& src) {
  if (src.format() != kImageFormatRGBA) return twin::convert_grayscale(dst, src);
  const int width = src.width();
  for (int y = 0; y < src.height(); ++y) {
    const uint8_t* in = src.data() + static_cast<size_t>(y) * src.stride();
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    int x = 0;
    for (; x + 32 <= width; x += 32, in += 128) {
      const __m256i luma = pack_bytes(luma8(load(in)), luma8(load(in + 32)),
                                      luma8(load(in + 64)), luma8(load(in + 96)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), luma);
    }
    // Same integer weights and shift as luma8, so a pixel's value does not depend on which loop
    // handles it.
    for (; x < width; ++x, in += 4) {
      const uint32_t sum = 19596u * in[0] + 38470u * in[1] + 7470u * in[2];
      out[x] = static_cast<uint8_t>(sum >> 16);
    }
  }
}

void convert_rgba_to_rgb(Image<unsigned char>& dst, const Image<unsigned char>& src) {
  // Per 128-bit half: the 12 colour bytes of 4 pixels first, then one
  // dword permutation joins the halves into 24 bytes.
  const __m256i drop_alpha = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1,
                                              -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14,
                                              -1, -1, -1, -1);
  // Dwords 3 and 7 hold only the zeros left by the shuffle; they go last, and the 24 colour bytes
  // become contiguous.
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  const int width = src.width();
  for (int y = 0; y < src.height(); ++y) {
    const uint8_t* in = src.data() + static_cast<size_t>(y) * src.stride();
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    int x = 0;
    for (; x + 8 <= width; x += 8, in += 32, out += 24) {
      const __m256i v =
          _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(load(in), drop_alpha), join);
      // Stores 16 and then 8 bytes, exactly the 24 produced; a full 32-byte store could run past
      // the end of the row.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(v, 1));
    }
    for (; x < width; ++x, in += 4, out += 3) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
    }
  }
}

void fill_colour(Image<unsigned char>& dst, const Image<unsigned char>& src) {
  // Only channel counts are compared, so the first three bytes keep their order whatever they
  // stand for.
  if (src.channels() == 4 && dst.channels() == 3) return convert_rgba_to_rgb(dst, src);
  twin::fill_colour(dst, src);
}

}  // namespace base::avx2
