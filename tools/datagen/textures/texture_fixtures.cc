/*
 * Draws RGBA test textures with integer arithmetic, seeding one generator per call and passing it
 * through the drawing code. The order of the random draws is therefore part of the output: adding,
 * removing or moving one changes what follows it. Raw generator values are reduced with % because
 * the standard fixes the sequence of mt19937 but not the algorithm of its distributions.
 */
#include "datagen/textures/texture_fixtures.h"

#include <algorithm>
#include <random>

namespace datagen {
namespace {

uint8_t clamp_byte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Smooth low-frequency fields from a few seeded bumps, plus noise and two
// straight edges: the mix of flat areas, gradients and detail of a photo.
void fill_photo(base::Image<unsigned char>& img, std::mt19937& rng) {
  struct Bump {
    int x, y, radius2, color[3];
  };
  Bump bumps[6];
  // At least 1, so the remainders below do not divide by zero for an empty image.
  const int w = std::max(img.width(), 1), h = std::max(img.height(), 1);
  for (Bump& b : bumps) {
    b.x = static_cast<int>(rng() % static_cast<uint32_t>(w));
    b.y = static_cast<int>(rng() % static_cast<uint32_t>(h));
    // The radius starts at 4, which keeps radius2 above zero for the division in the weight.
    const int r = 4 + static_cast<int>(rng() % static_cast<uint32_t>(std::max(w, h)));
    b.radius2 = r * r;
    for (int& c : b.color) c = static_cast<int>(rng() % 256);
  }
  const int edge_x = static_cast<int>(rng() % static_cast<uint32_t>(w));
  const int edge_slope = static_cast<int>(rng() % 5) - 2;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      int sum[3] = {}, total = 0;
      for (const Bump& b : bumps) {
        const int dx = x - b.x, dy = y - b.y;
        // The weight falls with squared distance from 256 at the centre: for radius 20, a pixel 10
        // away gets 256 - 256 * 100 / 400 = 192. The floor of 1 keeps total positive where no bump
        // reaches.
        const int weight = std::max(1, 256 - 256 * (dx * dx + dy * dy) / b.radius2);
        for (int c = 0; c < 3; ++c) sum[c] += weight * b.color[c];
        total += weight;
      }
      // The slope is -2 to 2 in quarters of a pixel per row: at slope 2, row 10 has its edge 5
      // pixels right of edge_x.
      const bool beyond_edge = x > edge_x + edge_slope * y / 4;
      unsigned char* p = img.data() + y * img.stride() + 4 * x;
      for (int c = 0; c < 3; ++c) {
        // Noise of -4 to 4, drawn separately for each channel.
        const int noise = static_cast<int>(rng() % 9) - 4;
        p[c] = clamp_byte(sum[c] / total + noise + (beyond_edge ? 40 : 0));
      }
      p[3] = 255;
    }
}

}  // namespace

// Leaves *kind untouched when the name is unknown.
bool parse_texture_kind(std::string_view name, TextureKind* kind) {
  static constexpr std::pair<std::string_view, TextureKind> kNames[] = {
      {"photo", TextureKind::kPhoto},
      {"alpha-gradient", TextureKind::kAlphaGradient},
      {"flat", TextureKind::kFlat},
      {"two-color", TextureKind::kTwoColor},
  };
  for (const auto& [text, value] : kNames)
    if (text == name) {
      *kind = value;
      return true;
    }
  return false;
}

base::Image<unsigned char> make_texture(TextureKind kind, int width, int height, uint32_t seed) {
  base::Image<unsigned char> img(width, height, base::kImageFormatRGBA, 1);
  std::mt19937 rng(seed);
  switch (kind) {
    case TextureKind::kPhoto:
      fill_photo(img, rng);
      break;
    case TextureKind::kAlphaGradient:
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          unsigned char* p = img.data() + y * img.stride() + 4 * x;
          // The last column reaches exactly 255: at width 5, x = 2 gives 255 * 2 / 4 = 127. The
          // max avoids dividing by zero when the width is 1.
          p[0] = clamp_byte(255 * x / std::max(width - 1, 1));
          p[1] = clamp_byte(255 * y / std::max(height - 1, 1));
          // Blue is the low byte of the seed, so seeds 2 and 258 give the same gradient.
          p[2] = static_cast<uint8_t>(seed);
          p[3] = clamp_byte(255 * (x + y) / std::max(width + height - 2, 1));
        }
      break;
    case TextureKind::kFlat: {
      // Braced initialisers are evaluated left to right, which fixes the order of the three draws.
      const uint8_t color[4] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                                static_cast<uint8_t>(rng()), 255};
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) std::copy(color, color + 4, img.data() + y * img.stride() + 4 * x);
      break;
    }
    case TextureKind::kTwoColor:
      for (int by = 0; by < height; by += 4)
        for (int bx = 0; bx < width; bx += 4) {
          uint8_t colors[2][4];
          for (auto& color : colors) {
            for (int c = 0; c < 3; ++c) color[c] = static_cast<uint8_t>(rng());
            color[3] = 255;
          }
          // A straight split at a random angle through the block.
          const int a = static_cast<int>(rng() % 7) - 3, b = static_cast<int>(rng() % 7) - 3;
          // The min cuts off blocks that overhang the right or bottom border when a size is not a
          // multiple of 4.
          for (int y = by; y < std::min(by + 4, height); ++y)
            for (int x = bx; x < std::min(bx + 4, width); ++x) {
              // Doubled offsets from the block centre, -3, -1, 1 and 3, keep the test in integers.
              // With a = 1 and b = 0 the two right columns take colors[1]; with both zero the
              // whole block takes colors[0].
              const bool side = a * (2 * (x - bx) - 3) + b * (2 * (y - by) - 3) > 0;
              std::copy(colors[side], colors[side] + 4, img.data() + y * img.stride() + 4 * x);
            }
        }
      break;
  }
  return img;
}

}  // namespace datagen
