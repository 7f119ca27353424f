/*
 * Develops a sensor mosaic in a chain of whole-picture passes. process_raw checks its input and
 * packs levels, gains and matrix into a Development, with which demosaic writes a linear 8-bit
 * picture. white_point measures that picture, tone rescales it to the measured level and bends it
 * through a curve, and the toned picture is blurred and then sharpened. The white point has to be
 * counted on the linear samples, before the curve changes them. The tone table is the one thing
 * kept between calls; it is built on first use.
 */
#include "base/image/raw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/check_exception.h"
#include "base/image/gaussian_blur.h"

namespace base {

namespace {

constexpr int kAlignment = 256;
constexpr int kToneEntries = 1024;

// Exact values within 4e-8 of a half-way point between six-decimal
// neighbours; they hold the other neighbour.
constexpr struct {
  int index;
  float value;
} kToneOverrides[] = {{25, 0.185056f},  {63, 0.281681f},  {93, 0.336233f},  {136, 0.399637f},
                      {137, 0.400970f}, {317, 0.587111f}, {596, 0.782259f}, {600, 0.784640f},
                      {673, 0.826678f}, {819, 0.903847f}, {884, 0.935775f}, {885, 0.936256f},
                      {900, 0.943435f}, {915, 0.950550f}, {955, 0.969218f}, {983, 0.982033f}};

std::array<float, kToneEntries> make_tone_table() {
  std::array<float, kToneEntries> table{};
  for (int i = 0; i < kToneEntries; ++i) {
    // Six decimals through text, so the single-precision value is the
    // nearest to the decimal itself.
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", std::pow(i / 1023.0, 1.0 / 2.2));
    table[i] = std::strtof(text, nullptr);
  }
  // Has to follow the loop, which writes every index and would otherwise put the computed values
  // back.
  for (const auto& o : kToneOverrides) table[o.index] = o.value;
  return table;
}

const std::array<float, kToneEntries>& tone_table() {
  static const std::array<float, kToneEntries> table = make_tone_table();
  return table;
}

// Constants of one picture for turning samples into bytes. q is the reciprocal of the distance
// from black to white level; m is row-major, so m[3 * k] to m[3 * k + 2] weigh red, green and blue
// for output channel k.
struct Development {
  float black, q;
  float gain[3];  // red, green, blue
  float m[9];

  // A sample or mean to a channel value in [0, 1].
  float normalise(int v, float g) const {
    // Clips at 1 before the gain, so a saturated sample ends at the gain itself when that is below
    // 1. With black 100 and q 0.001, sample 600 gives 0.5 and a gain of 1.5 makes it 0.75; sample
    // 50 turns negative and becomes 0.
    float c = std::min((static_cast<float>(v) - black) * q, 1.0f) * g;
    c = c > 0.0f ? c : 0.0f;
    return c < 1.0f ? c : 1.0f;
  }

  void store(uint8_t* out, int r, int g, int b, int channels) const {
    const float rn = normalise(r, gain[0]), gn = normalise(g, gain[1]), bn = normalise(b, gain[2]);
    for (int k = 0; k < 3; ++k) {
      float v = std::fma(bn, m[3 * k + 2], std::fma(rn, m[3 * k], m[3 * k + 1] * gn));
      // A NaN fails this comparison and becomes 0; converting it to uint8_t below would be
      // undefined.
      v = v > 0.0f ? v : 0.0f;
      v = v < 1.0f ? v : 1.0f;
      out[k] = static_cast<uint8_t>(v * 255.0f);
    }
    if (channels == 4) out[3] = 255;
  }
};

// Bilinear demosaicing into `dst`: border cells from their own four
// samples, interior cells from their fixed neighbourhood.
void demosaic(const RawImage<unsigned short>& raw, const Development& d, Image<unsigned char>& dst) {
  const int width = raw.width(), height = raw.height(), c = dst.channels();
  const unsigned short* base = raw.data();
  const size_t stride = static_cast<size_t>(raw.stride());
  const auto s = [&](int x, int y) -> int { return base[static_cast<size_t>(y) * stride + x]; };
  const auto px = [&](int x, int y) {
    return dst.data() + static_cast<size_t>(y) * dst.stride() + static_cast<size_t>(x) * c;
  };
  for (int y = 0; y < height; y += 2)
    for (int x = 0; x < width; x += 2) {
      const int B = s(x, y), G1 = s(x + 1, y), G2 = s(x, y + 1), R = s(x + 1, y + 1);
      // Interior cells read columns x - 1 to x + 2 and rows y - 1 to y + 2 without bounds checks;
      // this test keeps those reads inside the picture.
      const bool border = y == 0 || y == height - 2 || x == 0 || x == width - 2;
      if (border) {
        const int mid = (G1 + G2) / 2;
        d.store(px(x, y), R, mid, B, c);
        d.store(px(x + 1, y), R, G1, B, c);
        d.store(px(x, y + 1), R, G2, B, c);
        d.store(px(x + 1, y + 1), R, mid, B, c);
        continue;
      }
      // The diagonals of a blue position are red and those of a red position are blue. Four 16-bit
      // samples sum to at most 262140, which fits int, and the division drops the fraction.
      const auto diagonals = [&](int u, int v) {
        return (s(u - 1, v - 1) + s(u + 1, v - 1) + s(u - 1, v + 1) + s(u + 1, v + 1)) / 4;
      };
      const auto direct = [&](int u, int v) {
        return (s(u - 1, v) + s(u + 1, v) + s(u, v - 1) + s(u, v + 1)) / 4;
      };
      const auto across = [&](int u, int v) { return (s(u - 1, v) + s(u + 1, v)) / 2; };
      const auto upright = [&](int u, int v) { return (s(u, v - 1) + s(u, v + 1)) / 2; };
      d.store(px(x, y), diagonals(x, y), direct(x, y), B, c);
      // This green position has red above and below and blue to its sides; the green one in the
      // cell's lower row has them the other way round.
      d.store(px(x + 1, y), upright(x + 1, y), G1, across(x + 1, y), c);
      d.store(px(x, y + 1), across(x, y + 1), G2, upright(x, y + 1), c);
      d.store(px(x + 1, y + 1), R, direct(x + 1, y + 1), diagonals(x + 1, y + 1), c);
    }
}

// The largest of the channels' levels above which more than 1 % of the
// samples lie (1 when none from 255 down to 2 has).
int white_point(const Image<unsigned char>& linear) {
  uint32_t counts[4][3][256];
  std::memset(counts, 0, sizeof counts);
  const int c = linear.channels();
  for (int y = 0; y < linear.height(); ++y) {
    const uint8_t* row = linear.data() + static_cast<size_t>(y) * linear.stride();
    for (int x = 0; x < linear.width(); ++x)
      for (int k = 0; k < 3; ++k) ++counts[x & 3][k][row[static_cast<size_t>(x) * c + k]];
  }
  const float limit = static_cast<float>(int64_t{linear.width()} * linear.height()) * 0.01f;
  // Starting at 1 keeps tone from dividing by zero, even for a black picture. The channels share
  // the largest level, so tone scales them alike.
  int white = 1;
  for (int k = 0; k < 3; ++k) {
    uint64_t running = 0;
    for (int level = 255; level >= 2; --level) {
      // Counts the level's own samples too. For 100 x 100 pixels the limit is 100, so the walk
      // stops at the first level that 101 samples reach or exceed.
      running += uint64_t{counts[0][k][level]} + counts[1][k][level] + counts[2][k][level] +
                 counts[3][k][level];
      if (static_cast<double>(running) > limit) {
        white = std::max(white, level);
        break;
      }
    }
  }
  return white;
}

void tone(const Image<unsigned char>& linear, int white, Image<unsigned char>& toned) {
  const std::array<float, kToneEntries>& table = tone_table();
  const float w = static_cast<float>(white);
  const int c = linear.channels();
  for (int y = 0; y < linear.height(); ++y) {
    const uint8_t* in = linear.data() + static_cast<size_t>(y) * linear.stride();
    uint8_t* out = toned.data() + static_cast<size_t>(y) * toned.stride();
    for (int x = 0; x < linear.width(); ++x)
      for (int k = 0; k < c; ++k) {
        const size_t i = static_cast<size_t>(x) * c + k;
        if (k == 3) {
          out[i] = in[i];
          continue;
        }
        // With white 200, a sample of 100 gives v = 0.5, table index 511, a table value near
        // 0.7294 and the output 179. A sample of 2 gives v = 0.01, which the straight part near
        // black turns into 11.
        const float v = static_cast<float>(in[i]) / w;
        // A v of exactly 1 passes on to the table and reads index 1023, its last entry.
        if (v > 1.0f)
          out[i] = 255;
        else if (v < 0.018f)
          out[i] = static_cast<uint8_t>(v * 1147.5f);
        else
          out[i] = static_cast<uint8_t>(
              std::fma(table[static_cast<int>(v * 1023.0f)], 280.245f, -25.244999f));
      }
  }
}

// The blurred picture with its one-pixel frame kept and everything inside
// sharpened by 5c - left - right - above - below.
Image<unsigned char> sharpen_inside(const Image<unsigned char>& b) {
  Image<unsigned char> result(b.width(), b.height(), b.format(), kAlignment);
  const int width = b.width(), height = b.height(), c = b.channels();
  const size_t bytes = static_cast<size_t>(width) * c;
  const auto row = [&](int y) { return b.data() + static_cast<size_t>(y) * b.stride(); };
  for (int y = 0; y < height; ++y) {
    uint8_t* out = result.data() + static_cast<size_t>(y) * result.stride();
    const uint8_t* here = row(y);
    if (y == 0 || y == height - 1) {
      std::memcpy(out, here, bytes);
      continue;
    }
    const uint8_t *above = row(y - 1), *below = row(y + 1);
    std::memcpy(out, here, static_cast<size_t>(c));
    for (size_t i = c; i + c < bytes; ++i) {
      // The weights add up to 1, so flat areas keep their value. A centre of 100 among 90s becomes
      // 140; 200 among 100s gives 600 and is clamped to 255.
      const int v = 5 * here[i] - here[i - c] - here[i + c] - above[i] - below[i];
      out[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    if (width > 1) std::memcpy(out + bytes - c, here + bytes - c, static_cast<size_t>(c));
  }
  return result;
}

}  // namespace

float raw_tone_table_entry(int i) {
  BASE_CHECK(i >= 0 && i < kToneEntries);
  return tone_table()[i];
}

Image<unsigned char> process_raw(const RawImage<unsigned short>& raw, ImageFormat format) {
  const std::vector<float> white_balance = raw.white_balance();
  const std::vector<float> color_matrix = raw.color_matrix();
  BASE_CHECK(format == kImageFormatRGB || format == kImageFormatRGBA);
  BASE_CHECK(white_balance.size() >= 3);
  BASE_CHECK(color_matrix.size() >= 9);
  const int width = raw.width(), height = raw.height();
  Image<unsigned char> dst(width, height, format, kAlignment);
  const int channels = format == kImageFormatRGB ? 3 : 4;
  BASE_CHECK(width % 2 == 0);
  BASE_CHECK(height % 2 == 0);
  BASE_CHECK(dst.channels() == channels);
  // Zero passes the even checks, so an empty picture gets here and returns before any pass runs.
  if (width == 0 || height == 0) return dst;

  Development d{};
  d.black = static_cast<float>(raw.black_level());
  // Equal levels would divide by zero; with q = 0 every sample develops to 0 instead.
  d.q = raw.white_level() == raw.black_level()
            ? 0.0f
            : 1.0f / static_cast<float>(int{raw.white_level()} - int{raw.black_level()});
  std::copy_n(white_balance.begin(), 3, d.gain);
  std::copy_n(color_matrix.begin(), 9, d.m);
  demosaic(raw, d, dst);

  Image<unsigned char> toned(width, height, format, kAlignment);
  tone(dst, white_point(dst), toned);
  dst.clear();
  const Image<unsigned char> blurred = gaussian_blur(toned, 2.0f);
  toned.clear();
  return sharpen_inside(blurred);
}

}  // namespace base
