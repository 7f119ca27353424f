// The parallel Canny edge detector: every step as a oneTBB loop over rows on
// the caller's task arena, with the same edge image and working array as
// the serial detector (canny.h) for any input and thread count.
#pragma once

#include "veltrix/workload/canny.h"

namespace veltrix {

// canny() with each step on the task arena's workers. The caller's
// floating-point control register holds its old value afterwards.
void canny_tbb(const Image<unsigned char>* input, GradientPoint* points,
               Image<unsigned char>* edges);

// canny_tbb() with its own working array; returns the edge image.
Image<unsigned char> canny_tbb(const Image<unsigned char>* input);

// grayscale_blur() in chunks of at least 128 rows.
void grayscale_blur_tbb(const Image<unsigned char>* input, Image<unsigned char>* output);

// gradient() over rows 1..h-2 in chunks of grain_size(h - 1, 2) rows.
void gradient_tbb(const Image<unsigned char>* blurred, GradientPoint* points, int threshold);

// non_maximum_supression() over rows 1..h-2 in chunks of at least 32 rows.
void non_maximum_supression_tbb(GradientPoint* points, int width, int height, int low,
                                int high);

// hysteresis(): each chunk of at least 256 rows grows from its own strong
// pixels; pixels it reaches in other rows go to a shared queue, which the
// calling thread drains afterwards. Pixels are claimed atomically, so two
// chunks reaching one pixel write it once.
void hysteresis_tbb(GradientPoint* points, int width, int height, Image<unsigned char>* edges);

}  // namespace veltrix
