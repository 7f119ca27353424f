// Stitching of the super-resolution tiles. The sums (three floats per
// output pixel) and coverage counts live in two full-size pairs used in
// turn, so one tile's kernel reads the pair the previous one wrote.

// Copies the source pair into the target pair over the whole output and,
// inside the tile's rectangle [tile_x, tile_x + tile_width) x
// [tile_y, tile_y + tile_height) cut at the output's size, adds the
// network's RGB result to the sums and 1 to the count.
__kernel void add_inference_output(__global const float* result,
                                   __global const float* source_sums, __global float* target_sums,
                                   __global const int* source_counts, __global int* target_counts,
                                   int tile_width, int tile_height, int width, int height,
                                   int tile_x, int tile_y) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const size_t p = (size_t)y * width + x;
  float r = source_sums[3 * p];
  float g = source_sums[3 * p + 1];
  float b = source_sums[3 * p + 2];
  int count = source_counts[p];
  const int i = x - tile_x;
  const int j = y - tile_y;
  if (i >= 0 && j >= 0 && i < tile_width && j < tile_height) {
    __global const float* t = result + ((size_t)j * tile_width + i) * 3;
    r += t[0];
    g += t[1];
    b += t[2];
    count += 1;
  }
  target_sums[3 * p] = r;
  target_sums[3 * p + 1] = g;
  target_sums[3 * p + 2] = b;
  target_counts[p] = count;
}

// trunc(clamp(sum / count * 255, 0, 255)) per channel into the RGBA output
// (row pitch in pixels), alpha 255. fmin and fmax return the other operand
// for a NaN, so 0 / 0 becomes 255, as on the host.
__kernel void aggregate_inference_outputs(__global const float* sums, __global const int* counts,
                                          __global uchar* output, int width, int height,
                                          int pitch) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const size_t p = (size_t)y * width + x;
  const float n = (float)counts[p];
  __global uchar* out = output + ((size_t)y * pitch + x) * 4;
  for (int c = 0; c < 3; ++c) {
    const float v = sums[3 * p + c] / n * 255.0f;
    out[c] = (uchar)fmax(fmin(v, 255.0f), 0.0f);
  }
  out[3] = 255;
}
