// The object detector's post-processing, overlay drawing and reference file.
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../../../launcher/temp_directory.h"
#include "base/image/convert.h"
#include "base/image/image.h"
#include "base/json.h"
#include "veltrix/workload/cpu/detection_overlay.h"
#include "veltrix/workload/cpu/detection_reference.h"
#include "veltrix/workload/cpu/ssd_postprocessing.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using launcher::testing_support::read_file;
using launcher::testing_support::TempDirectory;
using Picture = base::Image<unsigned char>;

// Follows detections from raw network bytes to the drawn picture and the reference file, one stage
// per group of tests. Dequantizing gives box encodings and class scores per anchor, decoding turns
// these and the anchors into objects with corner boxes, and suppression drops overlapping objects
// of one class. The surviving kind of object is what the overlay draws and the reference writer
// stores. The stages are tested separately on small hand-made inputs, so no model is run.
TEST(SsdDequantization, ScoresAndEncodingsFollowTheFixedScales) {
  std::vector<int8_t> boxes(kSsdAnchorCount * 4, 0), classes(kSsdAnchorCount * 81, -128);
  // Class bytes are flat, 81 per anchor, so this is class 1 of anchor 5. The expected scores fit
  // (byte + 128) / 255: 116 gives 244 / 255, about 0.957, and 117 gives 245 / 255, about 0.961, so
  // the 0.96 threshold falls between two neighbouring bytes.
  classes[81 * 5 + 1] = 116;
  classes[81 * 5 + 2] = 117;
  classes[81 * 5 + 3] = 127;
  boxes[4 * 7 + 2] = -128;
  std::vector<std::vector<float>> encodings, scores;
  dequantize_ssd_outputs(boxes.data(), classes.data(), &encodings, &scores);
  ASSERT_EQ(encodings.size(), 1917u);
  ASSERT_EQ(scores.size(), 1917u);
  EXPECT_EQ(scores[0][0], 0.0f);
  EXPECT_LT(scores[5][1], 0.96f);
  EXPECT_GE(scores[5][2], 0.96f);
  EXPECT_EQ(scores[5][3], 1.0f);
  // A zero byte does not mean a zero encoding: the offset 4.38 is added after dividing by 3.32.
  EXPECT_EQ(encodings[0][0], 4.38f);
  EXPECT_EQ(encodings[7][2], -128.0f / 3.32f + 4.38f);
}

// Builds the scores of one anchor: zero everywhere but at `cls`, which must lie within 0 to
// classes - 1.
std::vector<float> row(int classes, int cls, float score) {
  std::vector<float> r(static_cast<size_t>(classes), 0.0f);
  r[static_cast<size_t>(cls)] = score;
  return r;
}

TEST(SsdDecode, KeepsPairsAtTheThresholdAndSkipsTheBackground) {
  const std::vector<std::vector<float>> anchors = {{0.4f, 0.4f, 0.6f, 0.6f}, {0.0f, 0.0f, 0.2f, 0.2f}};
  const std::vector<std::vector<float>> encodings = {{0, 0, 0, 0}, {4.38f, 4.38f, 4.38f, 4.38f}};
  // The first anchor scores only on class 0, the background, and yields nothing despite its 1.0.
  // On the second, class 3 sits exactly on the threshold and is kept, while class 4, set below to
  // 0.959, is dropped.
  std::vector<std::vector<float>> scores = {row(81, 0, 1.0f), row(81, 3, 0.96f)};
  scores[1][9] = 0.99f;
  scores[1][4] = 0.959f;
  const std::vector<DetectedObject> objects = decode_detections(anchors, encodings, scores, 0.96f);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].class_id, 3);
  EXPECT_EQ(objects[1].class_id, 9);
  // One anchor can yield several objects; they differ in class and score but share the decoded
  // box.
  EXPECT_EQ(objects[0].box, objects[1].box);
  // All-zero box bytes: the centre moves 0.438 anchor sizes, the size grows
  // by exp(0.876).
  const float centre = 0.1f + 0.438f * 0.2f, half = 0.1f * std::exp(0.876f);
  // The encoding is divided by 10 for the centre and by 5 for the size, giving 0.438 and 0.876.
  // The centre is then about 0.188 and the half size 0.240, so the left edge would be -0.053 and
  // the right edge is 0.428.
  EXPECT_EQ(objects[0].box[0], 0.0f);  // centre - half < 0, clamped
  EXPECT_NEAR(objects[0].box[2], centre + half, 1e-6);

  // A box past one edge is clamped on that side only.
  const std::vector<DetectedObject> edge =
      decode_detections({{0.9f, 0.4f, 1.1f, 0.6f}}, {{0, 0, 0, 0}}, {row(81, 2, 1.0f)}, 0.96f);
  ASSERT_EQ(edge.size(), 1u);
  // Zero encodings return the anchor itself, so x2 = 1.1 is cut to 1 while x1 keeps 0.9.
  EXPECT_EQ(edge[0].box[2], 1.0f);
  EXPECT_FLOAT_EQ(edge[0].box[0], 0.9f);
  EXPECT_TRUE(decode_detections(anchors, encodings, {row(81, 0, 1.0f), row(81, 0, 1.0f)}, 0.96f)
                  .empty());
}

// The struct is filled in the order score, class, box, which differs from this parameter order.
DetectedObject object(int cls, float score, std::vector<float> box) {
  return {score, cls, std::move(box)};
}

TEST(SsdSuppression, RemovesSameClassOverlapsFromTheThresholdUp) {
  // The unit square against (0.5, 0, 1.5, h): IoU = 0.5 h / (1 + 0.5 h),
  // exactly 0.25 / 1.25 = 0.2 at h = 0.5.
  struct Case {
    const char* name;
    std::vector<DetectedObject> input;
    std::vector<std::pair<int, float>> kept;  // class, score
  };
  // The overlap cases list the lower score first, so input order cannot decide the winner. At h =
  // 0.49 the IoU is 0.245 / 1.245, about 0.197, just under the limit. Results come by ascending
  // class, then by descending score: class 2 precedes class 9 although it scores less. Two empty
  // boxes give 0 / 0, and as NaN fails every ordered comparison, an object may stay only if its
  // IoU is provably below the threshold.
  const Case cases[] = {
      {"empty", {}, {}},
      {"IoU exactly 0.2: the lower score goes",
       {object(5, 0.97f, {0.5f, 0, 1.5f, 0.5f}), object(5, 0.99f, {0, 0, 1, 1})},
       {{5, 0.99f}}},
      {"IoU just below 0.2: both stay",
       {object(5, 0.97f, {0.5f, 0, 1.5f, 0.49f}), object(5, 0.99f, {0, 0, 1, 1})},
       {{5, 0.99f}, {5, 0.97f}}},
      {"different classes never suppress",
       {object(9, 0.99f, {0, 0, 1, 1}), object(2, 0.97f, {0, 0, 1, 1})},
       {{2, 0.97f}, {9, 0.99f}}},
      {"a NaN IoU (empty boxes) suppresses",
       {object(1, 0.97f, {0.5f, 0, 0.5f, 1}), object(1, 0.98f, {0.5f, 0, 0.5f, 1})},
       {{1, 0.98f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DetectedObject> input = c.input;
    const std::vector<DetectedObject> kept = suppress_detections(input, 0.2f);
    ASSERT_EQ(kept.size(), c.kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i].class_id, c.kept[i].first);
      EXPECT_EQ(kept[i].score, c.kept[i].second);
    }
  }
}

// Fills a gradient that varies in both directions, so shifted rows or swapped channels would show.
// Rows start a stride apart, which the alignment of 256 can make longer than width * 3.
Picture photo(int width, int height) {
  Picture p(width, height, base::kImageFormatRGB, 256);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 3; ++x)
      p.data()[y * p.stride() + x] = static_cast<unsigned char>((x * 7 + y * 3) & 0xff);
  return p;
}

// Compares row by row over the visible bytes, because padding at the end of a row may differ
// between equal pictures.
bool same_pixels(const Picture& a, const Picture& b) {
  if (a.width() != b.width() || a.height() != b.height() || a.channels() != b.channels())
    return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.data() + y * a.stride(), b.data() + y * b.stride(),
                    size_t(a.width()) * a.channels()) != 0)
      return false;
  return true;
}

// Valid for four-channel pictures only, as a pixel is taken to be 4 bytes wide.
const unsigned char* pixel(const Picture& p, int x, int y) { return p.data() + y * p.stride() + x * 4; }

TEST(DetectionOverlay, ClassColoursAndLabelText) {
  struct Case {
    int cls;
    unsigned char r, g, b;
  };
  for (const Case& c : {Case{1, 255, 15, 0}, Case{40, 0, 255, 119}, Case{80, 239, 0, 255}}) {
    const ClassColor color = class_color(c.cls, 81);
    EXPECT_EQ(color.r, c.r) << c.cls;
    EXPECT_EQ(color.g, c.g) << c.cls;
    EXPECT_EQ(color.b, c.b) << c.cls;
  }
  // 245 / 255 is 0.9608 and is shown as 0.96, while a full score prints without decimals.
  EXPECT_EQ(detection_label("dog", 245.0f / 255.0f), "dog: 0.96");
  EXPECT_EQ(detection_label("person", 1.0f), "person: 1");
}

TEST(DetectionOverlay, EmptyListGivesTheRGBAConversion) {
  Picture input = photo(40, 30);
  // The expected picture must be made first, since drawing releases the input's pixels, as the
  // null data pointer below confirms.
  const Picture expected = base::convert_rgba(input);
  const Picture drawn = draw_detections(input, {"background", "a"}, {});
  EXPECT_EQ(input.data(), nullptr);
  EXPECT_EQ(drawn.format(), base::kImageFormatRGBA);
  EXPECT_EQ(drawn.alignment(), 256);
  EXPECT_TRUE(same_pixels(drawn, expected));
}

TEST(DetectionOverlay, DrawsOutlineAndPlateClippedAtTheEdges) {
  std::vector<std::string> labels(81, "label");
  Picture input(100, 60, base::kImageFormatRGB, 256);
  std::memset(input.data(), 255, input.bytes());
  // A box from (70, 10) to the right and bottom edges: the plate runs past
  // the right edge, the right and bottom outline lines fall half outside.
  const Picture drawn = draw_detections(input, labels, {{0.99f, 1, {0.7f, 1.0f / 6, 1.0f, 1.0f}}});
  const ClassColor color = class_color(1, 81);
  // Blending and antialiasing may round differently, so values within 2 of the expected one count
  // as equal.
  const auto near = [](int value, int expected) { return std::abs(value - expected) <= 2; };
  // The one-pixel left outline at x = 70 covers half of columns 69 and 70.
  for (int x : {69, 70}) {
    // Row 40 is below the plate, so only the outline and the white ground mix here: green becomes
    // (15 + 255) / 2 = 135.
    const unsigned char* left = pixel(drawn, x, 40);
    EXPECT_TRUE(near(left[0], (color.r + 255) / 2)) << x;
    EXPECT_TRUE(near(left[1], (color.g + 255) / 2)) << x;
    EXPECT_TRUE(near(left[2], (color.b + 255) / 2)) << x;
    EXPECT_EQ(left[3], 255);
  }
  // Inside the box, away from the plate: untouched.
  EXPECT_EQ(pixel(drawn, 85, 40)[1], 255);
  // The plate blends the class colour at alpha 180 over white, up to the
  // last column that the right outline leaves alone.
  const int plate_g = (color.g * 180 + 255 * 75) / 255;
  int plate = 0;
  // The expected green is (15 * 180 + 255 * 75) / 255 = 85. Three matching rows of the eleven are
  // enough, because the plate need not fill them and glyphs may cover some.
  for (int y = 11; y < 22; ++y) plate += near(pixel(drawn, 98, y)[1], plate_g);
  EXPECT_GE(plate, 3);
  // Glyph pixels darker than the plate.
  int dark = 0;
  // Red tells text from plate: this class has red 255, so blending over white leaves it at 255,
  // and values under 150 must come from glyphs. Starting at x = 72 keeps clear of the left
  // outline.
  for (int y = 10; y < 22; ++y)
    for (int x = 72; x < 99; ++x) dark += pixel(drawn, x, y)[0] < 150;
  EXPECT_GT(dark, 10);
  EXPECT_EQ(pixel(drawn, 98, 15)[3], 255);
}

TEST(DetectionReference, WritesTheExactDocument) {
  // The numbers are sums of powers of two, so float holds them exactly and the text shows no
  // rounding digits.
  const std::vector<DetectedObject> objects = {{0.5f, 3, {0.25f, 0.5f, 0.75f, 1.0f}},
                                               {1.0f, 7, {0.0f, 0.125f, 0.5f, 0.625f}}};
  // Pins the key order, the two-space indent, the ".0" on whole floats and the absence of a final
  // newline.
  const std::string expected =
      "{\n"
      "  \"market\": [\n"
      "    {\n"
      "      \"x1\": 0.25,\n"
      "      \"y1\": 0.5,\n"
      "      \"x2\": 0.75,\n"
      "      \"y2\": 1.0,\n"
      "      \"class\": 3,\n"
      "      \"score\": 0.5\n"
      "    },\n"
      "    {\n"
      "      \"x1\": 0.0,\n"
      "      \"y1\": 0.125,\n"
      "      \"x2\": 0.5,\n"
      "      \"y2\": 0.625,\n"
      "      \"class\": 7,\n"
      "      \"score\": 1.0\n"
      "    }\n"
      "  ]\n"
      "}";
  TempDirectory dir;
  const fs::path previous = fs::current_path();
  // The writer takes a name without a directory and creates its file in the current one.
  fs::current_path(dir.path());
  write_detection_reference(objects, "market");
  write_detection_reference({}, "overcast");
  fs::current_path(previous);
  EXPECT_EQ(read_file(dir.path() / "market-reference.json"), expected);
  // An empty list still produces a file, with the brackets on one line.
  EXPECT_EQ(read_file(dir.path() / "overcast-reference.json"), "{\n  \"overcast\": []\n}");
}

TEST(DetectionReference, ConcurrentWritesOfOneNameLeaveOneDocument) {
  std::vector<DetectedObject> objects;
  for (int i = 0; i < 200; ++i) objects.push_back({0.97f, 1 + i % 80, {0.1f, 0.2f, 0.3f, 0.4f}});
  TempDirectory dir;
  const fs::path previous = fs::current_path();
  // The directory belongs to the whole process, so it is changed before the tasks start and
  // restored after parallel_for has waited for them.
  fs::current_path(dir.path());
  // 64 tasks share 16 names, four writers to a file: tasks 0, 16, 32 and 48 all write "name0".
  // Their contents are identical, so whichever finishes last, one whole document must remain.
  tbb::parallel_for(0, 64, [&](int i) { write_detection_reference(objects, "name" + std::to_string(i % 16)); });
  fs::current_path(previous);
  const std::string expected = detection_reference_text(objects, "name0");
  EXPECT_EQ(read_file(dir.path() / "name0-reference.json"), expected);
  for (int i = 0; i < 16; ++i) {
    // Interleaved or leftover text would break the parse or change the count of 200.
    const json::Value document =
        json::parse(read_file(dir.path() / ("name" + std::to_string(i) + "-reference.json")));
    EXPECT_EQ(document["name" + std::to_string(i)].size(), 200u);
  }
}

}  // namespace
}  // namespace veltrix
