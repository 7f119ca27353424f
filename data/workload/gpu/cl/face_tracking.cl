// Face tracking: landmarks of every anchor whose face score passes the
// threshold, their sum over the frame, and the overlay pictures drawn at the
// mean landmarks. The host reference decodes with the same fused operations,
// so contraction stays off.
#pragma OPENCL FP_CONTRACT OFF

// A detection record: the five landmark points as truncated pixel
// coordinates (x0, y0, ... x4, y4), then the anchor index; 14 values in all.
#define RECORD 14
#define POINTS 10
// The descriptor: the ten coordinate sums, then the record count.
#define DESCRIPTOR_COUNT 10

// One work-item per anchor: a face score (column 1 of output 1) above the
// threshold (NaN never is) appends the anchor's record. A slot past the
// capacity (the kernel run again without a reset, as in tuning) is given
// back, so the count never passes the anchor count.
__kernel void decode_anchors(int width, int height, __global const float* anchors, int count,
                             __global const float* boxes, __global const float* scores,
                             __global const float* landmarks, float threshold,
                             __global uint* detections, __global uint* detection_count) {
  const int a = get_global_id(0);
  if (a >= count) return;
  const float score = scores[2 * a + 1];
  if (!(score > threshold)) return;
  const float x1 = anchors[4 * a];
  const float y1 = anchors[4 * a + 1];
  const float x2 = anchors[4 * a + 2];
  const float y2 = anchors[4 * a + 3];
  const float cx = (x1 + x2) * 0.5f;
  const float cy = (y1 + y2) * 0.5f;
  const float sx = (x2 - x1) * 0.1f;
  const float sy = (y2 - y1) * 0.1f;
  const uint slot = atomic_inc(detection_count);
  if (slot >= (uint)count) {
    atomic_dec(detection_count);
    return;
  }
  __global uint* record = detections + (long)slot * RECORD;
  __global const float* lm = landmarks + (long)a * POINTS;
  for (int k = 0; k < 5; ++k) {
    float px = fma(lm[2 * k], sx, cx);
    float py = fma(lm[2 * k + 1], sy, cy);
    px = px <= 1.0f ? px : 1.0f;
    py = py <= 1.0f ? py : 1.0f;
    px = px >= 0.0f ? px : 0.0f;
    py = py >= 0.0f ? py : 0.0f;
    record[2 * k] = (uint)(px * (float)width);
    record[2 * k + 1] = (uint)(py * (float)height);
  }
  record[POINTS] = (uint)a;
  for (int j = POINTS + 1; j < RECORD; ++j) record[j] = 0;
}

// One work-item per record slot: integer sums of the records, so the order
// of the atomics does not matter. The descriptor is all zeros on entry.
// `scratch` (14 x the power of two not below the anchor count) is spare
// room the integer sums do not need.
__kernel void face_descriptors(__global const uint* detection_count,
                               __global const uint* detections, __global uint* scratch,
                               __global uint* descriptor) {
  const uint i = get_global_id(0);
  const uint n = detection_count[0];
  if (i == 0) descriptor[DESCRIPTOR_COUNT] = n;
  if (i >= n) return;
  __global const uint* record = detections + (long)i * RECORD;
  for (int j = 0; j < POINTS; ++j) atomic_add(&descriptor[j], record[j]);
}

// The rounded area mean (stretched) of the overlay box behind pixel (tx, ty)
// of the overlay resized to dw x dh, then blended over `out` with the
// overlay's alpha; alpha of `out` unchanged.
void blend_resized(uchar4* out, __global const uchar* overlay, int ow, int oh, int pitch,
                   int dw, int dh, int tx, int ty) {
  const float sx = (float)ow / (float)dw;
  const float sy = (float)oh / (float)dh;
  int x0 = (int)trunc(sx * (float)tx);
  int x1 = min(ow, (int)trunc(sx * (float)(tx + 1)));
  if (x1 == x0) x1 = x0 + 1;
  x0 = max(x0, 0);
  x1 = max(min(x1, ow), x0);
  int y0 = (int)trunc(sy * (float)ty);
  int y1 = min(oh, (int)trunc(sy * (float)(ty + 1)));
  if (y1 == y0) y1 = y0 + 1;
  y0 = max(y0, 0);
  y1 = max(min(y1, oh), y0);
  const uint n = (uint)((x1 - x0) * (y1 - y0));
  if (n == 0) return;
  uint4 sum = (uint4)(0);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) sum += convert_uint4(vload4(0, overlay + ((long)y * pitch + x) * 4));
  const uint4 mean = (sum + n / 2) / n;
  const uint a = mean.w;
  const uint4 d = convert_uint4(*out);
  *out = (uchar4)((uchar)((mean.x * a + d.x * (255 - a)) / 255),
                  (uchar)((mean.y * a + d.y * (255 - a)) / 255),
                  (uchar)((mean.z * a + d.z * (255 - a)) / 255), (uchar)d.w);
}

// Draws one overlay centred at (cx, cy), 2hw x 2hh; no size, nothing drawn.
void draw(uchar4* out, int x, int y, __global const uchar* overlay, int ow, int oh, int pitch,
          int cx, int cy, int hw, int hh) {
  if (hw <= 0 || hh <= 0) return;
  const int tx = x - (cx - hw);
  const int ty = y - (cy - hh);
  if (tx < 0 || ty < 0 || tx >= 2 * hw || ty >= 2 * hh) return;
  blend_resized(out, overlay, ow, oh, pitch, 2 * hw, 2 * hh, tx, ty);
}

// One work-item per output pixel: the input pixel with the eyes, the nose
// and the mouth drawn in this order at the descriptor's mean landmarks.
__kernel void apply_filter(__global const uchar* input, __global uchar* output, int width,
                           int height, int pitch, __global const uint* detection_count,
                           __global const uint* descriptor, __global const uchar* eye,
                           int eye_width, int eye_height, int eye_pitch,
                           __global const uchar* nose, int nose_width, int nose_height,
                           int nose_pitch, __global const uchar* mouth, int mouth_width,
                           int mouth_height, int mouth_pitch) {
  const int x = get_global_id(0);
  const int y = get_global_id(1);
  if (x >= width || y >= height) return;
  uchar4 pixel = vload4(0, input + ((long)y * pitch + x) * 4);
  const int n = (int)descriptor[DESCRIPTOR_COUNT];
  if (n > 0) {
    int s[POINTS];
    for (int j = 0; j < POINTS; ++j) s[j] = (int)descriptor[j] / n;
    const int d = s[2] - s[0];
    const int e = d / 3;
    const int my = (s[7] + s[9]) / 2;
    draw(&pixel, x, y, eye, eye_width, eye_height, eye_pitch, s[0], s[1], e, e);
    draw(&pixel, x, y, eye, eye_width, eye_height, eye_pitch, s[2], s[3], e, e);
    draw(&pixel, x, y, nose, nose_width, nose_height, nose_pitch, s[4], s[5], e, d / 6);
    draw(&pixel, x, y, mouth, mouth_width, mouth_height, mouth_pitch, (s[6] + s[8]) / 2, my,
         (s[8] - s[6]) / 2, (my - s[5]) / 3);
  }
  // The output rows are as wide as the input's (both 640 x 640 RGBA).
  vstore4(pixel, 0, output + ((long)y * width + x) * 4);
}
