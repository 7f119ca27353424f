// Element-wise and data-movement kernels of the inference engine's GPU back
// end. Tensors are plain row-major buffers (NHWC for images). Launches round
// every global extent up to the local size, so each kernel receives its true
// extents and leaves the surplus work items idle. Data movement copies
// 32-bit words unchanged, whatever their type.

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

__kernel void add(__global const float* a, __global const float* b, __global float* out, int n) {
  const int i = get_global_id(0);
  if (i >= n) return;
  out[i] = a[i] + b[i];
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
