// Video filter: each pixel's red, green and blue index a three-dimensional
// colour table (n nodes per axis, red index fastest, three floats per node)
// over the input domain range[0..2] .. range[3..5]; the interpolated node
// value becomes the output colour, alpha 255. Input and output frames share
// one row pitch (in pixels). Each step is the CPU lookup's, fused where it
// fuses, so both agree to the level.

typedef struct {
  int lower;
  int upper;
  float fraction;
} AxisPosition;

// NaN clamps to lo, as on the host.
inline float clamp_to(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }

inline AxisPosition axis_position(uchar sample, float minimum, float step, int n) {
  const float x = ((float)sample / 255.0f - minimum) / step;
  const float last = (float)(n - 1);
  AxisPosition p;
  p.lower = (int)clamp_to(floor(x), 0.0f, last);
  p.upper = (int)clamp_to(ceil(x), 0.0f, last);
  p.fraction = x - (float)p.lower;
  return p;
}

inline __global const float* node(__global const float* lut, int n, int r, int g, int b) {
  return lut + 3 * ((size_t)r + (size_t)n * (size_t)g + (size_t)n * (size_t)n * (size_t)b);
}

inline float mix_fused(float a, float b, float f) { return fma(f, b, (1.0f - f) * a); }

inline uchar to_sample(float v) { return (uchar)(int)(clamp_to(v, 0.0f, 1.0f) * 255.0f); }

__kernel void color_look_up_trilinear(int width, int height, int input_pitch,
                                      __global const uchar* input, __global uchar* output,
                                      __global const float* lut, __global const float* range,
                                      int n) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const size_t at = (size_t)y * input_pitch + x;
  const uchar4 pixel = vload4(at, input);
  const float last = (float)(n - 1);
  const AxisPosition r = axis_position(pixel.x, range[0], (range[3] - range[0]) / last, n);
  const AxisPosition g = axis_position(pixel.y, range[1], (range[4] - range[1]) / last, n);
  const AxisPosition b = axis_position(pixel.z, range[2], (range[5] - range[2]) / last, n);
  float v[3];
  __global const float* c000 = node(lut, n, r.lower, g.lower, b.lower);
  __global const float* c100 = node(lut, n, r.upper, g.lower, b.lower);
  __global const float* c010 = node(lut, n, r.lower, g.upper, b.lower);
  __global const float* c110 = node(lut, n, r.upper, g.upper, b.lower);
  __global const float* c001 = node(lut, n, r.lower, g.lower, b.upper);
  __global const float* c101 = node(lut, n, r.upper, g.lower, b.upper);
  __global const float* c011 = node(lut, n, r.lower, g.upper, b.upper);
  __global const float* c111 = node(lut, n, r.upper, g.upper, b.upper);
  for (int c = 0; c < 3; ++c) {
    const float e00 = mix_fused(c000[c], c100[c], r.fraction);
    const float e10 = mix_fused(c010[c], c110[c], r.fraction);
    const float e01 = mix_fused(c001[c], c101[c], r.fraction);
    const float e11 = mix_fused(c011[c], c111[c], r.fraction);
    const float e0 = mix_fused(e00, e10, g.fraction);
    const float e1 = mix_fused(e01, e11, g.fraction);
    v[c] = mix_fused(e0, e1, b.fraction);
  }
  vstore4((uchar4)(to_sample(v[0]), to_sample(v[1]), to_sample(v[2]), 255), at, output);
}

__kernel void color_look_up_tetrahedral(int width, int height, int input_pitch,
                                        __global const uchar* input, __global uchar* output,
                                        __global const float* lut, __global const float* range,
                                        int n) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const size_t at = (size_t)y * input_pitch + x;
  const uchar4 pixel = vload4(at, input);
  const float last = (float)(n - 1);
  const AxisPosition r = axis_position(pixel.x, range[0], (range[3] - range[0]) / last, n);
  const AxisPosition g = axis_position(pixel.y, range[1], (range[4] - range[1]) / last, n);
  const AxisPosition b = axis_position(pixel.z, range[2], (range[5] - range[2]) / last, n);
  float v[3];
  const float fr = r.fraction, fg = g.fraction, fb = b.fraction;
  const float lo = fmin(fr, fmin(fg, fb));
  const float hi = fmax(fr, fmax(fg, fb));
  const float mid = fr + fg + fb - (lo + hi);
  __global const float* c0 = node(lut, n, r.lower, g.lower, b.lower);
  __global const float* c1 = node(lut, n, r.upper, g.upper, b.upper);
  // A: one step from C0 along the largest fraction's axis; B: along the
  // two largest.
  __global const float* a;
  __global const float* bb;
  if (fr > fg) {
    if (fr > fb) {
      a = node(lut, n, r.upper, g.lower, b.lower);
      bb = fb < fg ? node(lut, n, r.upper, g.upper, b.lower)
                   : node(lut, n, r.upper, g.lower, b.upper);
    } else {
      a = node(lut, n, r.lower, g.lower, b.upper);
      bb = node(lut, n, r.upper, g.lower, b.upper);
    }
  } else if (fr > fb) {
    a = node(lut, n, r.lower, g.upper, b.lower);
    bb = node(lut, n, r.upper, g.upper, b.lower);
  } else if (fb < fg) {
    a = node(lut, n, r.lower, g.upper, b.lower);
    bb = node(lut, n, r.lower, g.upper, b.upper);
  } else {
    a = node(lut, n, r.lower, g.lower, b.upper);
    bb = node(lut, n, r.lower, g.upper, b.upper);
  }
  for (int c = 0; c < 3; ++c) {
    float s = (1.0f - hi) * c0[c];
    s = fma(lo, c1[c], s);
    s = fma(hi - mid, a[c], s);
    v[c] = fma(mid - lo, bb[c], s);
  }
  vstore4((uchar4)(to_sample(v[0]), to_sample(v[1]), to_sample(v[2]), 255), at, output);
}
