/* The DAISY descriptor layout shared by the processor kit and the GPU
 * kernels: the standard parameters, the filters fixed by the recipe, the
 * memory layout of the smoothed orientation cube and the sampling of one
 * histogram. Written in the common subset of C++ and OpenCL C 1.2, so the
 * kernel source includes this same file and both sides read one layout.
 *
 * The cube of an image of width w and height h holds one plane per cube
 * level c and orientation layer l: element ((c * bins + l) * h + y) * w + x. */
#ifndef VELTRIX_KITS_DAISY_DAISY_LAYOUT_H_
#define VELTRIX_KITS_DAISY_DAISY_LAYOUT_H_

#ifndef __OPENCL_VERSION__
#include <math.h>
#endif

#ifdef __OPENCL_VERSION__
#define DAISY_GLOBAL __global
#define DAISY_CONSTANT __constant
#else
#define DAISY_GLOBAL
#define DAISY_CONSTANT static const
#endif

/* The parameters structure from motion and feature matching use. */
#define DAISY_RADIUS 15.0
#define DAISY_RINGS 3
#define DAISY_ANGLES 8
#define DAISY_BINS 8
#define DAISY_GRID_POINTS (DAISY_RINGS * DAISY_ANGLES + 1)
#define DAISY_DESCRIPTOR_SIZE (DAISY_GRID_POINTS * DAISY_BINS)

/* Normalised Gaussian of sigma 0.5 over -2..2, applied before the
 * derivatives. */
#define DAISY_PRESMOOTH_TAPS 5
DAISY_CONSTANT float daisy_presmooth_filter[DAISY_PRESMOOTH_TAPS] = {
    0.00026386508f, 0.10645077f, 0.78657067f, 0.10645077f, 0.00026386508f};

/* Sigma of the smoothing every orientation layer gets before its first cube
 * level: the float of sqrt(1.6^2 - 0.5^2). */
#define DAISY_INITIAL_SIGMA 1.5198684f

/* Index of (cube level c, row y, column x, layer l) in the cube. */
static inline long daisy_cube_index(int c, int y, int x, int l, int width, int height, int bins) {
  return (((long)c * bins + l) * height + y) * width + x;
}

/* The `bins` layers of one cube level sampled bilinearly at (y, x) into
 * histogram[0 .. bins). A position outside [0, height - 1] x [0, width - 1]
 * gives a zero histogram. `level` points at the level's first element. */
static inline void daisy_sample_histogram(DAISY_GLOBAL const float* level, int width, int height,
                                          int bins, float y, float x, float* histogram) {
  int l;
  if (!(y >= 0.0f && x >= 0.0f && y <= (float)(height - 1) && x <= (float)(width - 1))) {
    for (l = 0; l < bins; ++l) histogram[l] = 0.0f;
    return;
  }
  {
    const int y0 = (int)y;
    const int x0 = (int)x;
    const int y1 = y0 + 1 < height ? y0 + 1 : y0;
    const int x1 = x0 + 1 < width ? x0 + 1 : x0;
    const float fy = y - (float)y0;
    const float fx = x - (float)x0;
    const float w00 = (1.0f - fy) * (1.0f - fx);
    const float w01 = (1.0f - fy) * fx;
    const float w10 = fy * (1.0f - fx);
    const float w11 = fy * fx;
    const long plane = (long)width * height;
    const long i00 = (long)y0 * width + x0;
    const long i01 = (long)y0 * width + x1;
    const long i10 = (long)y1 * width + x0;
    const long i11 = (long)y1 * width + x1;
    for (l = 0; l < bins; ++l) {
      DAISY_GLOBAL const float* p = level + l * plane;
      histogram[l] = w00 * p[i00] + w01 * p[i01] + w10 * p[i10] + w11 * p[i11];
    }
  }
}

/* Scales one histogram to unit Euclidean length; a zero histogram stays
 * zero. */
static inline void daisy_normalize_histogram(float* histogram, int bins) {
  float sum = 0.0f;
  int l;
  for (l = 0; l < bins; ++l) sum += histogram[l] * histogram[l];
  if (sum > 0.0f) {
    const float scale = 1.0f / sqrt(sum);
    for (l = 0; l < bins; ++l) histogram[l] *= scale;
  }
}

#endif /* VELTRIX_KITS_DAISY_DAISY_LAYOUT_H_ */
