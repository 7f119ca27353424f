// Bilinear resampling of buffer-backed 8-bit images, pixel centres aligned
// and source positions clamped to the image, as the image library's
// bilinear resize. Images are plain buffers addressed through a row pitch
// in pixels; work-items outside the destination do nothing, since launches
// are rounded up to whole groups.

// The clamped source position of destination index i, split into the two
// neighbours and the weight of the second.
inline float bilinear_position(int i, float scale, int extent, int* i0, int* i1) {
  float s = fma((float)i + 0.5f, scale, -0.5f);
  s = clamp(s, 0.0f, (float)(extent - 1));
  *i0 = (int)floor(s);
  *i1 = min(*i0 + 1, extent - 1);
  return s - (float)*i0;
}

__kernel void bilinear_rgba(__global const uchar4* source, int source_width, int source_height,
                            int source_pitch, __global uchar4* destination, int width, int height,
                            int destination_pitch) {
  const int x = (int)get_global_id(0), y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  int x0, x1, y0, y1;
  const float fx =
      bilinear_position(x, (float)source_width / (float)width, source_width, &x0, &x1);
  const float fy =
      bilinear_position(y, (float)source_height / (float)height, source_height, &y0, &y1);
  __global const uchar4* top = source + (size_t)y0 * source_pitch;
  __global const uchar4* bottom = source + (size_t)y1 * source_pitch;
  const float4 upper = mix(convert_float4(top[x0]), convert_float4(top[x1]), fx);
  const float4 lower = mix(convert_float4(bottom[x0]), convert_float4(bottom[x1]), fx);
  destination[(size_t)y * destination_pitch + x] = convert_uchar4_sat_rte(mix(upper, lower, fy));
}

__kernel void bilinear_grayscale(__global const uchar* source, int source_width,
                                 int source_height, int source_pitch, __global uchar* destination,
                                 int width, int height, int destination_pitch) {
  const int x = (int)get_global_id(0), y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  int x0, x1, y0, y1;
  const float fx =
      bilinear_position(x, (float)source_width / (float)width, source_width, &x0, &x1);
  const float fy =
      bilinear_position(y, (float)source_height / (float)height, source_height, &y0, &y1);
  __global const uchar* top = source + (size_t)y0 * source_pitch;
  __global const uchar* bottom = source + (size_t)y1 * source_pitch;
  const float upper = mix((float)top[x0], (float)top[x1], fx);
  const float lower = mix((float)bottom[x0], (float)bottom[x1], fx);
  destination[(size_t)y * destination_pitch + x] = convert_uchar_sat_rte(mix(upper, lower, fy));
}
