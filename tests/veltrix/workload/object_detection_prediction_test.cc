/*
 * Follows object detection output from raw network rows to the final list. `decode_boxes` combines
 * anchors, transforms and confidences row by row into clipped, scored detections, and
 * `non_max_suppression` then drops those that overlap a better one of the same class. The box
 * helpers are tested on their own because their handling of NaN decides what the later steps keep.
 * The last tests read anchors and labels from JSON files packed into a small archive, including
 * malformed ones whose exact error texts are compared.
 */
#include "veltrix/workload/object_detection_prediction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/asset_cache.h"
#include "base/asset_test_support.h"
#include "kvrx/raw_archive_writer.h"
#include "veltrix/check_exception.h"

namespace veltrix {
namespace {

using Rows = std::vector<std::vector<float>>;

Detection detection(Box box, float score, int class_index) {
  Detection d;
  d.box = box;
  d.score = score;
  d.class_index = class_index;
  return d;
}

TEST(DetectionTest, DecodesAndClipsAnchors) {
  const Rows anchors = {{0.25f, 0.25f, 0.75f, 0.5f}, {0.75f, 0.75f, 1.25f, 1.25f}};
  // The second anchor reaches past 1 and has to be clipped. Zero transforms leave the anchors
  // where they are, and the fifth value, 9, is ignored.
  const Rows transforms = {{0, 0, 0, 0}, {0, 0, 0, 0, 9}};
  // Column 0 is the background and gives no detection, not even at 1.0. In the first row 0.96
  // equals the threshold and is kept while 0.5 is dropped; in the second both classes pass, which
  // makes three detections.
  const Rows confs = {{1.0f, 0.5f, 0.96f}, {0.0f, 0.99f, 0.97f}};
  const std::vector<Detection> out = decode_boxes(anchors, transforms, confs, 0.96f);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].box, (Box{0.25f, 0.25f, 0.75f, 0.5f}));
  // Scores come out as percentages. The expected value uses the same float product, so the
  // comparison can be exact.
  EXPECT_EQ(out[0].score, 0.96f * 100.0f);
  EXPECT_EQ(out[0].class_index, 2);
  EXPECT_EQ(out[1].box, (Box{0.75f, 0.75f, 1.0f, 1.0f}));
  EXPECT_EQ(out[1].class_index, 1);
  // One anchor yields a detection for each class that passes, so a box can appear more than once
  // before suppression.
  EXPECT_EQ(out[2].box, out[1].box);
  EXPECT_EQ(out[2].class_index, 2);
}

TEST(DetectionTest, AppliesTheRegression) {
  // Centre moves by 0.1 x size x t, size scales by exp(0.2 t).
  const Rows anchors = {{0.2f, 0.4f, 0.6f, 0.6f}};
  // The anchor has centre (0.4, 0.5) and size (0.4, 0.2). The centre moves to 0.4 + 0.1 x 0.4 x 1
  // = 0.44 and 0.5 - 0.1 x 0.2 x 2 = 0.46. The first size stays 0.4 and the second doubles to 0.4,
  // so each half size is 0.2.
  const Rows transforms = {{1.0f, -2.0f, 0.0f, std::log(2.0f) / 0.2f}};
  const std::vector<Detection> out = decode_boxes(anchors, transforms, {{0, 1}}, 0.5f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NEAR(out[0].box[0], 0.44f - 0.2f, 1e-6);
  EXPECT_NEAR(out[0].box[2], 0.44f + 0.2f, 1e-6);
  EXPECT_NEAR(out[0].box[1], 0.46f - 0.2f, 1e-6);
  EXPECT_NEAR(out[0].box[3], 0.46f + 0.2f, 1e-6);
}

TEST(DetectionTest, BackgroundOnlyNaNAndShortRows) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Rows anchor = {{0.1f, 0.1f, 0.2f, 0.2f}};
  const Rows zero = {{0, 0, 0, 0}};
  // A row with nothing but the background column, or with no column at all, gives no detection
  // even at threshold 0.
  EXPECT_TRUE(decode_boxes(anchor, zero, {{1.0f}}, 0.0f).empty());
  EXPECT_TRUE(decode_boxes(anchor, zero, {{}}, 0.0f).empty());
  // A confidence is dropped when it is below the threshold. That comparison is false for NaN, so
  // the detection stays.
  EXPECT_EQ(decode_boxes(anchor, zero, {{0.0f, nan}}, 0.9f).size(), 1u);
  // Rows must line up and hold four values each.
  EXPECT_THROW(decode_boxes(anchor, {}, {}, 0.5f), CheckException);
  EXPECT_THROW(decode_boxes(anchor, zero, {}, 0.5f), CheckException);
  EXPECT_THROW(decode_boxes({{0.1f, 0.1f, 0.2f}}, zero, {{0, 1}}, 0.5f), CheckException);
  // Short rows are rejected, whereas the five-value transform row in the first test is accepted.
  EXPECT_THROW(decode_boxes(anchor, {{0, 0, 0}}, {{0, 1}}, 0.5f), CheckException);
}

TEST(DetectionTest, ClipsNaNToTheUpperBound) {
  Box box = {std::numeric_limits<float>::quiet_NaN(), -0.5f, 2.0f, 0.5f};
  // Lower bounds come first, then upper bounds, one per axis. -0.5 rises to 0.1, 2.0 falls to 0.8,
  // 0.5 is inside and stays, and NaN ends at 0.8.
  clip_box(box, 0.0f, 0.1f, 0.8f, 0.9f);
  EXPECT_EQ(box, (Box{0.8f, 0.1f, 0.8f, 0.5f}));
  EXPECT_EQ(box_area({0, 0, 0.5f, 0.25f}), 0.125f);
  std::ostringstream text;
  text << Box{0.25f, 0, 1, 0.5f};
  EXPECT_EQ(text.str(), "[0.25, 0, 1, 0.5]");
}

TEST(DetectionTest, IntersectionOverUnion) {
  const Detection half = detection({0, 0, 0.5f, 0.5f}, 90, 3);
  // The smaller box lies inside the larger: intersection 0.125, union 0.25, ratio 0.5. These are
  // exact in binary, so no tolerance is needed.
  EXPECT_EQ(intersection_over_union(half, detection({0, 0, 0.5f, 0.25f}, 80, 3)), 0.5f);
  EXPECT_EQ(intersection_over_union(half, half), 1.0f);
  EXPECT_EQ(intersection_over_union(half, detection({0.6f, 0.6f, 0.9f, 0.9f}, 80, 3)), 0.0f);
  const Detection empty = detection({0.2f, 0.2f, 0.2f, 0.2f}, 80, 3);
  // Both areas are zero, so the ratio is 0 / 0. Callers have to cope with NaN here.
  EXPECT_TRUE(std::isnan(intersection_over_union(empty, empty)));
}

TEST(DetectionTest, SuppressionKeepsTheBestOfEachOverlappingClass) {
  const Detection low = detection({0, 0, 0.5f, 0.25f}, 80, 3);
  const Detection high = detection({0, 0, 0.5f, 0.5f}, 90, 3);
  // The weaker detection comes first in the input, so the result depends on ranking by score and
  // not on input order. The overlap of 0.5 is not below 0.2, and the weaker one goes.
  std::vector<Detection> out = non_max_suppression({low, high}, 0.2f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].score, 90);
  Detection other = low;
  other.class_index = 4;
  // The same overlap with a different class suppresses nothing. The output is ordered by class, so
  // 3 precedes 4 although it was passed second.
  out = non_max_suppression({other, high}, 0.2f);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].class_index, 3);
  EXPECT_EQ(out[1].class_index, 4);
  // Zero-area boxes overlap with NaN, which counts as not below.
  const Detection empty = detection({0.2f, 0.2f, 0.2f, 0.2f}, 70, 3);
  // Were NaN treated as no overlap, both empty boxes would remain.
  EXPECT_EQ(non_max_suppression({empty, empty}, 0.2f).size(), 1u);
}

TEST(DetectionTest, SuppressionOrdersByClassThenScore) {
  const std::vector<Detection> out = non_max_suppression(
      {detection({0, 0, 0.1f, 0.1f}, 90, 5), detection({0.2f, 0.2f, 0.3f, 0.3f}, 97, 1),
       detection({0.5f, 0.5f, 0.6f, 0.6f}, 99, 5)},
      0.2f);
  ASSERT_EQ(out.size(), 3u);
  // The boxes do not touch, so nothing is dropped and the order alone is tested: class ascending,
  // then score descending within class 5.
  EXPECT_EQ(std::make_pair(out[0].class_index, out[0].score), std::make_pair(1, 97.0f));
  EXPECT_EQ(std::make_pair(out[1].class_index, out[1].score), std::make_pair(5, 99.0f));
  EXPECT_EQ(std::make_pair(out[2].class_index, out[2].score), std::make_pair(5, 90.0f));
}

TEST(DetectionTest, SuppressionEndsForThresholdsAboveOne) {
  // Every box overlaps itself with 1, below 1.5: it still leaves its round.
  const Detection a = detection({0, 0, 0.5f, 0.5f}, 90, 2);
  const Detection b = detection({0, 0, 0.5f, 0.5f}, 80, 2);
  const std::vector<Detection> out = non_max_suppression({a, b}, 1.5f);
  // The identical boxes overlap with 1, which is below 1.5, so neither suppresses the other.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].score, 90);
  EXPECT_EQ(out[1].score, 80);
}

// Packs the JSON files into one archive and loads it into the shared asset manager, so the readers
// find them by path as they would real assets.
class DetectionAssetsTest : public base::testing_support::ArchiveDirTest {
 protected:
  void SetUp() override {
    ArchiveDirTest::SetUp();
    const std::vector<std::pair<std::string, std::string>> files = {
        {"anchors.json", "[[0.1, 0.2, 0.3, 0.4, 7], [1, 0, 1, 0.5]]"},
        {"empty_anchors.json", "[]"},
        {"anchors_object.json", "{\"a\": [1, 2, 3, 4]}"},
        {"anchors_flat.json", "[1, 2, 3, 4]"},
        {"anchors_short.json", "[[1, 2, 3]]"},
        {"anchors_text.json", "[[1, 2, \"3\", 4]]"},
        {"labels.json", "{\"labels\": [\"background\", \"person\", \"bicycle\"]}"},
        {"labels_empty.json", "{\"labels\": []}"},
        {"labels_array.json", "[\"person\"]"},
        {"labels_object.json", "{\"labels\": {\"a\": \"person\"}}"},
        {"labels_number.json", "{\"labels\": [\"person\", 3]}"},
        {"broken.json", "[[1, 2"},
    };
    kvrx::RawArchiveWriter w;
    // The root's id is reserved before its contents exist, because its own "." and ".." records
    // refer to it. The directory is written once the ids of the files are known.
    const int32_t root = w.reserve();
    std::vector<kvrx::RawRecord> records{{root, "."}, {root, ".."}};
    for (const auto& [name, contents] : files) records.push_back({w.add_file(contents), name});
    w.set_directory(root, records);
    put_archive("vision.kvrx", w.finish());
    base::AssetManager::instance()->load_archive("vision.kvrx");
  }

  // The runtime_error text of `call`, or "" when it does not throw one.
  template <typename Call>
  static std::string error_of(Call call) {
    try {
      call();
    } catch (const std::invalid_argument& e) {
      // `invalid_argument` derives from `logic_error`, not `runtime_error`, so it needs its own
      // handler. The prefix lets a test see which of the two was thrown.
      return std::string("invalid_argument: ") + e.what();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  // Constructed with the fixture and so before `SetUp` loads the archive; lookups through it start
  // in the test bodies.
  base::AssetCache cache_{base::AssetManager::instance()};
};

TEST_F(DetectionAssetsTest, ReadsAnchorsAndLabels) {
  // The first row's fifth value is dropped, and integers such as 1 and 0 are accepted as floats.
  EXPECT_EQ(load_anchors(&cache_, "/anchors.json"),
            (Rows{{0.1f, 0.2f, 0.3f, 0.4f}, {1.0f, 0.0f, 1.0f, 0.5f}}));
  // An empty anchor list is a valid result, while an empty label array is an error in the next
  // test.
  EXPECT_TRUE(load_anchors(&cache_, "/empty_anchors.json").empty());
  EXPECT_EQ(load_json_string_array(&cache_, "/labels.json", "labels"),
            (std::vector<std::string>{"background", "person", "bicycle"}));
}

TEST_F(DetectionAssetsTest, ReaderErrors) {
  auto anchors = [&](const std::string& path) {
    return error_of([&] { load_anchors(&cache_, path); });
  };
  auto labels = [&](const std::string& path) {
    return error_of([&] { load_json_string_array(&cache_, path, "labels"); });
  };
  EXPECT_EQ(anchors("/anchors_object.json"), "JSON JSON value is not an array");
  EXPECT_EQ(anchors("/anchors_flat.json"), "JSON JSON value is not an array");
  // The row ends after three values, so the missing fourth is reported as not being a number, with
  // the same text as the string in the next file.
  EXPECT_EQ(anchors("/anchors_short.json"), "JSON value is not a number");
  EXPECT_EQ(anchors("/anchors_text.json"), "JSON value is not a number");
  EXPECT_EQ(anchors("/missing.json"), "Unable to find asset \"/missing.json\"");
  // The rest of the message is the JSON parser's own wording, so just the prefix is compared.
  EXPECT_EQ(anchors("/broken.json").rfind("json_loads() error: ", 0), 0u);
  EXPECT_EQ(labels("/labels_empty.json"),
            "invalid_argument: json file /labels_empty.json does not contain an array named "
            "labels");
  EXPECT_EQ(labels("/labels_array.json"), "JSON JSON value is not an object");
  // A key that is absent gives a different error from a key that holds the wrong type, which is
  // the next case.
  EXPECT_EQ(error_of([&] { load_json_string_array(&cache_, "/labels.json", "names"); }),
            "JSON value is not an array or an object");
  EXPECT_EQ(labels("/labels_object.json"), "JSON JSON value is not an array");
  // One entry that is not a string fails the whole load, even though the entry before it is valid.
  EXPECT_EQ(labels("/labels_number.json"), "JSON value is not a string");
}

}  // namespace
}  // namespace veltrix
