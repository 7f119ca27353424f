// Horizon detection: the CPU edge detector's steps (3x3 mean, Sobel
// gradient with a direction code, non-maximum suppression, hysteresis),
// Hough voting over near-horizontal angles, line extraction, and the
// rotation that levels the photograph. Every kernel works for any local
// size: work-items beyond the image or accumulator only take part in
// barriers.

// Edge classes of the suppression and hysteresis passes.
#define EDGE_NONE 0
#define EDGE_WEAK 1
#define EDGE_STRONG 2
// Gradient threshold of the direction code and low threshold of suppression.
#define CANNY_LOW 11
// A kept pixel whose magnitude exceeds this is strong.
#define CANNY_HIGH 33
#define DIRECTION_NONE 8
// Edge bytes below this do not vote.
#define VOTE_EDGE 60

#ifdef cl_khr_fp64
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
#endif

// The eight-neighbour ring, counter-clockwise from the right.
__constant int kRingDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
__constant int kRingDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
__constant uchar kDirections[16] = {1, 7, 3, 5, 2, 6, 2, 6, 0, 0, 4, 4, 0, 0, 4, 4};

// 3x3 mean with the borders clamped, truncated. `radius` is 1.
__kernel void blur_gray(__global const uchar* gray, __global uchar* blurred, int width, int height,
                        int pitch, int radius) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  int sum = 0;
  for (int dy = -radius; dy <= radius; ++dy) {
    const int sy = clamp(y + dy, 0, height - 1);
    for (int dx = -radius; dx <= radius; ++dx)
      sum += gray[(size_t)sy * pitch + clamp(x + dx, 0, width - 1)];
  }
  const int side = 2 * radius + 1;
  blurred[(size_t)y * pitch + x] = (uchar)(sum / (side * side));
}

// |f| + |g| of the Sobel pair and, above the low threshold, the direction
// code; border pixels get magnitude 0 and no direction.
__kernel void gradient(__global const uchar* blurred, __global int* direction,
                       __global float* magnitude, int width, int height, int pitch) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const size_t i = (size_t)y * width + x;
  if (x < 1 || y < 1 || x > width - 2 || y > height - 2) {
    magnitude[i] = 0.0f;
    direction[i] = DIRECTION_NONE;
    return;
  }
  __global const uchar* up = blurred + (size_t)(y - 1) * pitch;
  __global const uchar* mid = up + pitch;
  __global const uchar* down = mid + pitch;
  const int f = (up[x - 1] + 2 * up[x] + up[x + 1]) - (down[x - 1] + 2 * down[x] + down[x + 1]);
  const int g = (up[x - 1] + 2 * mid[x - 1] + down[x - 1]) - (up[x + 1] + 2 * mid[x + 1] + down[x + 1]);
  const int m = abs(f) + abs(g);
  magnitude[i] = (float)m;
  int code = DIRECTION_NONE;
  if (m > CANNY_LOW) {
    // The CPU divides in single precision, rounded once; a wider division
    // rounded to float gives that quotient even under relaxed math.
#ifdef cl_khr_fp64
    const float q = f == 0 ? (g == 0 ? 0.0f : INFINITY) : fabs((float)((double)g / (double)f));
#else
    const float q = fabs((float)g / ((float)f + 1e-10f));
#endif
    const int index = 8 * (q < 0.41421354f) + 4 * (q > 2.4142137f) + 2 * (f < 0) + (g < 0);
    code = kDirections[index];
  }
  direction[i] = code;
}

// Keeps pixels whose magnitude exceeds the low threshold and strictly both
// neighbours across their direction: strong above the high threshold.
__kernel void canny_nonmax_suppression(__global const int* direction,
                                       __global const float* magnitude, __global uchar* edges,
                                       int width, int height) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const size_t i = (size_t)y * width + x;
  uchar result = EDGE_NONE;
  const int d = direction[i];
  const int m = (int)magnitude[i];
  if (x >= 1 && y >= 1 && x <= width - 2 && y <= height - 2 && m > CANNY_LOW &&
      d < DIRECTION_NONE) {
    const int k = (d + 2) % 8;
    const long offset = (long)kRingDy[k] * width + kRingDx[k];
    if (m > (int)magnitude[i + offset] && m > (int)magnitude[i - offset])
      result = m > CANNY_HIGH ? EDGE_STRONG : EDGE_WEAK;
  }
  edges[i] = result;
}

// One step of hysteresis: a weak pixel next to a strong one becomes strong.
__kernel void hysteresis(__global const uchar* in, __global uchar* out, int width, int height) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const size_t i = (size_t)y * width + x;
  uchar state = in[i];
  if (state == EDGE_WEAK) {
    for (int k = 0; k < 8; ++k) {
      const int nx = x + kRingDx[k], ny = y + kRingDy[k];
      if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
      if (in[(size_t)ny * width + nx] == EDGE_STRONG) {
        state = EDGE_STRONG;
        break;
      }
    }
  }
  out[i] = state;
}

// min(magnitude, 255) at accepted edge pixels, 0 elsewhere.
__kernel void edge_map(__global const uchar* classes, __global const float* magnitude,
                       __global uchar* edges, int width, int height, int pitch) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const size_t i = (size_t)y * width + x;
  const float m = magnitude[i];
  edges[(size_t)y * pitch + x] = classes[i] == EDGE_STRONG ? (uchar)min(m, 255.0f) : (uchar)0;
}

// The column of rho in an accumulator row of rho_count cells: rho 0 in the
// middle.
int rho_column(float rho, int rho_count) { return rho_count / 2 + (int)round(rho); }

// Each edge pixel votes once per angle row. `table` holds cos and sin of
// each row's angle, computed on the host as the CPU detector computes them,
// so the rho of every vote equals the CPU's. `scores` is not used.
__kernel void hough_scores(__global const uchar* edges, int width, int height, int pitch,
                           __global const float* table, int rho_count, __global float* scores,
                           int angle_count, __global int* votes, float angle_range) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  if (edges[(size_t)y * pitch + x] < VOTE_EDGE) return;
  for (int l = 0; l < angle_count; ++l) {
    const float rho = fma((float)x, table[2 * l], table[2 * l + 1] * (float)y);
    const int c = rho_column(rho, rho_count);
    if (c >= 0 && c < rho_count) atomic_inc(&votes[(size_t)l * rho_count + c]);
  }
}

typedef struct {
  int angle;
  float rho;
  int votes;
} Line;

// Whether the cell (row, column) is a local maximum of its eight
// neighbours: those at a lower or equal row and column suppress it only
// with more votes, the others also on a tie (the CPU detector's rule).
bool is_local_maximum(__global const int* votes, int row, int column, int rows, int columns) {
  const int v = votes[(size_t)row * columns + column];
  for (int da = -1; da <= 1; ++da) {
    const int l = row + da;
    if (l < 0 || l >= rows) continue;
    for (int dr = -1; dr <= 1; ++dr) {
      const int c = column + dr;
      if ((da == 0 && dr == 0) || c < 0 || c >= columns) continue;
      const int n = votes[(size_t)l * columns + c];
      const bool strict = da <= 0 && dr <= 0;
      if (strict ? n > v : n >= v) return false;
    }
  }
  return true;
}

// One work-item per accumulator cell; accepted cells (votes above the
// threshold, local maxima) are appended to `lines`. The accumulator's last
// row (90 + range degrees) is left out, as the CPU detector has no such row.
// Each group counts its cells in local memory and reserves its slots with
// one atomic; appends stop at the buffer's capacity of rho_count *
// angle_count records. Any group shape works.
__kernel void hough_lines(int rho_count, __global const float* scores, int angle_count,
                          __global const int* votes, int threshold, __global Line* lines,
                          __global int* line_count, __local int* accepted, __local int* slots) {
  const int column = (int)get_global_id(0);
  const int row = (int)get_global_id(1);
  const int rows = angle_count - 1;
  const int lid = (int)(get_local_id(1) * get_local_size(0) + get_local_id(0));
  const int group = (int)(get_local_size(0) * get_local_size(1));
  bool take = false;
  if (column < rho_count && row < rows && get_global_id(2) == 0) {
    const int v = votes[(size_t)row * rho_count + column];
    take = v > threshold && is_local_maximum(votes, row, column, rows, rho_count);
  }
  // Only the first z layer of a group takes part in the counting.
  const bool counting = get_local_id(2) == 0;
  if (counting) accepted[lid] = take ? 1 : 0;
  barrier(CLK_LOCAL_MEM_FENCE);
  if (counting && lid == 0) {
    int total = 0;
    for (int i = 0; i < group; ++i) {
      slots[i] = total;
      total += accepted[i];
    }
    const int base = total > 0 ? atomic_add(line_count, total) : 0;
    for (int i = 0; i < group; ++i) slots[i] += base;
  }
  barrier(CLK_LOCAL_MEM_FENCE);
  if (!take || !counting) return;
  const int slot = slots[lid];
  const long capacity = (long)rho_count * angle_count;
  if (slot < 0 || slot >= capacity) return;
  Line line;
  line.angle = 90 - rows / 2 + row;
  line.rho = (float)(column - rho_count / 2);
  line.votes = votes[(size_t)row * rho_count + column];
  lines[slot] = line;
}

// Bilinear rotation about the centre into the crop_width x crop_height
// crop, rows packed from the start of `output`: the source position, the
// clamping and the truncation of the CPU rotation of RGBA images.
__kernel void image_rotate(__global const uchar* input, __global uchar* output, int width,
                           int height, int input_pitch, int crop_width, int crop_height,
                           float angle) {
  const int j = (int)get_global_id(0);
  const int i = (int)get_global_id(1);
  if (j >= crop_width || i >= crop_height) return;
  const float theta = angle * 0.017453292f;
  const float c = cos(theta), s = sin(theta);
  const float half_dw = (float)(crop_width / 2), half_dh = (float)(crop_height / 2);
  const float x_base = -half_dh * s - c * half_dw;
  const float y_base = half_dw * s - half_dh * c;
  const float sx = fma((float)j, c, fma((float)i, s, x_base) + (float)(width / 2));
  const float sy = fma(-(float)j, s, fma((float)i, c, y_base) + (float)(height / 2));
  const int x0 = max(min((int)sx, width - 2), 0);
  const int y0 = max(min((int)sy, height - 1), 0);
  const int y1 = y0 + 1 == height ? y0 : y0 + 1;
  const int right = width > 1 ? 4 : 0;
  const float fx = sx - (float)x0, fy = sy - (float)y0;
  __global const uchar* top = input + ((size_t)y0 * input_pitch + x0) * 4;
  __global const uchar* bottom = input + ((size_t)y1 * input_pitch + x0) * 4;
  __global uchar* out = output + ((size_t)i * crop_width + j) * 4;
  for (int k = 0; k < 4; ++k) {
    const float q00 = top[k], q01 = top[k + right], q10 = bottom[k], q11 = bottom[k + right];
    const float a = fma(q01 - q00, fx, q00);
    const float b = fma(q11 - q10, fx, q10);
    out[k] = (uchar)(int)clamp(fma(b - a, fy, a), 0.0f, 255.0f);
  }
}
