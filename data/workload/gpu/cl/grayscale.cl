// Grey of an RGBA image: (9798 R + 19235 G + 3735 B) >> 15, the weights of
// the CPU edge detector, so that both see the same grey levels.
__kernel void grayscale(__global const uchar* input, __global uchar* gray, int width, int height,
                        int input_pitch, int gray_pitch) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  __global const uchar* p = input + ((size_t)y * input_pitch + x) * 4;
  gray[(size_t)y * gray_pitch + x] = (uchar)((9798 * p[0] + 19235 * p[1] + 3735 * p[2]) >> 15);
}
