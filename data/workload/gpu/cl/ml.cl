// Element-wise, data-movement, convolution, pooling and resizing kernels of
// the inference engine's GPU back end (the matrix products are in gemm.cl).
// Tensors are plain row-major buffers (NHWC for images). Launches round
// every global extent up to the local size, so each kernel receives its
// true extents and leaves the surplus work items idle. Data movement
// copies 32-bit words unchanged, whatever their type.

// --- Activations ---

__kernel void activation_linear(__global const float* in, __global float* out, int n) {
  const int i = get_global_id(0);
  if (i >= n) return;
  out[i] = in[i];
}

__kernel void activation_relu(__global const float* in, __global float* out, int n) {
  const int i = get_global_id(0);
  if (i >= n) return;
  out[i] = fmax(in[i], 0.0f);
}

__kernel void activation_relu6(__global const float* in, __global float* out, int n) {
  const int i = get_global_id(0);
  if (i >= n) return;
  out[i] = fmax(fmin(in[i], 6.0f), 0.0f);
}

// Softmax over consecutive pairs; one work item per pair.
__kernel void activation_softmax_stride_2(__global const float* in, __global float* out, int n) {
  const int i = get_global_id(0);
  if (i >= n / 2) return;
  const float a = in[2 * i];
  const float b = in[2 * i + 1];
  const float m = fmax(a, b);
  const float ea = exp(a - m);
  const float eb = exp(b - m);
  const float r = 1.0f / (ea + eb);
  out[2 * i] = ea * r;
  out[2 * i + 1] = eb * r;
}

// Tree reduction of the first `active` values of `scratch` into
// scratch[0], by maximum (as_max) or sum. Every item of the group calls it.
static float reduce_group(__local float* scratch, int lid, int active, int as_max) {
  int span = 1;
  while (span < active) span <<= 1;
  for (int s = span >> 1; s > 0; s >>= 1) {
    if (lid < s && lid + s < active) {
      const float a = scratch[lid];
      const float b = scratch[lid + s];
      scratch[lid] = as_max ? fmax(a, b) : a + b;
    }
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  const float result = scratch[0];
  barrier(CLK_LOCAL_MEM_FENCE);
  return result;
}

// Softmax over rows of c elements: each work group walks rows (group g
// takes rows g, g + groups, ...), its items sharing a row's elements.
// `scratch` holds one float per item, the smallest power of two not below
// c and at least 32; items beyond it only take part in the barriers.
__kernel void activation_softmax(__global const float* in, __global float* out, int n, int c,
                                 __local float* scratch) {
  const int lid = get_local_id(0);
  int capacity = 32;
  while (capacity < c) capacity <<= 1;
  const int active = min((int)get_local_size(0), capacity);
  const int rows = n / c;
  for (int row = get_group_id(0); row < rows; row += get_num_groups(0)) {
    __global const float* x = in + (long)row * c;
    __global float* y = out + (long)row * c;
    // Finite: the build assumes finite math.
    float m = -FLT_MAX;
    if (lid < active)
      for (int j = lid; j < c; j += active) m = fmax(m, x[j]);
    if (lid < active) scratch[lid] = m;
    barrier(CLK_LOCAL_MEM_FENCE);
    m = reduce_group(scratch, lid, active, 1);
    float sum = 0.0f;
    if (lid < active)
      for (int j = lid; j < c; j += active) sum += exp(x[j] - m);
    if (lid < active) scratch[lid] = sum;
    barrier(CLK_LOCAL_MEM_FENCE);
    const float r = 1.0f / reduce_group(scratch, lid, active, 0);
    // Each item rewrites only the elements it read, so in place works.
    if (lid < active)
      for (int j = lid; j < c; j += active) y[j] = exp(x[j] - m) * r;
  }
}

__kernel void logistic(__global const float* in, __global float* out, int n) {
  const int i = get_global_id(0);
  if (i >= n) return;
  out[i] = 0.5f * tanh(in[i] * 0.5f) + 0.5f;
}

// The parametric rectifier: max_value above it, (x − threshold) × slope
// below the threshold, x between.
__kernel void relu(__global const float* in, __global float* out, int n, float max_value,
                   float negative_slope, float threshold) {
  const int i = get_global_id(0);
  if (i >= n) return;
  const float x = in[i];
  float y = x;
  if (x > max_value)
    y = max_value;
  else if (x < threshold)
    y = (x - threshold) * negative_slope;
  out[i] = y;
}

// --- Arithmetic ---

// b_step 1: element i of b; 0: its one element (a scalar operand).
__kernel void add(__global const float* a, __global const float* b, __global float* out, int n,
                  int b_step) {
  const int i = get_global_id(0);
  if (i >= n) return;
  out[i] = a[i] + b[i * b_step];
}

__kernel void sub(__global const float* a, __global const float* b, __global float* out, int n,
                  int b_step) {
  const int i = get_global_id(0);
  if (i >= n) return;
  out[i] = a[i] - b[i * b_step];
}

__kernel void mul(__global const float* a, __global const float* b, __global float* out, int n,
                  int b_step) {
  const int i = get_global_id(0);
  if (i >= n) return;
  out[i] = a[i] * b[i * b_step];
}

// Element i belongs to channel i mod channels.
__kernel void batch_normalization(__global const float* in, __global const float* offset,
                                  __global const float* scale, __global const float* mean,
                                  __global const float* variance, __global float* out,
                                  int positions, int channels, float epsilon) {
  const int i = get_global_id(0);
  if (i >= positions * channels) return;
  const int c = i % channels;
  out[i] = offset[c] + scale[c] * (in[i] - mean[c]) / sqrt(variance[c] + epsilon);
}

// --- Data movement ---

__kernel void reshape(__global const uint* in, __global uint* out, int n) {
  const int i = get_global_id(0);
  if (i >= n) return;
  out[i] = in[i];
}

__kernel void flatten(__global const uint* in, __global uint* out, int n) {
  const int i = get_global_id(0);
  if (i >= n) return;
  out[i] = in[i];
}

__kernel void pack(__global const uint* in, __global uint* out, int offset, int n) {
  const int i = get_global_id(0);
  if (i >= n) return;
  out[offset + i] = in[i];
}

// Axis 0: a contiguous run of `count` words.
__kernel void concat(__global const uint* in, __global uint* out, int in_offset, int out_offset,
                     int count) {
  const int i = get_global_id(0);
  if (i >= count) return;
  out[out_offset + i] = in[in_offset + i];
}

// x runs over one row (width × depth words), y over batch × the input's rows.
__kernel void concat_axis_1(__global const uint* in, __global uint* out, int batch, int offset,
                            int total, int width, int rows, int depth) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  const int row_words = width * depth;
  if (x >= row_words || y >= batch * rows) return;
  const int n = y / rows;
  const int h = y % rows;
  out[(long)(n * total + offset + h) * row_words + x] = in[(long)y * row_words + x];
}

// x runs over the input's columns × depth, y over batch × height.
__kernel void concat_axis_2(__global const uint* in, __global uint* out, int batch, int total,
                            int offset, int columns, int height, int depth) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  if (x >= columns * depth || y >= batch * height) return;
  out[((long)y * total + offset) * depth + x] = in[(long)y * columns * depth + x];
}

// x runs over width × the input's channels, y over batch × height; `area`
// is the output's words per row.
__kernel void concat_axis_3(__global const uint* in, __global uint* out, int batch, int area,
                            int offset, int total, int width, int height, int channels) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  if (x >= width * channels || y >= batch * height) return;
  const int w = x / channels;
  const int c = x % channels;
  out[(long)y * area + w * total + offset + c] = in[(long)y * width * channels + x];
}

// Constant zero padding of an NHWC tensor; paddings holds (before, after)
// for N, H, W and C. x runs over oW × oC, y over oN × oH.
__kernel void pad(__global const uint* in, __global uint* out, __global const int* paddings,
                  int N, int H, int W, int C, int oN, int oH, int oW, int oC) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  if (x >= oW * oC || y >= oN * oH) return;
  const int n = y / oH - paddings[0];
  const int h = y % oH - paddings[2];
  const int w = x / oC - paddings[4];
  const int c = x % oC - paddings[6];
  uint v = 0;
  if (n >= 0 && n < N && h >= 0 && h < H && w >= 0 && w < W && c >= 0 && c < C)
    v = in[(((long)n * H + h) * W + w) * C + c];
  out[(long)y * oW * oC + x] = v;
}

// The input in the top-left corner of the output, zeros elsewhere. x runs
// over out_width × channels, y over out_height.
__kernel void zero_padding(__global const uint* in, __global uint* out, int width, int height,
                           int channels, int out_width, int out_height) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  if (x >= out_width * channels || y >= out_height) return;
  const int w = x / channels;
  const int c = x % channels;
  uint v = 0;
  if (y < height && w < width) v = in[((long)y * width + w) * channels + c];
  out[(long)y * out_width * channels + x] = v;
}

// One work item per input element of a single image (batch 1): block ×
// block output pixels take their depth slices from each input pixel.
__kernel void depth_to_space(__global const uint* in, __global uint* out, int height, int width,
                             int depth, int block) {
  const int i = get_global_id(0);
  if (i >= height * width * depth) return;
  const int out_depth = depth / (block * block);
  const int c = i % depth;
  const int w = (i / depth) % width;
  const int h = i / (depth * width);
  const int slice = c / out_depth;
  const int oy = h * block + slice / block;
  const int ox = w * block + slice % block;
  out[((long)oy * width * block + ox) * out_depth + c % out_depth] = in[i];
}

// A rank-1 slice: begin[0], begin[0] + strides[0], ... up to end[0].
__kernel void strided_slice(__global const uint* in, __global uint* out,
                            __global const int* begin, __global const int* end,
                            __global const int* strides) {
  const int i = get_global_id(0);
  const int first = begin[0];
  const int step = strides[0];
  if (step <= 0) return;
  const int count = (end[0] - first + step - 1) / step;
  if (i >= count) return;
  out[i] = in[first + i * step];
}

// The rank values of the shape buffer; one work item.
__kernel void shape(__global const int* shape, __global int* out, int rank) {
  if (get_global_id(0) != 0) return;
  for (int d = 0; d < rank; ++d) out[d] = shape[d];
}

// --- Convolution ---

// Patch matrix of a convolution: row r is output position (r / out W,
// r % out W), column k is tap (ky, kx) and input channel c with
// k = (ky × KW + kx) × CI + c; 0 where the tap lies outside the input.
// The output width is not passed: it follows from the padded input width,
// the kernel width and the stride.
inline void build_patch(__global const float* in, int left, int top, int right, int in_row,
                        int in_h, int kernel_row, int kernel_h, __global float* patches, int k,
                        int m, int sx, int sy, int channels) {
  const int column = get_global_id(0);
  const int row = get_global_id(1);
  if (column >= k || row >= m) return;
  const int in_w = in_row / channels;
  const int kernel_w = kernel_row / channels;
  const int out_w = (in_w + left + right - kernel_w) / sx + 1;
  const int oy = row / out_w;
  const int ox = row - oy * out_w;
  const int ky = column / kernel_row;
  const int rest = column - ky * kernel_row;
  const int kx = rest / channels;
  const int c = rest - kx * channels;
  const int iy = oy * sy + ky - top;
  const int ix = ox * sx + kx - left;
  const bool inside = iy >= 0 && iy < in_h && ix >= 0 && ix < in_w;
  patches[(long)row * k + column] = inside ? in[(long)iy * in_row + ix * channels + c] : 0.0f;
}

__kernel void build_patches(__global const float* in, int in_row, int in_h, int kernel_row,
                            int kernel_h, __global float* patches, int k, int m, int sx, int sy,
                            int channels) {
  build_patch(in, 0, 0, 0, in_row, in_h, kernel_row, kernel_h, patches, k, m, sx, sy, channels);
}

__kernel void build_patches_padding(__global const float* in, int left, int top, int right,
                                    int in_row, int in_h, int kernel_row, int kernel_h,
                                    __global float* patches, int k, int m, int sx, int sy,
                                    int channels) {
  build_patch(in, left, top, right, in_row, in_h, kernel_row, kernel_h, patches, k, m, sx, sy,
              channels);
}

// Depthwise convolution with a depth multiplier of 1; the weight is
// {1, KH, KW, C}. Taps outside the input contribute nothing.
__kernel void depthwise_convolution_2d(__global const float* in, __global const float* weight,
                                       __global const float* bias, __global float* out,
                                       int in_w, int in_h, int out_w, int out_h, int kernel_w,
                                       int kernel_h, int dw, int dh, int sx, int sy,
                                       int offset_x, int offset_y, int channels, int has_bias) {
  const int x = get_global_id(0);
  const int oy = get_global_id(1);
  if (x >= out_w * channels || oy >= out_h) return;
  const int ox = x / channels;
  const int c = x - ox * channels;
  float sum = has_bias ? bias[c] : 0.0f;
  for (int ky = 0; ky < kernel_h; ++ky) {
    const int iy = oy * sy + ky * dh + offset_y;
    if (iy < 0 || iy >= in_h) continue;
    for (int kx = 0; kx < kernel_w; ++kx) {
      const int ix = ox * sx + kx * dw + offset_x;
      if (ix < 0 || ix >= in_w) continue;
      sum = fma(weight[(ky * kernel_w + kx) * channels + c],
                in[((long)iy * in_w + ix) * channels + c], sum);
    }
  }
  out[((long)oy * out_w + ox) * channels + c] = sum;
}

// --- Pooling and resizing ---

// Maximum over kernel_w × kernel_h windows at strides sx, sy, without
// padding: every window lies inside the in_w-wide input.
__kernel void maximum_pooling_2d(__global const float* in, __global float* out, int in_w,
                                 int out_w, int out_h, int kernel_w, int kernel_h, int sx,
                                 int sy, int channels) {
  const int x = get_global_id(0);
  const int oy = get_global_id(1);
  if (x >= out_w * channels || oy >= out_h) return;
  const int ox = x / channels;
  const int c = x - ox * channels;
  const long in_row = (long)in_w * channels;
  float m = -FLT_MAX;
  for (int ky = 0; ky < kernel_h; ++ky)
    for (int kx = 0; kx < kernel_w; ++kx)
      m = fmax(m, in[(oy * sy + ky) * in_row + (long)(ox * sx + kx) * channels + c]);
  out[((long)oy * out_w + ox) * channels + c] = m;
}

// Mean of the n / C elements of channel c (index ≡ c modulo C), summed in
// index order.
__kernel void global_average_pooling_2d(__global const float* in, __global float* out, int n,
                                        int channels) {
  const int c = get_global_id(0);
  if (c >= channels) return;
  const int count = n / channels;
  float sum = 0.0f;
  for (int p = 0; p < count; ++p) sum += in[(long)p * channels + c];
  out[c] = sum / (float)count;
}

// Row ⌊scale y × oy⌋ and column ⌊scale x × ox⌋ of the input, kept inside it.
__kernel void nearest_neighbor(__global const uint* in, __global uint* out, float scale_x,
                               float scale_y, int in_w, int in_h, int out_w, int out_h,
                               int channels) {
  const int x = get_global_id(0);
  const int oy = get_global_id(1);
  if (x >= out_w * channels || oy >= out_h) return;
  const int ox = x / channels;
  const int c = x - ox * channels;
  const int iy = min((int)floor(scale_y * (float)oy), in_h - 1);
  const int ix = min((int)floor(scale_x * (float)ox), in_w - 1);
  out[((long)oy * out_w + ox) * channels + c] = in[((long)iy * in_w + ix) * channels + c];
}

// Source coordinate of output o along one axis: with half-pixel centres
// (o + 0.5) × in / out − 0.5; else scale (in − 1) / (out − 1) with the
// corners aligned and more than one output, else in / out; clamped inside.
inline float bilinear_source(int o, int in, int out, int align_corners, int half_pixel, int* i0,
                             int* i1) {
  float src;
  if (half_pixel) {
    src = fma((float)o + 0.5f, (float)in / (float)out, -0.5f);
  } else {
    const float scale = align_corners && out > 1 ? (float)(in - 1) / (float)(out - 1)
                                                 : (float)in / (float)out;
    src = scale * (float)o;
  }
  src = clamp(src, 0.0f, (float)(in - 1));
  const float lower = floor(src);
  *i0 = (int)lower;
  *i1 = min(*i0 + 1, in - 1);
  return src - lower;
}

__kernel void resize_bilinear(__global const float* in, __global float* out, int batch,
                              int in_h, int in_w, int new_h, int new_w, int channels,
                              int align_corners, int half_pixel) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  if (x >= new_w * channels || y >= batch * new_h) return;
  const int n = y / new_h;
  const int oy = y - n * new_h;
  const int ox = x / channels;
  const int c = x - ox * channels;
  int y0, y1, x0, x1;
  const float fy = bilinear_source(oy, in_h, new_h, align_corners, half_pixel, &y0, &y1);
  const float fx = bilinear_source(ox, in_w, new_w, align_corners, half_pixel, &x0, &x1);
  __global const float* item = in + (long)n * in_h * in_w * channels;
  const float p00 = item[((long)y0 * in_w + x0) * channels + c];
  const float p01 = item[((long)y0 * in_w + x1) * channels + c];
  const float p10 = item[((long)y1 * in_w + x0) * channels + c];
  const float p11 = item[((long)y1 * in_w + x1) * channels + c];
  const float top = fma(1.0f - fx, p00, fx * p01);
  const float bottom = fma(1.0f - fx, p10, fx * p11);
  out[(((long)n * new_h + oy) * new_w + ox) * channels + c] = fma(1.0f - fy, top, fy * bottom);
}

// --- Exchange with the workloads' images ---

// An RGBA image (pitch in pixels) into a dense 1 x height x width x 3 float
// tensor: each of R, G, B as p / 255 * 2 - 1; alpha is dropped.
__kernel void import_image_rgba_to_rgb(__global const uchar4* image, __global float* tensor,
                                       int width, int height, int pitch) {
  const int x = (int)get_global_id(0), y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const float4 p = convert_float4(image[(size_t)y * pitch + x]);
  __global float* out = tensor + ((size_t)y * width + x) * 3;
  out[0] = fma(p.x / 255.0f, 2.0f, -1.0f);
  out[1] = fma(p.y / 255.0f, 2.0f, -1.0f);
  out[2] = fma(p.z / 255.0f, 2.0f, -1.0f);
}

// Class scores (dense 1 x height x width x classes) into a one-channel mask:
// 255 where the first largest score is class 0's (a later class must be
// strictly larger to win), 0 elsewhere. One class marks everything.
__kernel void export_image_grayscale(__global const float* tensor, __global uchar* mask, int width,
                                     int height, int pitch, int classes) {
  const int x = (int)get_global_id(0), y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  __global const float* scores = tensor + ((size_t)y * width + x) * classes;
  int best = 0;
  for (int c = 1; c < classes; ++c)
    if (scores[c] > scores[best]) best = c;
  mask[(size_t)y * pitch + x] = best == 0 ? 255 : 0;
}

// ---- Super resolution ----

// Index i of a row or column of n pixels, mirrored about the last one past
// the end (and 0 if that is still negative), as the CPU import mirrors.
inline int mirror_index(int i, int n) {
  if (i < n) return i;
  return max(2 * (n - 1) - i, 0);
}

// v / 255 correctly rounded, as the host divides. OpenCL's division may be
// off by a few ulp; one fused correction step with the exact remainder
// restores the rounded quotient for every byte value.
inline float byte_to_unit(uchar v) {
  const float a = (float)v;
  const float q = a / 255.0f;
  return fma(fma(-q, 255.0f, a), 1.0f / 255.0f, q);
}

// The width x height tile at (x, y) of an RGBA image (row pitch in pixels)
// into an NHWC float RGB network input, each value pixel / 255; pixels past
// the right and bottom edges are read mirrored. One work item per tile pixel.
__kernel void import_image_rgba_to_rgb_zero_to_one(__global const uchar* image,
                                                   __global float* input, int width, int height,
                                                   int image_width, int image_height, int pitch,
                                                   int x, int y) {
  const int i = (int)get_global_id(0);
  const int j = (int)get_global_id(1);
  if (i >= width || j >= height) return;
  const int sx = mirror_index(x + i, image_width);
  const int sy = mirror_index(y + j, image_height);
  __global const uchar* p = image + ((size_t)sy * pitch + sx) * 4;
  __global float* out = input + ((size_t)j * width + i) * 3;
  out[0] = byte_to_unit(p[0]);
  out[1] = byte_to_unit(p[1]);
  out[2] = byte_to_unit(p[2]);
}
