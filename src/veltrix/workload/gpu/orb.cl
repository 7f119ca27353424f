/* Feature matching (workload 503): the dense DAISY cube of a photograph and
 * the matching of two descriptor sets. The build inlines the DAISY layout
 * below, so the cube has the layout of the processor kit's. */
#include "kits/daisy/daisy_layout.h"

/* Every work-item of the GEMM kernels computes this many rows of one
 * column of the product. */
#define GEMM_ROWS 8

typedef struct {
  int query_index;
  int train_index;
  float distance;
} match_pair;

/* The photograph's 8-bit samples as floats in [0, 1]. */
__kernel void normalize_image(const int width, const int height, __global const uchar* image,
                              const int pitch, __global float* output, const int output_width) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  if (x >= width || y >= height) return;
  output[y * output_width + x] = (float)image[y * pitch + x] * (1.0f / 255.0f);
}

/* Symmetric filters: the centre tap, then one product per mirrored pair,
 * the order the processor kit sums in; edge pixels are replicated. */
__kernel void convolve_horizontal(const int width, const int height, __global const float* input,
                                  __global float* output, __global const float* filter,
                                  const int taps) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  if (x >= width || y >= height) return;
  const int radius = taps / 2;
  __global const float* row = input + (long)y * width;
  float sum = filter[radius] * row[x];
  for (int k = 0; k < radius; ++k) {
    const float a = row[clamp(x + k - radius, 0, width - 1)];
    const float b = row[clamp(x + radius - k, 0, width - 1)];
    sum += filter[k] * (a + b);
  }
  output[(long)y * width + x] = sum;
}

__kernel void convolve_vertical(const int width, const int height, __global const float* input,
                                __global float* output, __global const float* filter,
                                const int taps) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  if (x >= width || y >= height) return;
  const int radius = taps / 2;
  float sum = filter[radius] * input[(long)y * width + x];
  for (int k = 0; k < radius; ++k) {
    const float a = input[(long)clamp(y + k - radius, 0, height - 1) * width + x];
    const float b = input[(long)clamp(y + radius - k, 0, height - 1) * width + x];
    sum += filter[k] * (a + b);
  }
  output[(long)y * width + x] = sum;
}

/* Central differences, the edge pixel its own outer neighbour: the
 * horizontal plane first, the vertical one after it. */
__kernel void gradient(const int width, const int height, __global const float* input,
                       __global float* gradients) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  if (x >= width || y >= height) return;
  const long i = (long)y * width + x;
  __global const float* row = input + (long)y * width;
  const float right = row[min(x + 1, width - 1)];
  const float left = row[max(x - 1, 0)];
  const float down = input[(long)min(y + 1, height - 1) * width + x];
  const float up = input[(long)max(y - 1, 0) * width + x];
  gradients[i] = 0.5f * (right - left);
  gradients[(long)width * height + i] = 0.5f * (down - up);
}

/* The positive part of the gradient along angle 2 pi layer / layers. */
__kernel void layered_gradient(const int width, const int height, const int layer,
                               const int layers, __global const float* gradients,
                               __global float* output) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  if (x >= width || y >= height) return;
  const float turn = 2.0f * (float)layer / (float)layers;
  const float c = cospi(turn);
  const float s = sinpi(turn);
  const long i = (long)y * width + x;
  const float value = c * gradients[i] + s * gradients[(long)width * height + i];
  output[i] = fmax(value, 0.0f);
}

/* One smoothed layer into its plane of the cube. */
__kernel void copy_data_to_cube(const int width, const int height, const int layer,
                                const int layers, const int level, __global const float* input,
                                __global float* cube) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  if (x >= width || y >= height) return;
  cube[daisy_cube_index(level, y, x, layer, width, height, layers)] = input[(long)y * width + x];
}

/* output (columns x rows) = input (rows x columns) transposed. */
__kernel void transpose(__global const float* input, __global float* output, const int rows,
                        const int columns) {
  const int r = get_global_id(0);
  const int c = get_global_id(1);
  if (r >= rows || c >= columns) return;
  output[(long)c * rows + r] = input[(long)r * columns + c];
}

/* C (m x n) = A (m x k) B (k x n), all row-major. A work-group of (tile,
 * tile / GEMM_ROWS) items computes one tile x tile block of C through two
 * tiles in local memory; item (lx, ly) owns column lx of rows ly *
 * GEMM_ROWS ... of the block. The checked variant pads partial tiles with
 * zeros and stores only inside C. */
#define GEMM_BODY(CHECKED)                                                                  \
  const int tile = get_local_size(0);                                                       \
  const int lx = get_local_id(0);                                                           \
  const int ly = get_local_id(1);                                                           \
  const int column = get_group_id(0) * tile + lx;                                           \
  const int first_row = get_group_id(1) * tile + ly * GEMM_ROWS;                            \
  float sums[GEMM_ROWS];                                                                    \
  _Pragma("unroll") for (int i = 0; i < GEMM_ROWS; ++i) sums[i] = 0.0f;                     \
  for (int k0 = 0; k0 < k; k0 += tile) {                                                    \
    _Pragma("unroll") for (int i = 0; i < GEMM_ROWS; ++i) {                                 \
      const int local_row = ly * GEMM_ROWS + i;                                             \
      const int row = first_row + i;                                                        \
      const int a_column = k0 + lx;                                                         \
      const int b_row = k0 + local_row;                                                     \
      if (CHECKED) {                                                                        \
        tile_a[local_row * tile + lx] =                                                     \
            (row < m && a_column < k) ? a[(long)row * k + a_column] : 0.0f;                 \
        tile_b[local_row * tile + lx] =                                                     \
            (b_row < k && column < n) ? b[(long)b_row * n + column] : 0.0f;                 \
      } else {                                                                              \
        tile_a[local_row * tile + lx] = a[(long)row * k + a_column];                        \
        tile_b[local_row * tile + lx] = b[(long)b_row * n + column];                        \
      }                                                                                     \
    }                                                                                       \
    barrier(CLK_LOCAL_MEM_FENCE);                                                           \
    for (int j = 0; j < tile; ++j) {                                                        \
      const float bj = tile_b[j * tile + lx];                                               \
      _Pragma("unroll") for (int i = 0; i < GEMM_ROWS; ++i)                                 \
        sums[i] += tile_a[(ly * GEMM_ROWS + i) * tile + j] * bj;                            \
    }                                                                                       \
    barrier(CLK_LOCAL_MEM_FENCE);                                                           \
  }                                                                                         \
  _Pragma("unroll") for (int i = 0; i < GEMM_ROWS; ++i) {                                   \
    const int row = first_row + i;                                                          \
    if (!CHECKED || (row < m && column < n)) c[(long)row * n + column] = sums[i];           \
  }

/* m, n and k multiples of the tile. */
__kernel void gemm_block_size(const int m, const int n, const int k, __global const float* a,
                              __global const float* b, __global float* c,
                              __local float* tile_a, __local float* tile_b) {
  GEMM_BODY(0)
}

__kernel void gemm_non_block_size(const int m, const int n, const int k,
                                  __global const float* a, __global const float* b,
                                  __global float* c, __local float* tile_a,
                                  __local float* tile_b) {
  GEMM_BODY(1)
}

/* For query q below count 0: the two nearest of the first count 1 train
 * descriptors by squared distance, from the dot products in row q of
 * `products` (capacity x capacity). Descriptors of `histograms` unit
 * histograms have squared distance 2 histograms - 2 dot. The nearest is
 * kept when d1 < ratio d2; otherwise its train index is -1. With fewer than
 * two train descriptors no test is possible: (q, -1, +inf). */
__kernel void knn_match(__global const float* products, __global const int* query_count,
                        __global const int* train_count, __global match_pair* matches,
                        const float ratio, const int histograms, const int capacity) {
  const int q = get_global_id(0);
  const int count0 = clamp(query_count[0], 0, capacity);
  const int count1 = clamp(train_count[0], 0, capacity);
  if (q >= count0) return;
  match_pair result;
  result.query_index = q;
  result.train_index = -1;
  if (count1 < 2) {
    result.distance = as_float(0x7f800000u);
    matches[q] = result;
    return;
  }
  __global const float* row = products + (long)q * capacity;
  const float self = 2.0f * (float)histograms;
  float best = FLT_MAX;
  float second = FLT_MAX;
  int best_index = -1;
  for (int j = 0; j < count1; ++j) {
    const float d = fmax(self - 2.0f * row[j], 0.0f);
    if (d < best) {
      second = best;
      best = d;
      best_index = j;
    } else if (d < second) {
      second = d;
    }
  }
  result.distance = best;
  if (best < ratio * second) result.train_index = best_index;
  matches[q] = result;
}
