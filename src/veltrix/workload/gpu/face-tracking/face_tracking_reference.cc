/*
 * Computes the expected picture of the face overlay on the CPU. FaceTrackingReference::reference()
 * runs the network on a frame, decode_landmarks() adds up the landmarks of the accepted anchors,
 * and draw_face() averages them into four placements and draws the eye, nose and mouth pictures
 * there. All accepted anchors merge into one averaged set of five points, so at most one set of
 * overlays is drawn per frame. The network's tensors are reused and overwritten by each run.
 */
#include "veltrix/workload/gpu/face-tracking/face_tracking_reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/image/box_resize.h"
#include "base/image/composite.h"
#include "base/image/convert.h"
#include "veltrix/check_exception.h"
#include "veltrix/ml/backend/cpu/cpu_backend.h"
#include "veltrix/ml/import.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/tensor.h"

namespace veltrix {

namespace {

// Clamped to at most 1 first, so NaN becomes 1, then to at least 0.
float clamp_unit(float v) {
  v = v <= 1.0f ? v : 1.0f;
  return v >= 0.0f ? v : 0.0f;
}

}  // namespace

FaceLandmarks decode_landmarks(const float* scores, const float* landmarks,
                               const std::vector<float>& anchors, float threshold, float width,
                               float height) {
  FaceLandmarks out;
  const size_t count = anchors.size() / 4;
  for (size_t a = 0; a < count; ++a) {
    // Written as a negated comparison so that a NaN score is rejected as well; a score equal to
    // the threshold is rejected too.
    if (!(scores[2 * a + 1] > threshold)) continue;
    const float* box = &anchors[4 * a];
    // Landmarks are offsets from the anchor's centre in tenths of its size. An anchor from 0.2 to
    // 0.6 has centre 0.4 and scale 0.04, so an offset of 2.5 lands at 0.5, or pixel 320 in a frame
    // 640 wide.
    const float cx = (box[0] + box[2]) * 0.5f;
    const float cy = (box[1] + box[3]) * 0.5f;
    const float sx = (box[2] - box[0]) * 0.1f;
    const float sy = (box[3] - box[1]) * 0.1f;
    const float* lm = landmarks + 10 * a;
    for (size_t k = 0; k < 5; ++k) {
      const float px = clamp_unit(std::fma(lm[2 * k], sx, cx));
      const float py = clamp_unit(std::fma(lm[2 * k + 1], sy, cy));
      int32_t& x = out.sums[2 * k];
      int32_t& y = out.sums[2 * k + 1];
      // The running sum is cut to an integer after each anchor, not once at the end: two values of
      // 50.7 give 50 and then 100, where a single cut would give 101. The result thus depends on
      // this order of steps.
      x = static_cast<int32_t>(std::trunc(std::fma(px, width, static_cast<float>(x))));
      y = static_cast<int32_t>(std::trunc(std::fma(py, height, static_cast<float>(y))));
    }
    ++out.count;
  }
  return out;
}

// Needs a count above 0, since it divides by it; draw_face() returns earlier otherwise. With the
// first two points at x 100 and 160, d is 60, so the first two pictures get half sizes of 20 and
// the third 20 by 10. If the second point is not to the right of the first, the sizes are zero or
// negative and draw_overlay() draws nothing.
std::array<OverlayPlacement, 4> overlay_placements(const FaceLandmarks& landmarks) {
  std::array<int32_t, 10> s{};
  for (size_t j = 0; j < s.size(); ++j) s[j] = landmarks.sums[j] / landmarks.count;
  const int d = s[2] - s[0];
  const int e = d / 3;
  const int my = (s[7] + s[9]) / 2;
  return {{{s[0], s[1], e, e},
           {s[2], s[3], e, e},
           {s[4], s[5], e, d / 6},
           {(s[6] + s[8]) / 2, my, (s[8] - s[6]) / 2, (my - s[5]) / 3}}};
}

void draw_overlay(base::Image<unsigned char>& dst, const base::Image<unsigned char>& overlay,
                  int cx, int cy, int half_width, int half_height) {
  if (half_width <= 0 || half_height <= 0) return;
  base::Image<unsigned char> resized(2 * half_width, 2 * half_height, overlay.format(),
                                     overlay.alignment());
  base::box_resize(resized, overlay, {0, 2 * half_height}, true);
  const int x0 = cx - half_width;
  const int y0 = cy - half_height;
  // A picture reaching past the left or top edge starts at 0 in the frame and skips the same
  // amount in the source: cx 10 with half width 30 gives x0 = -20, so the first 20 columns are
  // left out.
  const base::Rect region{std::max(x0, 0), std::max(y0, 0), dst.width(), dst.height()};
  base::composite_generic(dst, resized, &region, std::max(-x0, 0), std::max(-y0, 0));
}

base::Image<unsigned char> draw_face(const base::Image<unsigned char>& frame,
                                     const FaceLandmarks& landmarks,
                                     const base::Image<unsigned char>& eye,
                                     const base::Image<unsigned char>& nose,
                                     const base::Image<unsigned char>& mouth) {
  base::Image<unsigned char> out(frame);
  if (landmarks.count <= 0) return out;
  const std::array<OverlayPlacement, 4> at = overlay_placements(landmarks);
  // Must keep the order of overlay_placements(), as the two arrays are paired by index. Where
  // pictures overlap, the later one lies on top.
  const base::Image<unsigned char>* pictures[4] = {&eye, &eye, &nose, &mouth};
  for (size_t i = 0; i < at.size(); ++i)
    draw_overlay(out, *pictures[i], at[i].cx, at[i].cy, at[i].half_width, at[i].half_height);
  return out;
}

FaceTrackingReference::FaceTrackingReference(std::shared_ptr<ml::Network> network,
                                             const std::vector<float>& anchors, float threshold,
                                             const base::Image<unsigned char>& eye,
                                             const base::Image<unsigned char>& nose,
                                             const base::Image<unsigned char>& mouth)
    : network_(std::move(network)),
      anchors_(anchors),
      threshold_(threshold),
      eye_(eye),
      nose_(nose),
      mouth_(mouth) {
  // Uses the member network_, because the parameter has already been moved from.
  interpreter_ = std::make_shared<ml::Interpreter>(
      network_, std::make_shared<ml::cpu::CPUBackend>(network_));
  interpreter_->prepare();
  outputs_ = network_->outputs(0);
}

FaceTrackingReference::~FaceTrackingReference() = default;

FaceLandmarks FaceTrackingReference::landmarks(const base::Image<unsigned char>& frame) {
  const base::Image<unsigned char> rgb = base::convert_rgb(frame);
  ml::import_image(rgb, network_->input(0, 0), 0, 0, 0, false, -1.0f, 1.0f);
  interpreter_->run(nullptr);
  const size_t anchors = anchors_.size() / 4;
  VELTRIX_CHECK(outputs_.size() >= 3);
  // decode_landmarks() reads through bare pointers with no lengths, so the sizes are checked
  // first: 100 anchors need 200 scores and 1000 landmark values.
  VELTRIX_CHECK(static_cast<size_t>(outputs_[1]->elements()) == 2 * anchors);
  VELTRIX_CHECK(static_cast<size_t>(outputs_[2]->elements()) == 10 * anchors);
  return decode_landmarks(outputs_[1]->data<float>(), outputs_[2]->data<float>(), anchors_,
                          threshold_, static_cast<float>(rgb.width()),
                          static_cast<float>(rgb.height()));
}

base::Image<unsigned char> FaceTrackingReference::reference(
    const base::Image<unsigned char>& frame) {
  return draw_face(frame, landmarks(frame), eye_, nose_, mouth_);
}

}  // namespace veltrix
