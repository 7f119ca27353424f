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
