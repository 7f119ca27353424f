// The host computation that the face tracking workload's output frames are
// validated against, and that its kernels reproduce: the network on the
// CPU back end, the landmarks of every anchor whose face score passes the
// threshold, their mean, and the eye, nose and mouth pictures drawn there.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/image/image.h"

namespace ml {
class Interpreter;
class Network;
class Tensor;
}  // namespace ml

namespace veltrix {

// Landmark sums over the accepted anchors: sums[2k], sums[2k + 1] are the x
// and y pixel coordinates of point k (eyes, nose, mouth corners).
struct FaceLandmarks {
  std::array<int32_t, 10> sums{};
  int32_t count = 0;
};

// One overlay placement: centre and half sizes in pixels.
struct OverlayPlacement {
  int cx = 0;
  int cy = 0;
  int half_width = 0;
  int half_height = 0;
};

// Decodes every anchor a (anchors: x1, y1, x2, y2 per anchor, in units of
// the frame) whose face score scores[2a + 1] is above `threshold` (NaN never
// is): five points fma(offset, 0.1 x box size, box centre), clamped to 0..1,
// summed as trunc(fma(p, extent, sum)) in float. The sum runs in float at
// every step; the kernels add trunc(p x extent) as integers instead, which
// agrees whenever no point lies within rounding of an integer pixel.
FaceLandmarks decode_landmarks(const float* scores, const float* landmarks,
                               const std::vector<float>& anchors, float threshold, float width,
                               float height);

// The eye, eye, nose and mouth placements of the integer means of
// `landmarks` (count > 0), every division truncating toward zero.
std::array<OverlayPlacement, 4> overlay_placements(const FaceLandmarks& landmarks);

// Area-resizes `overlay` (RGBA) to 2hw x 2hh and blends it over `dst`
// centred at (cx, cy), clipped at dst's edges; dst's alpha is kept. A half
// size of 0 or less draws nothing (a negative size, from swapped eyes or a
// mouth above the nose, would otherwise make no image at all).
void draw_overlay(base::Image<unsigned char>& dst, const base::Image<unsigned char>& overlay,
                  int cx, int cy, int half_width, int half_height);

// The frame with the overlays drawn at `landmarks`' placements in the order
// eye, eye, nose, mouth; an unchanged copy when no anchor was accepted.
base::Image<unsigned char> draw_face(const base::Image<unsigned char>& frame,
                                     const FaceLandmarks& landmarks,
                                     const base::Image<unsigned char>& eye,
                                     const base::Image<unsigned char>& nose,
                                     const base::Image<unsigned char>& mouth);

// The per-frame reference over its own CPU interpreter of `network`.
class FaceTrackingReference {
 public:
  // Prepares a CPU back end and interpreter over `network`; fails as
  // ml::Interpreter::prepare does. The references are kept, not copied.
  FaceTrackingReference(std::shared_ptr<ml::Network> network, const std::vector<float>& anchors,
                        float threshold, const base::Image<unsigned char>& eye,
                        const base::Image<unsigned char>& nose,
                        const base::Image<unsigned char>& mouth);
  ~FaceTrackingReference();

  // The landmarks the network finds in `frame` (RGBA, the network's input
  // size). Checks the outputs: at least three, scores N x 2, landmarks
  // N x 10 with N anchors.
  FaceLandmarks landmarks(const base::Image<unsigned char>& frame);
  // draw_face of the landmarks of `frame`.
  base::Image<unsigned char> reference(const base::Image<unsigned char>& frame);

 private:
  std::shared_ptr<ml::Network> network_;
  std::shared_ptr<ml::Interpreter> interpreter_;
  std::vector<ml::Tensor*> outputs_;
  const std::vector<float>& anchors_;
  float threshold_;
  const base::Image<unsigned char>& eye_;
  const base::Image<unsigned char>& nose_;
  const base::Image<unsigned char>& mouth_;
};

}  // namespace veltrix
