// The photo filter's kernels, shared with the GPU RAW workload. Images are
// plain buffers of uchar4 rows addressed through a row pitch in pixels.
// Every kernel ignores work-items outside the picture, since each launch is
// rounded up to whole groups.

// One-dimensional convolution of all four channels along the rows: tap j
// of the n weights reads the pixel at x + j - (n - 1) / 2, the edge pixel
// repeating beyond either end. Sums in single precision in tap order; the
// result clamped to 0..255 and truncated, as the CPU filters store bytes.
__kernel void convolve_horizontal(int width, int height, __global const uchar4* source,
                                  int source_pitch, __global uchar4* destination,
                                  int destination_pitch, __global const float* weights, int n) {
  const int x = (int)get_global_id(0), y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  __global const uchar4* row = source + (size_t)y * source_pitch;
  const int first = x - (n - 1) / 2;
  float4 sum = (float4)(0.0f);
  for (int j = 0; j < n; ++j)
    sum += weights[j] * convert_float4(row[clamp(first + j, 0, width - 1)]);
  destination[(size_t)y * destination_pitch + x] = convert_uchar4_sat(sum);
}

// The same along the columns: tap j reads the pixel at y + j - (n - 1) / 2,
// the edge row repeating beyond the top and bottom.
__kernel void convolve_vertical(int width, int height, __global const uchar4* source,
                                int source_pitch, __global uchar4* destination,
                                int destination_pitch, __global const float* weights, int n) {
  const int x = (int)get_global_id(0), y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const int first = y - (n - 1) / 2;
  float4 sum = (float4)(0.0f);
  for (int j = 0; j < n; ++j) {
    const size_t row = (size_t)clamp(first + j, 0, height - 1);
    sum += weights[j] * convert_float4(source[row * source_pitch + x]);
  }
  destination[(size_t)y * destination_pitch + x] = convert_uchar4_sat(sum);
}

// Two-dimensional convolution: weight (i, j), row-major over kernel_width
// columns, reads the pixel at (x + j - (kernel_width - 1) / 2,
// y + i - (kernel_height - 1) / 2), edge pixels repeating beyond the
// borders; stored as convolve_horizontal stores.
__kernel void convolve_2d(int width, int height, __global const uchar4* source, int source_pitch,
                          __global uchar4* destination, int destination_pitch,
                          __global const float* weights, int kernel_width, int kernel_height) {
  const int x = (int)get_global_id(0), y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const int left = x - (kernel_width - 1) / 2, top = y - (kernel_height - 1) / 2;
  float4 sum = (float4)(0.0f);
  for (int i = 0; i < kernel_height; ++i) {
    __global const uchar4* row = source + (size_t)clamp(top + i, 0, height - 1) * source_pitch;
    __global const float* w = weights + i * kernel_width;
    for (int j = 0; j < kernel_width; ++j) {
      // Zero weights (most of a diagonal blur) cost no load.
      if (w[j] != 0.0f) sum += w[j] * convert_float4(row[clamp(left + j, 0, width - 1)]);
    }
  }
  destination[(size_t)y * destination_pitch + x] = convert_uchar4_sat(sum);
}

// A 4 x 5 colour matrix over R, G, B, A: floats 4r..4r+3 weigh the input
// channels for output r, float 16 + r is its offset in units of full
// scale. Clamped to 0..255 (not-a-number to 255) and truncated.
__kernel void pixel_filter(int width, int height, __global const uchar4* source, int source_pitch,
                           __global uchar4* destination, int destination_pitch,
                           __global const float* matrix) {
  const int x = (int)get_global_id(0), y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const float4 in = convert_float4(source[(size_t)y * source_pitch + x]);
  float out[4];
  for (int r = 0; r < 4; ++r) {
    float acc = 0.0f;
    acc = fma(in.x, matrix[4 * r + 0], acc);
    acc = fma(in.y, matrix[4 * r + 1], acc);
    acc = fma(in.z, matrix[4 * r + 2], acc);
    acc = fma(in.w, matrix[4 * r + 3], acc);
    acc = fma(255.0f, matrix[16 + r], acc);
    out[r] = fmax(fmin(acc, 255.0f), 0.0f);
  }
  destination[(size_t)y * destination_pitch + x] =
      (uchar4)((uchar)out[0], (uchar)out[1], (uchar)out[2], (uchar)out[3]);
}

// Blend modes and colour modes, as the filter files number them.
#define BLEND_COLOR_DODGE 0
#define BLEND_HARD_LIGHT 1
#define BLEND_HUE 2
#define BLEND_LIGHTEN 3
#define BLEND_OVERLAY 4
#define BLEND_SCREEN 5

// B(backdrop, source) of one channel for every separable mode; x is the
// pixel, c the colour, and the foreground colour mode lays c over x.
static float blend_channel(int mode, int foreground, float x, float c) {
  const float backdrop = foreground ? x : c;
  const float source = foreground ? c : x;
  switch (mode) {
    case BLEND_COLOR_DODGE:
      if (backdrop == 0.0f) return 0.0f;
      if (source == 1.0f) return 1.0f;
      return fmin(backdrop / (1.0f - source), 1.0f);
    case BLEND_HARD_LIGHT:
    case BLEND_OVERLAY: {
      // Overlay is hard-light with the roles exchanged.
      const float test = mode == BLEND_HARD_LIGHT ? source : backdrop;
      const float other = mode == BLEND_HARD_LIGHT ? backdrop : source;
      if (test <= 0.5f) return (test + test) * other;
      const float q = fma(2.0f, test, -1.0f);
      return fma(-q, other, q + other);
    }
    case BLEND_LIGHTEN:
      return fmax(x, c);
    case BLEND_SCREEN:
      return fma(-x, c, c + x);
  }
  return x;
}

static float luminosity(float4 p) { return fma(0.11f, p.z, fma(0.3f, p.x, 0.59f * p.y)); }

// The non-separable hue mode: the source's hue with the backdrop's
// saturation and luminosity; alpha is the source's.
static float4 blend_hue(float4 backdrop, float4 source) {
  float s[3] = {source.x, source.y, source.z};
  const int k = s[1] >= s[2] ? 1 : 2;
  const int j = 3 - k;
  int max_i, other;
  if (s[0] < s[k]) {
    max_i = k;
    other = 0;
  } else {
    max_i = 0;
    other = k;
  }
  int min_i, mid_i;
  if (s[j] > s[other]) {
    min_i = other;
    mid_i = j;
  } else {
    min_i = j;
    mid_i = other;
  }
  float r[3] = {0.0f, 0.0f, 0.0f};
  if (s[max_i] > s[min_i]) {
    const float saturation = fmax(fmax(backdrop.x, backdrop.y), backdrop.z) -
                             fmin(fmin(backdrop.x, backdrop.y), backdrop.z);
    r[mid_i] = (saturation * (s[mid_i] - s[min_i])) / (s[max_i] - s[min_i]);
    r[max_i] = saturation;
    r[min_i] = 0.0f;
  }
  const float d = luminosity(backdrop) - luminosity((float4)(r[0], r[1], r[2], 0.0f));
  for (int c = 0; c < 3; ++c) r[c] += d;
  const float l = luminosity((float4)(r[0], r[1], r[2], 0.0f));
  const float n = fmin(fmin(r[0], r[1]), r[2]);
  const float m = fmax(fmax(r[0], r[1]), r[2]);
  if (n < 0.0f)
    for (int c = 0; c < 3; ++c) r[c] = l + (l * (r[c] - l)) / (l - n);
  if (m > 1.0f)
    for (int c = 0; c < 3; ++c) r[c] = l + ((1.0f - l) * (r[c] - l)) / (m - l);
  return (float4)(r[0], r[1], r[2], source.w);
}

// Every pixel blended with `color` (R, G, B, alpha in 0..1); the colour's
// alpha is also the opacity with which the blend replaces the pixel.
// A colour mode other than background (0) blends as foreground.
__kernel void blend(int width, int height, __global const uchar4* source, int source_pitch,
                    __global uchar4* destination, int destination_pitch,
                    __global const float* color, int mode, int color_mode) {
  const int x = (int)get_global_id(0), y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const float4 c = (float4)(color[0], color[1], color[2], color[3]);
  const float4 p = convert_float4(source[(size_t)y * source_pitch + x]) / 255.0f;
  const int foreground = color_mode != 0;
  float4 b;
  if (mode == BLEND_HUE) {
    b = foreground ? blend_hue(p, c) : blend_hue(c, p);
  } else {
    b = (float4)(blend_channel(mode, foreground, p.x, c.x), blend_channel(mode, foreground, p.y, c.y),
                 blend_channel(mode, foreground, p.z, c.z), blend_channel(mode, foreground, p.w, c.w));
  }
  const float a = c.w;
  const float4 mixed = clamp(fma(p, (float4)(1.0f - a), b * a), 0.0f, 1.0f);
  destination[(size_t)y * destination_pitch + x] = convert_uchar4(mixed * 255.0f);
}

// The overlay laid over the source by the overlay's alpha a: each colour
// channel (overlay * a + source * (255 - a)) / 255 in integers, truncated;
// alpha keeps the source's value. The overlay is RGBA of the picture's size.
__kernel void composite(int width, int height, __global const uchar4* source, int source_pitch,
                        __global const uchar4* overlay, int overlay_pitch,
                        __global uchar4* destination, int destination_pitch) {
  const int x = (int)get_global_id(0), y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const uint4 s = convert_uint4(source[(size_t)y * source_pitch + x]);
  const uint4 o = convert_uint4(overlay[(size_t)y * overlay_pitch + x]);
  const uint a = o.w;
  const uint4 mixed = (o * a + s * (255u - a)) / 255u;
  destination[(size_t)y * destination_pitch + x] =
      (uchar4)((uchar)mixed.x, (uchar)mixed.y, (uchar)mixed.z, (uchar)s.w);
}
