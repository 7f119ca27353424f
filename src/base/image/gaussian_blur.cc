/*
 * Builds a thresholded Gaussian kernel and passes it, with scale 1, to a separable convolution
 * body. The whole-image blurs get their kernel from blur_kernel and treat an empty one as a plain
 * copy, while the region functions take a kernel the caller has already built. The tiled blur
 * joins the two: it builds the kernel once, settles the destination's shape, then blurs each tile
 * as a region.
 */
#include "base/image/gaussian_blur.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "base/check_exception.h"
#include "base/image/convolve_bodies.h"
#include "base/image/image_format.h"

namespace base {

namespace {

constexpr float kThreshold = 0.001f;
constexpr int kTileGrain = 256;

// The blurs' kernel; empty means no blur (sigma not a positive finite
// number, or every weight at or below the threshold).
std::vector<float> blur_kernel(float sigma) {
  // The negated comparison also catches not-a-number. A sigma such as -1 has to stop here, since
  // its radius ceil(-3.7) = -3 would make gaussian_kernel throw.
  if (!(sigma > 0.0f) || !std::isfinite(sigma)) return {};
  return gaussian_kernel(sigma, kThreshold);
}

using Separable = Image<unsigned char> (*)(const Image<unsigned char>&, const float*, int, float);
using Region = void (*)(Image<unsigned char>&, const Rect&, const Image<unsigned char>&,
                        const float*, int, float);

Image<unsigned char> blur_with(Separable body, const Image<unsigned char>& src, float sigma) {
  const std::vector<float> kernel = blur_kernel(sigma);
  if (kernel.empty()) return src;
  return body(src, kernel.data(), static_cast<int>(kernel.size()), 1.0f);
}

void region_with(Region body, const Image<unsigned char>& src, Image<unsigned char>& dst,
                 const std::vector<float>& kernel, const Rect& region) {
  // No test for an empty kernel here, unlike blur_with; the kernel goes to the body as it is.
  body(dst, region, src, kernel.data(), static_cast<int>(kernel.size()), 1.0f);
}

}  // namespace

int gaussian_kernel_radius(float sigma) {
  const float product = 3.7f * sigma;
  // The bound keeps the conversion to int defined. Example: sigma 1 gives ceil(3.7) = 4.
  BASE_CHECK(std::isfinite(product) && std::fabs(product) <= 1073741824.0f);
  return static_cast<int>(std::ceil(product));
}

std::vector<float> gaussian_kernel(float sigma, float threshold) {
  if (!std::isfinite(sigma)) return {};
  const int r = gaussian_kernel_radius(sigma);
  // A negative radius would wrap to a huge size in the size_t conversion below.
  if (r < 0) throw std::length_error("cannot create std::vector larger than max_size()");
  std::vector<float> raw(static_cast<size_t>(r) * 2 + 1);
  const float divisor = sigma * (sigma + sigma);
  float sum = 0.0f;
  for (int e = -r; e <= r; ++e) {
    // The square is taken in 64 bits, because it no longer fits an int once e passes 46340.
    const float square = static_cast<float>(int64_t{e} * e);
    const float weight = std::exp(-square / divisor);
    raw[static_cast<size_t>(e + r)] = weight;
    sum += weight;
  }
  std::vector<float> kernel;
  for (const float weight : raw) {
    const float normalised = weight / sum;
    // Sigma 1 gives nine raw weights summing to about 2.507; the outermost, exp(-8) / 2.507 =
    // 0.00013, fall below 0.001 and seven remain. Weights are equal at -e and e, so both ends lose
    // the same number and the length stays odd. For sigma 0 the only weight is 0 / 0, not a
    // number, which fails this comparison and leaves the kernel empty.
    if (normalised > threshold) kernel.push_back(normalised);
  }
  return kernel;
}

Image<unsigned char> gaussian_blur(const Image<unsigned char>& src, float sigma) {
  return blur_with(convolve_bodies().convolve_separable, src, sigma);
}

Image<unsigned char> gaussian_blur_separable(const Image<unsigned char>& src, float sigma) {
  return blur_with(&generic::convolve_separable, src, sigma);
}

void gaussian_blur_region(const Image<unsigned char>& src, Image<unsigned char>& dst,
                          const std::vector<float>& kernel, const Rect& region) {
  region_with(convolve_bodies().convolve_separable_region, src, dst, kernel, region);
}

void gaussian_blur_region_reference(const Image<unsigned char>& src, Image<unsigned char>& dst,
                                    const std::vector<float>& kernel, const Rect& region) {
  region_with(&generic::convolve_separable_region, src, dst, kernel, region);
}

void gaussian_blur_tbb(Image<unsigned char>& dst, const Image<unsigned char>& src, float sigma) {
  if (&dst == &src) {
    // Tiles read source pixels around them that other tiles write.
    Image<unsigned char> blurred;
    // The local image is a different object from src, so the nested call skips this branch.
    gaussian_blur_tbb(blurred, src, sigma);
    dst = std::move(blurred);
    return;
  }
  const std::vector<float> kernel = blur_kernel(sigma);
  const int channels = format_channels(src.format());
  if (kernel.empty()) {
    dst = src;
    return;
  }
  // This has to be settled before the tiles start, since they all write into the one buffer of
  // dst.
  if (dst.width() != src.width() || dst.height() != src.height() ||
      dst.alignment() != src.alignment() || dst.channels() != channels) {
    dst.clear();
    dst = make_output_image(src, src.width(), src.height(), src.format());
  }
  // Tiles share the kernel and src read-only, and each writes only its own rectangle of dst.
  parallel_tiles(src.width(), src.height(), kTileGrain,
                 [&](const Rect& tile) { gaussian_blur_region(src, dst, kernel, tile); });
}

Image<unsigned char> gaussian_blur_tbb(const Image<unsigned char>& src, float sigma) {
  Image<unsigned char> result;
  gaussian_blur_tbb(result, src, sigma);
  return result;
}

}  // namespace base
