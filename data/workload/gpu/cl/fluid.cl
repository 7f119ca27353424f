// The fluid simulation, one work-item per grid cell or dye pixel. Grids are
// row-major with rows of `width` cells; the dye images are RGBA8 rows of
// `pitch` pixels, of which the first `dye_width` are the picture. Work-items
// past the width or height (the global size is rounded up to whole
// work-groups) return at once.
//
// The fused operations of the CPU reference are written as fma(); nothing
// else may be fused, so that the GPU follows the reference step by step.
// No clamp relies on NaN: the program is built with finite math.
#pragma OPENCL FP_CONTRACT OFF

// Below this exponent expf is exactly 0 (half the smallest subnormal is
// e^-103.97), so a splat that far away adds nothing and is skipped: most
// pixels lie far from every splat, and exp is the kernels' main cost.
#define NO_WEIGHT_EXPONENT -104.0f

// The exponent of the Gaussian weight of a splat for the point p of a
// picture `a` times wider than high.
inline float splat_exponent(float2 p, float2 splat, float a, float radius) {
  const float dx = a * (p.x - splat.x);
  const float dy = p.y - splat.y;
  return -fma(dx, dx, dy * dy) / radius;
}

// Limited to 0..255, then rounded half away from zero. On values that are
// not negative this is truncation plus one from a fraction of one half up;
// round() itself is a slow library call on some devices.
inline uchar to_byte(float value) {
  const float v = fmax(fmin(value, 255.0f), 0.0f);
  const int whole = (int)v;
  return (uchar)(whole + (v - (float)whole >= 0.5f ? 1 : 0));
}

__kernel void initialize_dye(__global const float2* positions, __global const uchar4* colours,
                             __global uchar4* dye, int splat_count, float radius,
                             int dye_height, int dye_width, int pitch) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= dye_width || y >= dye_height) return;
  float r = 0.0f, g = 0.0f, b = 0.0f;
  const float a = (float)dye_width / (float)dye_height;
  const float2 p = (float2)((float)x / (float)dye_width, (float)y / (float)dye_height);
  for (int i = 0; i < splat_count; ++i) {
    const float exponent = splat_exponent(p, positions[i], a, radius);
    if (exponent < NO_WEIGHT_EXPONENT) continue;
    const float w = exp(exponent);
    const uchar4 c = colours[i];
    r = fma(w, (float)c.x, r);
    g = fma(w, (float)c.y, g);
    b = fma(w, (float)c.z, b);
  }
  dye[y * pitch + x] = (uchar4)(to_byte(r), to_byte(g), to_byte(b), 255);
}

__kernel void initialize_velocities(__global const float2* positions,
                                    __global const float2* splat_velocities,
                                    __global float2* velocity, int splat_count, float radius,
                                    int height, int width) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const float a = (float)width / (float)height;
  const float2 p = (float2)((float)x / (float)width, (float)y / (float)height);
  float2 sum = (float2)(0.0f, 0.0f);
  for (int i = 0; i < splat_count; ++i) {
    const float exponent = splat_exponent(p, positions[i], a, radius);
    if (exponent < NO_WEIGHT_EXPONENT) continue;
    const float w = exp(exponent);
    const float2 v = splat_velocities[i];
    sum.x = fma(v.x, w, sum.x);
    sum.y = fma(v.y, w, sum.y);
  }
  velocity[y * width + x] = sum;
}

__kernel void curl(__global const float2* v, __global float* curl, int height, int width) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const int xl = max(x - 1, 0), xr = min(x + 1, width - 1);
  const int yu = max(y - 1, 0), yd = min(y + 1, height - 1);
  curl[y * width + x] = ((v[y * width + xr].y - v[y * width + xl].y) +
                         (v[yd * width + x].x - v[yu * width + x].x)) *
                        0.5f;
}

__kernel void vorticity(__global const float* curl, __global const float2* v,
                        __global float2* w, float limit, float strength, float dt, int height,
                        int width) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const int xl = max(x - 1, 0), xr = min(x + 1, width - 1);
  const int yu = max(y - 1, 0), yd = min(y + 1, height - 1);
  const float nx = fabs(curl[yu * width + x]) - fabs(curl[yd * width + x]);
  const float ny = fabs(curl[y * width + xr]) - fabs(curl[y * width + xl]);
  const float norm = sqrt(fma(nx, nx, ny * ny)) + 0.0001f;
  const float c = curl[y * width + x];
  const float fx = (nx / norm) * strength * c;
  const float fy = (ny / norm) * strength * (-c);
  const float2 velocity = v[y * width + x];
  w[y * width + x] = (float2)(fmax(fmin(fma(fx, dt, velocity.x), limit), -limit),
                              fmax(fmin(fma(fy, dt, velocity.y), limit), -limit));
}

// The divergence of w, mirrored at the walls, and the decayed pressure q.
__kernel void pressure_solver_prep(__global const float2* w, __global float* divergence,
                                   __global const float* p, __global float* q, float factor,
                                   int height, int width) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const int xl = max(x - 1, 0), xr = min(x + 1, width - 1);
  const int yu = max(y - 1, 0), yd = min(y + 1, height - 1);
  const float2 c = w[y * width + x];
  float left = w[y * width + xl].x;
  float right = w[y * width + xr].x;
  float up = w[yu * width + x].y;
  float down = w[yd * width + x].y;
  // A single column (row) mirrors on its first side only.
  if (x == 0)
    left = -c.x;
  else if (x == width - 1)
    right = -c.x;
  if (y == 0)
    up = -c.y;
  else if (y == height - 1)
    down = -c.y;
  divergence[y * width + x] = (((right - left) + up) - down) * 0.5f;
  q[y * width + x] = factor * p[y * width + x];
}

__kernel void pressure_solver(__global const float* divergence, __global const float* p,
                              __global float* q, int height, int width) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const int xl = max(x - 1, 0), xr = min(x + 1, width - 1);
  const int yu = max(y - 1, 0), yd = min(y + 1, height - 1);
  q[y * width + x] = ((((p[yu * width + x] + p[yd * width + x]) + p[y * width + xl]) +
                       p[y * width + xr]) -
                      divergence[y * width + x]) *
                     0.25f;
}

__kernel void gradient_subtraction(__global const float* p, __global const float2* w,
                                   __global float2* v, int height, int width) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const int xl = max(x - 1, 0), xr = min(x + 1, width - 1);
  const int yu = max(y - 1, 0), yd = min(y + 1, height - 1);
  const float2 velocity = w[y * width + x];
  v[y * width + x] =
      (float2)(velocity.x - (p[y * width + xr] - p[y * width + xl]),
               velocity.y - (p[yu * width + x] - p[yd * width + x]));
}

// Bilinear mix of four samples at fractions (fx, fy) from the first.
inline float bilinear(float a, float b, float c, float d, float fx, float fy) {
  return (a * (1.0f - fy) + b * fy) * (1.0f - fx) + (c * (1.0f - fy) + d * fy) * fx;
}

__kernel void velocity_advection(__global const float2* v, __global float2* w,
                                 float dissipation, float dt, int height, int width) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const float2 velocity = v[y * width + x];
  const float sx = fmax(fmin(fma(-dt, velocity.x, (float)x), (float)(width - 1)), 0.0f);
  const float sy = fmax(fmin(fma(dt, velocity.y, (float)y), (float)(height - 1)), 0.0f);
  // sx and sy are clamped to 0 or more, where truncation is floor.
  const int x0 = (int)sx, y0 = (int)sy;
  const int x1 = min(x0 + 1, width - 1), y1 = min(y0 + 1, height - 1);
  const float fx = sx - (float)x0, fy = sy - (float)y0;
  const float2 a = v[y0 * width + x0], b = v[y1 * width + x0];
  const float2 c = v[y0 * width + x1], d = v[y1 * width + x1];
  const float decay = fma(dissipation, dt, 1.0f);
  w[y * width + x] = (float2)(bilinear(a.x, b.x, c.x, d.x, fx, fy) / decay,
                              bilinear(a.y, b.y, c.y, d.y, fx, fy) / decay);
}

// a / b rounded correctly. Relaxed math may take a division an ulp off,
// and a scale of 0.49999997 for 0.5 puts every even dye row's cell one row
// up once the grid position is truncated. The remainder of the quick
// quotient is exact with fma, and one correction step restores the
// quotient.
inline float divide_exactly(float a, float b) {
  const float q = a / b;
  return q + fma(-q, b, a) / b;
}

__kernel void dye_advection(__global const float2* w, __global const uchar4* d,
                            __global uchar4* e, float dissipation, float dt, int height,
                            int width, int dye_height, int dye_width, int pitch) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= dye_width || y >= dye_height) return;
  const float rx = divide_exactly((float)width, (float)dye_width);
  const float ry = divide_exactly((float)height, (float)dye_height);
  const float gx = fmax(fmin(rx * (float)x, (float)(width - 1)), 0.0f);
  const float gy = fmax(fmin(ry * (float)y, (float)(height - 1)), 0.0f);
  const float2 u = w[(int)gy * width + (int)gx];
  const float sx = fmax(fmin(fma(-dt, u.x, gx) / rx, (float)(dye_width - 1)), 0.0f);
  const float sy = fmax(fmin(fma(dt, u.y, gy) / ry, (float)(dye_height - 1)), 0.0f);
  // sx and sy are clamped to 0 or more, where truncation is floor.
  const int x0 = (int)sx, y0 = (int)sy;
  const int x1 = min(x0 + 1, dye_width - 1), y1 = min(y0 + 1, dye_height - 1);
  const float fx = sx - (float)x0, fy = sy - (float)y0;
  const float4 a = convert_float4(d[y0 * pitch + x0]), b = convert_float4(d[y1 * pitch + x0]);
  const float4 c = convert_float4(d[y0 * pitch + x1]), f = convert_float4(d[y1 * pitch + x1]);
  const float decay = fma(dissipation, dt, 1.0f);
  e[y * pitch + x] = (uchar4)(to_byte(bilinear(a.x, b.x, c.x, f.x, fx, fy) / decay),
                              to_byte(bilinear(a.y, b.y, c.y, f.y, fx, fy) / decay),
                              to_byte(bilinear(a.z, b.z, c.z, f.z, fx, fy) / decay), 255);
}
