// The face tracking reference without a network: the anchor decode, the
// overlay placement and drawing, and the workload's frame fitting and
// scratch size.
#include "veltrix/workload/gpu/face-tracking/face_tracking_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/image/bilinear.h"
#include "base/image/box_resize.h"
#include "base/image/compare.h"
#include "base/image/composite.h"
#include "base/image/image_format.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/gpu/face_tracking_gpu_workload.h"

namespace veltrix {
namespace {

using Image = base::Image<unsigned char>;

// A w x h RGBA image whose pixel (x, y) is (x, y, x + y, alpha) mod 256.
Image pattern(int w, int h, unsigned char alpha) {
  Image image(w, h, base::kImageFormatRGBA, 256);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows are stepped by stride() and not by 4 * w, because the row alignment of 256 can leave
      // padding: 40 pixels fill only 160 bytes.
      unsigned char* p = image.data() + y * image.stride() + 4 * x;
      p[0] = static_cast<unsigned char>(x);
      p[1] = static_cast<unsigned char>(y);
      p[2] = static_cast<unsigned char>(x + y);
      p[3] = alpha;
    }
  return image;
}

// The value goes into alpha as well, so flat(64, 32, 255) is opaque white, while flat(40, 40, 9)
// has an alpha that a test can tell from an overlay's 255.
Image flat(int w, int h, unsigned char v) {
  Image image(w, h, base::kImageFormatRGBA, 256);
  for (int y = 0; y < h; ++y)
    for (int k = 0; k < 4 * w; ++k) image.data()[y * image.stride() + k] = v;
  return image;
}

// Anchors of 32-pixel boxes (in units of 640) centred at these pixels.
std::vector<float> anchors_at(const std::vector<std::pair<float, float>>& centres) {
  std::vector<float> out;
  for (auto [x, y] : centres) {
    // Each anchor is left, top, right, bottom. A centre of (304, 304) gives 288 / 640 = 0.45 and
    // 320 / 640 = 0.5 on both axes.
    out.insert(out.end(), {(x - 16) / 640.0f, (y - 16) / 640.0f, (x + 16) / 640.0f,
                           (y + 16) / 640.0f});
  }
  return out;
}

// Landmark values that put the five points at these pixel offsets from a
// 32-pixel box's centre (0.1 x 32 = 3.2 pixels per unit).
std::vector<float> offsets(const std::vector<float>& pixels) {
  std::vector<float> out;
  for (float p : pixels) out.push_back(p / 3.2f);
  return out;
}

// Five x, y pairs: the two eyes, the nose, then the two mouth corners. The offsets end in .5 so
// that each decoded point falls midway between integers, where a small float error cannot change
// the truncated result: 304 - 11.5 = 292.5 gives 292.
const std::vector<float> kFace = {-11.5f, -6.5f, 11.5f, -6.5f, 0.5f, 3.5f, -12.5f, 13.5f, 12.5f, 13.5f};

TEST(FaceTrackingReferenceTest, TheThresholdIsStrictAndNaNNeverPasses) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float score;
    int accepted;
  };
  // nextafter gives the smallest float above 0.85, so it and 0.85 itself pin the comparison to a
  // strict one. NaN fails every ordered comparison, so a decode that rejected on score <=
  // threshold would wrongly let it through.
  const Case cases[] = {{0.85f, 0}, {nan, 0}, {std::nextafter(0.85f, 1.0f), 1}, {0.99f, 1}, {0.1f, 0}};
  const std::vector<float> anchors = anchors_at({{304, 304}});
  const std::vector<float> lm = offsets(kFace);
  for (const Case& c : cases) {
    // Scores come in pairs per anchor, and the second of the pair is the one held against the
    // threshold.
    const float scores[2] = {1 - c.score, c.score};
    EXPECT_EQ(decode_landmarks(scores, lm.data(), anchors, 0.85f, 640, 640).count, c.accepted)
        << c.score;
  }
}

TEST(FaceTrackingReferenceTest, OneAnchorGivesItsOwnPointsAndBordersClamp) {
  const std::vector<float> anchors = anchors_at({{304, 304}, {16, 624}});
  std::vector<float> lm = offsets(kFace);
  // The second anchor's first point decodes far outside the frame on both
  // axes; its second past the right edge; the rest as the first anchor's.
  std::vector<float> outside = offsets(kFace);
  // One unit is 3.2 pixels, so -1000 lands at 16 - 3200 = -3184 and clamps to 0, and +1000 lands
  // at 624 + 3200 = 3824 and clamps to 640. The upper limit is the frame size itself, not 639.
  outside[0] = -1000.0f;
  outside[1] = 1000.0f;
  outside[2] = 1000.0f;
  lm.insert(lm.end(), outside.begin(), outside.end());
  const float one[4] = {0, 1, 1, 0};
  FaceLandmarks first = decode_landmarks(one, lm.data(), anchors, 0.85f, 640, 640);
  EXPECT_EQ(first.count, 1);
  EXPECT_EQ(first.sums, (std::array<int32_t, 10>{292, 297, 315, 297, 304, 307, 291, 317, 316, 317}));
  const float two[4] = {1, 0, 0, 1};
  FaceLandmarks second = decode_landmarks(two, lm.data(), anchors, 0.85f, 640, 640);
  EXPECT_EQ(second.count, 1);
  EXPECT_EQ(second.sums[0], 0);
  EXPECT_EQ(second.sums[1], 640);
  EXPECT_EQ(second.sums[2], 640);
  // With both anchors accepted, each point is clamped and truncated before it is added. The first
  // y is therefore 297 + 640 = 937, not a sum that includes the raw 3824.
  const float both[4] = {0, 1, 0, 1};
  FaceLandmarks sum = decode_landmarks(both, lm.data(), anchors, 0.85f, 640, 640);
  EXPECT_EQ(sum.count, 2);
  EXPECT_EQ(sum.sums[0], 292);
  EXPECT_EQ(sum.sums[1], 297 + 640);
}

TEST(FaceTrackingReferenceTest, PlacementsFollowTheIntegerMeans) {
  FaceLandmarks lm;
  lm.count = 2;
  // Twice the one-anchor sums with a count of 2, so the means are that anchor's points again.
  // Integer division drops the fractions: 23 / 3 gives 7, and the mouth's centre (291 + 316) / 2
  // gives 303.
  lm.sums = {2 * 292, 2 * 297, 2 * 315, 2 * 297, 2 * 304, 2 * 307, 2 * 291, 2 * 317, 2 * 316, 2 * 317};
  const std::array<OverlayPlacement, 4> at = overlay_placements(lm);
  // d = 23, e = 7; mouth: centre (303, 317), half width 12, half height 3.
  const OverlayPlacement expected[4] = {{292, 297, 7, 7}, {315, 297, 7, 7}, {304, 307, 7, 3},
                                        {303, 317, 12, 3}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(at[i].cx, expected[i].cx) << i;
    EXPECT_EQ(at[i].cy, expected[i].cy) << i;
    EXPECT_EQ(at[i].half_width, expected[i].half_width) << i;
    EXPECT_EQ(at[i].half_height, expected[i].half_height) << i;
  }
}

// A clipped overlay shows the matching part of the resized picture.
TEST(FaceTrackingReferenceTest, AnOverlayPastABorderIsClipped) {
  const Image overlay = pattern(64, 32, 255);
  // 16 x 12 is twice the half sizes 8 and 6 passed to draw_overlay below.
  Image resized(16, 12, base::kImageFormatRGBA, 256);
  base::box_resize(resized, overlay, {0, 12}, true);
  struct Case {
    int cx, cy;
  };
  // The 16 x 12 box starts at (-5, -2), at (30, 31) and at (12, 14): cut at the left and top, cut
  // at the right and bottom, and wholly inside the 40 x 40 image.
  for (const Case c : {Case{3, 4}, Case{38, 37}, Case{20, 20}}) {
    Image dst = flat(40, 40, 9);
    draw_overlay(dst, overlay, c.cx, c.cy, 8, 6);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        // Position within the resized picture. For cx = 3, the image's column 0 shows column 5, so
        // the first five columns are lost and the picture is not shifted or squeezed.
        const int tx = x - (c.cx - 8), ty = y - (c.cy - 6);
        const unsigned char* got = dst.data() + y * dst.stride() + 4 * x;
        const bool inside = tx >= 0 && ty >= 0 && tx < 16 && ty < 12;
        const unsigned char* want = inside ? resized.data() + ty * resized.stride() + 4 * tx : nullptr;
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(got[k], inside ? want[k] : 9) << c.cx << "," << c.cy << " at " << x << "," << y;
        // The overlay is opaque, yet the destination keeps its own alpha under it.
        ASSERT_EQ(got[3], 9);
      }
  }
}

TEST(FaceTrackingReferenceTest, EmptyAndNegativeSizesDrawNothing) {
  const Image frame = pattern(64, 64, 255);
  const Image overlay = pattern(64, 32, 200);
  // In the last pair both sizes are negative and their product is positive, so a check on the area
  // alone would miss it.
  for (auto [hw, hh] : {std::pair{0, 5}, {5, 0}, {-3, 4}, {4, -3}, {-2, -2}}) {
    Image dst(frame);
    draw_overlay(dst, overlay, 30, 30, hw, hh);
    EXPECT_TRUE(base::compare(dst, frame)) << hw << " x " << hh;
  }
  // Eyes two pixels apart: e = 0, so only the mouth is drawn.
  FaceLandmarks lm;
  lm.count = 1;
  // The eye distance 2 gives 2 / 3 = 0. The mouth spans x 20 to 42, so its centre is 31 and its
  // half width 11, and its half height is (40 - 28) / 3 = 4.
  lm.sums = {30, 20, 32, 20, 31, 28, 20, 40, 42, 40};
  const Image eye = flat(64, 32, 255);
  const Image drawn = draw_face(frame, lm, eye, eye, overlay);
  Image mouth_only(frame);
  draw_overlay(mouth_only, overlay, 31, 40, 11, 4);
  EXPECT_TRUE(base::compare(drawn, mouth_only));
  // Shows that the mouth really changed the frame; otherwise the comparison above would also hold
  // if nothing were drawn.
  EXPECT_FALSE(base::compare(drawn, frame));
  // The mouth above the nose: a negative half height, nothing for it.
  lm.sums = {20, 20, 44, 20, 31, 50, 20, 30, 42, 30};
  // Eyes 24 apart give half sizes of 8, and the nose gets 8 x 4. The three boxes do not overlap,
  // so the drawing order does not affect the result.
  Image eyes_and_nose(frame);
  draw_overlay(eyes_and_nose, eye, 20, 20, 8, 8);
  draw_overlay(eyes_and_nose, eye, 44, 20, 8, 8);
  draw_overlay(eyes_and_nose, eye, 31, 50, 8, 4);
  EXPECT_TRUE(base::compare(draw_face(frame, lm, eye, eye, overlay), eyes_and_nose));
}

TEST(FaceTrackingReferenceTest, NoAcceptedAnchorLeavesTheFrameAsItIs) {
  const Image frame = pattern(64, 48, 255);
  const Image overlay = flat(64, 32, 255);
  // A default FaceLandmarks has a count of 0, and the means divide by the count, so draw_face has
  // to return the copy before placing anything.
  const Image out = draw_face(frame, FaceLandmarks{}, overlay, overlay, overlay);
  EXPECT_TRUE(base::compare(out, frame));
  EXPECT_EQ(out.stride(), frame.stride());
}

TEST(FaceTrackingFrameTest, FramesAreFittedByTheirRatios) {
  struct Case {
    int width, height;
    bool area;
  };
  // The area path starts once either side exceeds twice 640: 1280 still takes the bilinear path
  // and 1281 does not. One long side is enough, as 900 x 1400 shows.
  const Case cases[] = {{640, 400, false},  {1280, 960, false}, {1280, 1280, false},
                        {1400, 900, true},  {1920, 1080, true}, {900, 1400, true},
                        {1281, 640, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    EXPECT_EQ(FaceTrackingGPUWorkload::takes_area_path(c.width, c.height), c.area);
    const Image photo = pattern(c.width, c.height, 255);
    const Image frame = FaceTrackingGPUWorkload::fit_frame(photo);
    EXPECT_EQ(frame.width(), 640);
    EXPECT_EQ(frame.height(), 640);
    Image expected(640, 640, photo.format(), photo.alignment());
    if (c.area)
      base::box_resize(expected, photo, {0, 640}, false);
    else
      base::bilinear(photo, expected, {0, 640});
    EXPECT_TRUE(base::compare(frame, expected));
  }
  // Neither side reaches 640 here, which is refused; 640 x 400 above is accepted because one side
  // does.
  for (auto [w, h] : {std::pair{600, 600}, {639, 639}, {100, 500}})
    EXPECT_THROW(FaceTrackingGPUWorkload::fit_frame(pattern(w, h, 255)), CheckException) << w;
}

TEST(FaceTrackingFrameTest, ScratchSlotsAreThePowerOfTwoNotBelowTheAnchors) {
  // Exact powers of two stay as they are, and one more anchor doubles the slots: 1024 gives 1024,
  // 1025 gives 2048.
  const std::pair<uint32_t, uint32_t> cases[] = {{1000, 1024}, {1024, 1024}, {1025, 2048},
                                                 {800, 1024},  {1, 1},       {3, 4}};
  for (auto [anchors, slots] : cases)
    EXPECT_EQ(FaceTrackingGPUWorkload::scratch_slots(anchors), slots) << anchors;
}

}  // namespace
}  // namespace veltrix
