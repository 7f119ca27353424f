// Gaussian smoothing of 8-bit images: the kernel builder and the blurs, all
// the separable convolution (convolve_bodies.h) with a Gaussian kernel and
// scale 1, edges repeated outward. The blurs that choose a body take the
// convolution entries' (convolve_bodies()), so their bytes depend on the
// processor; three-channel images take the portable body everywhere.
//
// A sigma that is not a positive finite number, or one so large that every
// weight falls below the threshold (about 399 and up), means no blur: the
// blurs return (or write) a copy of the source.
#pragma once

#include <vector>

#include "base/image/image.h"
#include "base/image/image_operation.h"

namespace base {

// ceil(3.7 * sigma), the product in single precision. Fails a check
// (base::CheckException) when that is not finite or beyond +-2^30.
int gaussian_kernel_radius(float sigma);

// The normalised weights exp(-e^2 / (2 sigma^2)) / S for e = -r ... r
// (r = gaussian_kernel_radius, S the sum of all 2r + 1 raw weights, all in
// single precision) that are greater than `threshold`, leftmost first; not
// renormalised, so they sum to slightly less than 1. Empty for sigma 0 or a
// sigma that is not finite; throws std::length_error when r < 0.
std::vector<float> gaussian_kernel(float sigma, float threshold);

// The blur with the kernel of threshold 0.001 on the body of the
// processor; a new image.
Image<unsigned char> gaussian_blur(const Image<unsigned char>& src, float sigma);

// The same blur on the portable body, the same bytes on every processor.
Image<unsigned char> gaussian_blur_separable(const Image<unsigned char>& src, float sigma);

// Writes only `region` of dst: the pixels gaussian_blur's body gives there
// for `kernel` (the caller's, odd length; an empty or even one fails the
// convolution's check). `region` must lie inside both images and dst have
// the source's channel count (checked).
void gaussian_blur_region(const Image<unsigned char>& src, Image<unsigned char>& dst,
                          const std::vector<float>& kernel, const Rect& region);

// gaussian_blur_region on the portable body.
void gaussian_blur_region_reference(const Image<unsigned char>& src, Image<unsigned char>& dst,
                                    const std::vector<float>& kernel, const Rect& region);

// gaussian_blur in parallel tiles of at most 256 x 256 pixels on the caller's
// task arena; the same bytes as gaussian_blur on the same processor. dst
// keeps its buffer (and format field) when it already has the source's
// width, height, alignment and channel count, and is re-created in the
// source's shape otherwise. dst may be src itself (the blur then goes
// through a new image). The caller's floating-point control register is
// restored, also when an exception leaves.
void gaussian_blur_tbb(Image<unsigned char>& dst, const Image<unsigned char>& src, float sigma);

// The three-argument form into a new image.
Image<unsigned char> gaussian_blur_tbb(const Image<unsigned char>& src, float sigma);

}  // namespace base
