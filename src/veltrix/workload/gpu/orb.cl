/* Feature matching (workload 503): the dense DAISY cube of a photograph, the
 * keypoints of its pyramid levels with their descriptors, and the matching
 * of two descriptor sets. The build inlines the DAISY layout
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
  if (x >= radius && x + radius < width) {
    /* Away from the edges no index needs clamping. */
    __global const float* centre = row + x;
    for (int k = 0; k < radius; ++k) sum += filter[k] * (centre[k - radius] + centre[radius - k]);
  } else {
    for (int k = 0; k < radius; ++k) {
      const float a = row[clamp(x + k - radius, 0, width - 1)];
      const float b = row[clamp(x + radius - k, 0, width - 1)];
      sum += filter[k] * (a + b);
    }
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
  if (y >= radius && y + radius < height) {
    __global const float* centre = input + (long)y * width + x;
    for (int k = 0; k < radius; ++k)
      sum += filter[k] * (centre[(long)(k - radius) * width] + centre[(long)(radius - k) * width]);
  } else {
    for (int k = 0; k < radius; ++k) {
      const float a = input[(long)clamp(y + k - radius, 0, height - 1) * width + x];
      const float b = input[(long)clamp(y + radius - k, 0, height - 1) * width + x];
      sum += filter[k] * (a + b);
    }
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

/* A keypoint of a level: its position there, its response (the FAST
 * score, then the Harris measure) and its position in the photograph. */
typedef struct {
  int x;
  int y;
  float response;
  float image_x;
  float image_y;
} orb_keypoint;

/* A slot below `capacity` of a list whose length is *count, or -1 when the
 * list is full. A refused append gives its increment back, so the count
 * never settles above the capacity and every slot below it is written. */
static int append_slot(volatile __global int* count, const int capacity) {
  const int slot = atomic_inc(count);
  if (slot >= 0 && slot < capacity) return slot;
  atomic_dec(count);
  return -1;
}

/* Bilinear source position of output index i: pixel centres aligned,
 * clamped to the source, as the processor pyramid samples. */
static void bilinear_position(const int i, const float scale, const int extent, int* i0, int* i1,
                              float* fraction) {
  float s = fma((float)i + 0.5f, scale, -0.5f);
  s = fmax(fmin(s, (float)(extent - 1)), 0.0f);
  *i0 = (int)floor(s);
  *i1 = min(*i0 + 1, extent - 1);
  *fraction = s - (float)*i0;
}

/* One pyramid level: the source (inside its margin of src_border) resized
 * bilinearly to width x height inside the destination's margin of
 * dst_border, which gets the mirror of the level (edge pixel not
 * repeated). */
__kernel void scale_pyramid(__global const uchar* src, const int src_width, const int src_height,
                            const int src_pitch, const int src_border, __global uchar* dst,
                            const int width, const int height, const int dst_pitch,
                            const int dst_border) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  if (x >= width || y >= height) return;
  int x0, x1, y0, y1;
  float fx, fy;
  bilinear_position(x, (float)src_width / (float)width, src_width, &x0, &x1, &fx);
  bilinear_position(y, (float)src_height / (float)height, src_height, &y0, &y1, &fy);
  __global const uchar* r0 = src + (long)(y0 + src_border) * src_pitch + src_border;
  __global const uchar* r1 = src + (long)(y1 + src_border) * src_pitch + src_border;
  const float top = fma(fx, (float)r0[x1] - (float)r0[x0], (float)r0[x0]);
  const float bottom = fma(fx, (float)r1[x1] - (float)r1[x0], (float)r1[x0]);
  const float v = fma(fy, bottom - top, top);
  const uchar value = (uchar)clamp(rint(v), 0.0f, 255.0f);

  /* The pixel itself, then its mirror images in the margin (left or top,
   * right or bottom; both on a level narrower than two margins). */
  const int b = dst_border;
  int columns[3] = {x + b, -1, -1};
  int rows[3] = {y + b, -1, -1};
  if (x >= 1 && x <= b) columns[1] = b - x;
  if (x >= width - 1 - b && x <= width - 2) columns[2] = 2 * width + b - 2 - x;
  if (y >= 1 && y <= b) rows[1] = b - y;
  if (y >= height - 1 - b && y <= height - 2) rows[2] = 2 * height + b - 2 - y;
  for (int r = 0; r < 3; ++r) {
    if (rows[r] < 0) continue;
    for (int c = 0; c < 3; ++c)
      if (columns[c] >= 0) dst[(long)rows[r] * dst_pitch + columns[c]] = value;
  }
}

/* The radius-3 circle of the FAST test, as (dx, dy), clockwise from below. */
__constant int fast_dx[16] = {0, 1, 2, 3, 3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1};
__constant int fast_dy[16] = {3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1, 0, 1, 2, 3};

/* The FAST score of the pixel at `centre` (more than 8 contiguous circle
 * pixels all brighter than centre + threshold or all darker than centre -
 * threshold): the largest over 9-pixel windows of the run of the smallest
 * |pixel - centre|, minus 1; -1 when it is no corner. */
static int fast_score(__global const uchar* centre, const int pitch, const int threshold) {
  const int v = centre[0];
  /* Nine contiguous circle pixels hold a horizontal and a vertical compass
   * point: without one of each differing, no corner. */
  const int low = v - threshold;
  const int high = v + threshold;
  const int east = centre[3], west = centre[-3];
  const int south = centre[3 * pitch], north = centre[-3 * pitch];
  if (!((east < low || east > high || west < low || west > high) &&
        (south < low || south > high || north < low || north > high)))
    return -1;
  int pixel[16];
  int cls[16];
  int brighter = 0;
  int darker = 0;
  for (int i = 0; i < 16; ++i) {
    pixel[i] = centre[fast_dy[i] * pitch + fast_dx[i]];
    cls[i] = pixel[i] > v + threshold ? 1 : (pixel[i] < v - threshold ? -1 : 0);
    brighter += cls[i] == 1;
    darker += cls[i] == -1;
  }
  if (brighter <= 8 && darker <= 8) return -1;
  const int wanted = brighter > darker ? 1 : -1;
  const int count = wanted == 1 ? brighter : darker;
  int start = 0;
  int length = 0;
  if (count == 16) {
    length = 16;
  } else {
    for (int i = 0; i < 16; ++i) {
      if (cls[i] != wanted || cls[(i + 15) % 16] == wanted) continue;
      int n = 0;
      while (n < 16 && cls[(i + n) % 16] == wanted) ++n;
      if (n > length) {
        length = n;
        start = i;
      }
    }
  }
  if (length < 9) return -1;
  const int windows = length == 16 ? 16 : length - 9 + 1;
  int best = 0;
  for (int w = 0; w < windows; ++w) {
    int smallest = 255;
    for (int k = 0; k < 9; ++k)
      smallest = min(smallest, (int)abs(pixel[(start + w + k) % 16] - v));
    best = max(best, smallest);
  }
  return best - 1;
}

/* Scores every level pixel (0 where there is no corner; the circle must lie
 * inside the level) and lists the corners at least `border` pixels inside
 * it. */
__kernel void fast_corners(__global const uchar* image, const int width, const int height,
                           const int pitch, const int border, const int threshold,
                           __global float* scores, __global int* corners,
                           volatile __global int* corner_count) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  if (x >= width || y >= height) return;
  int score = -1;
  if (x >= 3 && x <= width - 4 && y >= 3 && y <= height - 4)
    score = fast_score(image + (long)(y + border) * pitch + x + border, pitch, threshold);
  scores[(long)y * width + x] = (float)max(score, 0);
  /* The last scored row only serves its upper neighbour's suppression. */
  if (score < 0 || x < border || x > width - border || y < border || y > height - border ||
      y > height - 5)
    return;
  const int slot = append_slot(corner_count, width * height);
  if (slot < 0) return;
  corners[2 * slot] = x;
  corners[2 * slot + 1] = y;
}

/* Most keypoints a level can hold: strict peaks are never 8-neighbours. */
static int peak_capacity(const int width, const int height) {
  return ((width + 1) / 2) * ((height + 1) / 2);
}

/* The corners whose score is strictly above all eight neighbours'. */
__kernel void nonmax_suppression(const int width, const int height, __global const float* scores,
                                 volatile __global int* keypoint_count,
                                 __global const int* corners, __global const int* corner_count,
                                 __global orb_keypoint* candidates) {
  const int i = get_global_id(0);
  if (i >= clamp(corner_count[0], 0, width * height)) return;
  const int x = corners[2 * i];
  const int y = corners[2 * i + 1];
  if (x < 1 || y < 1 || x > width - 2 || y > height - 2) return;
  __global const float* row = scores + (long)y * width + x;
  const float s = row[0];
  if (!(s > row[-1] && s > row[1] && s > row[-width - 1] && s > row[-width] &&
        s > row[-width + 1] && s > row[width - 1] && s > row[width] && s > row[width + 1]))
    return;
  const int slot = append_slot(keypoint_count, peak_capacity(width, height));
  if (slot < 0) return;
  orb_keypoint keypoint;
  keypoint.x = x;
  keypoint.y = y;
  keypoint.response = s;
  keypoint.image_x = (float)x;
  keypoint.image_y = (float)y;
  candidates[slot] = keypoint;
}

/* The Harris measure of every candidate over a block x block window of
 * Prewitt gradients, (Sxx Syy - Sxy^2 - k (Sxx + Syy)^2) 1e-8, summed in
 * the processor's order, and its position in the photograph. */
__kernel void compute_keypoints(__global const uchar* image, const int width, const int height,
                                const int pitch, const int border, const float harris_k,
                                const int block, const float scale,
                                __global orb_keypoint* candidates,
                                __global const int* keypoint_count) {
  const int i = get_global_id(0);
  if (i >= clamp(keypoint_count[0], 0, peak_capacity(width, height))) return;
  orb_keypoint keypoint = candidates[i];
  const float radius = (float)block / 2.0f;
  /* The window and its gradients stay inside the bordered level. */
  const int x0 =
      clamp((int)round((float)keypoint.x - radius), 1 - border, width + border - block - 1);
  const int y0 =
      clamp((int)round((float)keypoint.y - radius), 1 - border, height + border - block - 1);
  float sxx = 0.0f;
  float syy = 0.0f;
  float sxy = 0.0f;
  for (int dy = 0; dy < block; ++dy) {
    for (int dx = 0; dx < block; ++dx) {
      __global const uchar* p = image + (long)(y0 + dy + border) * pitch + (x0 + dx + border);
      const int tl = p[-pitch - 1], t = p[-pitch], tr = p[-pitch + 1];
      const int l = p[-1], r = p[1];
      const int bl = p[pitch - 1], b = p[pitch], br = p[pitch + 1];
      const int gx = (tl + l + bl) - (tr + r + br);
      const int gy = (tl + t + tr) - (bl + b + br);
      sxx += (float)(gx * gx);
      syy += (float)(gy * gy);
      sxy += (float)(gx * gy);
    }
  }
  const float trace = sxx + syy;
  keypoint.response = (sxx * syy - sxy * sxy - harris_k * trace * trace) * 1e-8f;
  const float inverse = 1.0f / scale;
  keypoint.image_x = (float)keypoint.x * inverse;
  keypoint.image_y = (float)keypoint.y * inverse;
  candidates[i] = keypoint;
}

/* a before b: stronger response first, then larger x, then larger y (the
 * processor's order), so the kept keypoints repeat run to run whatever
 * order the atomic appends left. */
static bool keypoint_before(const orb_keypoint a, const orb_keypoint b) {
  if (a.response != b.response) return a.response > b.response;
  if (a.x != b.x) return a.x > b.x;
  return a.y > b.y;
}

/* The candidates in that order, padded to a power of two with entries that
 * sort last: a bitonic sort in `sorted` by the first work-group alone,
 * whose barriers order its passes (the padded length never exceeds the
 * sorted list's capacity, a power of two at least the candidate list's).
 * The other work-groups have nothing to do. */
__kernel void sort_keypoints(__global const int* keypoint_count,
                             __global const orb_keypoint* candidates,
                             __global orb_keypoint* sorted) {
  if (get_group_id(0) != 0) return;
  const int n = max(keypoint_count[0], 0);
  if (n == 0) return;
  const int item = get_local_id(0);
  const int items = get_local_size(0);
  int padded = 1;
  while (padded < n) padded <<= 1;
  orb_keypoint last;
  last.x = -1;
  last.y = -1;
  last.response = -INFINITY;
  last.image_x = 0.0f;
  last.image_y = 0.0f;
  for (int i = item; i < padded; i += items) sorted[i] = i < n ? candidates[i] : last;
  barrier(CLK_GLOBAL_MEM_FENCE);
  for (int block = 2; block <= padded; block <<= 1) {
    for (int step = block >> 1; step > 0; step >>= 1) {
      for (int i = item; i < padded; i += items) {
        const int partner = i ^ step;
        if (partner <= i) continue;
        const orb_keypoint a = sorted[i];
        const orb_keypoint b = sorted[partner];
        const bool forward = (i & block) == 0;
        if (forward ? keypoint_before(b, a) : keypoint_before(a, b)) {
          sorted[i] = b;
          sorted[partner] = a;
        }
      }
      barrier(CLK_GLOBAL_MEM_FENCE);
    }
  }
}

/* The first min(count, quota) sorted keypoints described from the cube at
 * their photograph positions, at rows count_in ... of the descriptor and
 * keypoint lists; count_out = count_in + their number. */
__kernel void calculate_descriptors(const int width, const int height,
                                    __global const orb_keypoint* sorted,
                                    __global const int* keypoint_count, const int quota,
                                    __global const float* cube, __global const float* grid,
                                    __global const int* selected, const float orientation_shift,
                                    const int rings, const int angles, const int bins,
                                    const int descriptor_size, __global float* descriptors,
                                    __global const int* count_in, __global int* count_out,
                                    __global orb_keypoint* keypoints) {
  const int k = get_global_id(0);
  const int first = max(count_in[0], 0);
  const int n = clamp(keypoint_count[0], 0, max(quota, 0));
  if (k == 0) count_out[0] = first + n;
  if (k >= n || bins > 32) return;
  const orb_keypoint keypoint = sorted[k];
  const int row = first + k;
  const long level_size = (long)width * height * bins;
  const int points = rings * angles + 1;
  __global float* descriptor = descriptors + (long)row * descriptor_size;
  float histogram[32];
  for (int p = 0; p < points; ++p) {
    const int level = p == 0 ? 0 : selected[(p - 1) / angles];
    const float py = keypoint.image_y + grid[2 * p];
    const float px = keypoint.image_x + grid[2 * p + 1];
    daisy_sample_histogram(cube + level * level_size, width, height, bins, py, px, histogram);
    daisy_normalize_histogram(histogram, bins);
    for (int l = 0; l < bins; ++l) descriptor[p * bins + l] = histogram[l];
  }
  keypoints[row] = keypoint;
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
