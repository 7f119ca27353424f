// The catalogue: workload and task texts, the factory maps and lookups, and
// the arguments the factories pass on.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/string_table.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/workload_arguments.h"
#include "veltrix/workload/workload_factories.h"
#include "veltrix/workload/workload_metadata.h"
#include "veltrix/workload_ids.h"
#include "veltrix/workload/workload_test_support.h"

namespace veltrix {
namespace {

// Looks the key up in the same string table the catalogue texts come from, with the four other
// arguments empty, so the expectations hold no copies of the English wording.
std::string english(const std::string& key) {
  return base::StringTable::instance()->get_string(key, "", "", "", "");
}

TEST(CatalogueTest, WorkloadNamesAndDescriptions) {
  EXPECT_EQ(workload_metadata().size(), 67u);
  EXPECT_EQ(workload_name(202), "Text Processing");
  EXPECT_EQ(workload_name(201), "Clang");
  EXPECT_EQ(workload_name(410), "RAW");
  EXPECT_EQ(workload_name(1162), "Depth Estimation (F16)");
  EXPECT_EQ(workload_name(2026), "Llama3.1_8B_Instruct_Q4");
  EXPECT_EQ(workload_name(999), "");
  EXPECT_EQ(workload_description(999), "");
  // The size is taken again after the lookups of 999. A lookup that inserted an empty entry for an
  // unknown id, as operator[] on a map does, would show up here as 68.
  EXPECT_EQ(workload_metadata().size(), 67u);

  // The key is made from the name: lower case, spaces turned into underscores, "_description"
  // appended. Renaming a workload therefore also changes the key its description is found under.
  EXPECT_EQ(workload_description_key("HTML5 Browser"), "html5_browser_description");
  EXPECT_EQ(workload_description_key("Structure from Motion"), "structure_from_motion_description");
  EXPECT_EQ(workload_description(101), english("file_compression_description"));
  // These three ids give an empty description rather than a key with no text behind it.
  EXPECT_EQ(workload_description(301), "");
  EXPECT_EQ(workload_description(1112), "");
  EXPECT_EQ(workload_description(2101), "");

  // Every workload a section runs has a name, and an English description
  // (not its bare key) when it has one at all.
  for (int section : {1, 2, 3, 10, 20, 30}) {
    for (int id : section_workload_ids(section)) {
      SCOPED_TRACE(id);
      const std::string name = workload_name(id);
      EXPECT_FALSE(name.empty());
      // Sections 20 and 30 are held to having a name and nothing more.
      if (section > 10) continue;
      const std::string key = workload_description_key(name);
      EXPECT_EQ(workload_description(id), english(key));
      // The comparison above asks the same table on both sides, so a missing text could match
      // itself. This one catches a table that hands back the key.
      EXPECT_NE(workload_description(id), key);
    }
  }
}

TEST(CatalogueTest, TaskTexts) {
  EXPECT_EQ(task_metadata().size(), 2u);
  EXPECT_EQ(task_name(kTaskSystemInformation), english("task_system_information"));
  EXPECT_EQ(task_description(kTaskSystemInformation), english("task_system_information_description"));
  EXPECT_EQ(task_name(kTaskUpload), english("task_upload"));
  EXPECT_EQ(task_description(kTaskUpload), english("task_upload_description"));
  // Rules out a bare key, which the comparisons with english() alone could let through.
  EXPECT_NE(task_name(kTaskUpload), "task_upload");
  EXPECT_EQ(task_name(3), "");
  EXPECT_EQ(task_description(0), "");
}

TEST(CatalogueTest, FactoryLookups) {
  EXPECT_EQ(cpu_workload_factories().size(), 18u);
  EXPECT_EQ(gpu_workload_factories().size(), 11u);

  // A factory for every workload of the CPU, endurance and GPU sections.
  for (int section : {1, 2, 3, 10})
    for (int id : section_workload_ids(section))
      EXPECT_NE(workload_factory(section, id), nullptr) << section << "/" << id;

  // In no CPU section, yet with a CPU factory.
  EXPECT_NE(workload_factory(1, 301), nullptr);
  EXPECT_NE(workload_factory(2, 410), nullptr);
  // One map for sections 1, 2 and 3; 410 has a CPU and a GPU factory.
  EXPECT_EQ(workload_factory(3, 105), workload_factory(1, 105));
  EXPECT_NE(workload_factory(10, 410), workload_factory(1, 410));
  // A workload without a factory in a supported section gives nullptr, not an exception: 101 is
  // CPU work asked of the GPU section, 302 the reverse, and 999 is unknown.
  EXPECT_EQ(workload_factory(10, 101), nullptr);
  EXPECT_EQ(workload_factory(1, 302), nullptr);
  EXPECT_EQ(workload_factory(1, 999), nullptr);

  // A section outside 1, 2, 3 and 10 throws instead of returning nullptr, so callers must tell the
  // two outcomes apart. ADD_FAILURE does not leave the loop, so the remaining sections are still
  // tried.
  for (int section : {20, 30, 0, 11}) {
    try {
      workload_factory(section, section == 20 ? 1112 : 2101);
      ADD_FAILURE() << section;
    } catch (const veltrix::CheckException& e) {
      EXPECT_STREQ(e.what(), "false && \"Unsupported section\" check failed");
    }
  }
}

// The answer comes from the factory maps, not from the section lists: 301 is in no CPU section and
// still counts for section 1. Sections 0, 20 and 30 give false here, although workload_factory
// throws for them.
TEST(CatalogueTest, SectionHasWorkloadAsksTheFactories) {
  test::FakeComputeLayer layer;
  struct Case {
    int section;
    int workload;
    bool has;
  };
  const Case cases[] = {
      {1, 301, true},  {2, 102, true},   {1, 101, true},  {10, 302, true},
      {10, 101, false}, {3, 105, false}, {20, 1112, false}, {30, 2101, false},
      {0, 101, false}, {1, 999, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(section_has_workload(c.section, c.workload), c.has) << c.section << "/" << c.workload;
    EXPECT_EQ(is_workload_available(c.section, c.workload), c.has) << c.section << "/" << c.workload;
  }
  // Without devices the GPU workload still has its factory but is no longer available, while CPU
  // work is unaffected.
  layer.devices = false;
  EXPECT_TRUE(section_has_workload(10, 302));
  EXPECT_FALSE(is_workload_available(10, 302));
  EXPECT_TRUE(is_workload_available(1, 101));
}

// The two fakes exist for their addresses; the test compares or looks up the pointers and never
// runs a workload through them.
Workload* first_fake(int, const WorkloadOptions*) { return nullptr; }
Workload* second_fake(int, const WorkloadOptions*) { return nullptr; }

TEST(CatalogueTest, FactoryOverridesAnswerWhileTheyLive) {
  // Taken before any override exists, so the last check can tell that the original entry is back.
  const WorkloadFactory table = workload_factory(1, 101);
  {
    ScopedFactoryOverride first(1, 101, &first_fake);
    EXPECT_EQ(workload_factory(1, 101), &first_fake);
    // Only the named pair: the shared CPU map still answers for section 2.
    EXPECT_EQ(workload_factory(2, 101), table);
    {
      // A null override hides an existing factory instead of meaning "no override". It also covers
      // the outer override of the same pair until this scope ends.
      ScopedFactoryOverride none(1, 101, nullptr);
      EXPECT_EQ(workload_factory(1, 101), nullptr);
      EXPECT_FALSE(section_has_workload(1, 101));
      // An override can also add a pair that the maps lack: 301 has no GPU factory before or after
      // this scope.
      ScopedFactoryOverride added(10, 301, &second_fake);
      EXPECT_TRUE(section_has_workload(10, 301));
    }
    // Leaving the inner scope uncovers the previous override, not the table's entry, so overrides
    // of one pair have to end in reverse order.
    EXPECT_EQ(workload_factory(1, 101), &first_fake);
    EXPECT_FALSE(section_has_workload(10, 301));
  }
  EXPECT_EQ(workload_factory(1, 101), table);
}

TEST(CatalogueTest, RayTracerSize) {
  struct Case {
    int section;
    int dataset;
    int width, height, samples;
  };
  // The dataset matters in section 2 alone, where it changes the samples: 1280 x 720 x 4 is
  // 3,686,400 against 14,745,600 with 16. Sections 1 and 3 get 854 x 480 x 2 = 819,840, even for
  // dataset 7.
  const Case cases[] = {
      {1, 1, 854, 480, 2},    {1, 2, 854, 480, 2},    {3, 7, 854, 480, 2},
      {2, 1, 1280, 720, 4},   {2, 2, 1280, 720, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "section " << c.section << ", dataset " << c.dataset);
    const RayTracerSize size = ray_tracer_size(c.section, c.dataset);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
    EXPECT_EQ(size.samples, c.samples);
  }
  // In section 2 an unknown dataset fails a check, whereas section 3 accepted 7 above.
  for (int dataset : {0, 3}) {
    try {
      ray_tracer_size(2, dataset);
      ADD_FAILURE() << dataset;
    } catch (const veltrix::CheckException& e) {
      EXPECT_STREQ(e.what(), "false check failed");
    }
  }
}

TEST(CatalogueTest, GpuInputLists) {
  const std::vector<std::string> blur = background_blur_images();
  ASSERT_EQ(blur.size(), 10u);
  EXPECT_EQ(blur.front(), "workload/gpu/background-blur/bb-001.jpeg");
  EXPECT_EQ(blur.back(), "workload/gpu/background-blur/bb-010.jpeg");

  const std::vector<std::string> faces = face_tracking_images();
  ASSERT_EQ(faces.size(), 10u);
  EXPECT_EQ(faces[4], "workload/gpu/face-tracking/ft-005.jpeg");
  EXPECT_EQ(face_tracking_overlays(),
            (std::vector<std::string>{"workload/gpu/face-tracking/eye.png",
                                      "workload/gpu/face-tracking/nose.png",
                                      "workload/gpu/face-tracking/mouth.png"}));

  const std::vector<std::string> frames = video_filter_frames();
  ASSERT_EQ(frames.size(), 40u);
  // The 40 frames are ten files gone through four times: index 9 is vf-010, index 10 is vf-001
  // again and index 39 is vf-010.
  for (size_t i = 0; i < frames.size(); ++i) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "workload/gpu/video-filter/vf-%03zu.jpeg", i % 10 + 1);
    EXPECT_EQ(frames[i], expected) << i;
  }
  EXPECT_EQ(kVideoFilterInterpolation, 1);

  // Dataset 1 selects the "-0.5x" pair. Any other value tried here, 0 and 7 included, falls
  // through to the plain names without an error.
  for (int dataset : {1, 2, 0, 7}) {
    SCOPED_TRACE(dataset);
    const FeatureMatchingInputs inputs = feature_matching_inputs(dataset);
    const std::string suffix = dataset == 1 ? "-0.5x.jpeg" : ".jpeg";
    EXPECT_EQ(inputs.first_image, "workload/gpu/feature-matching/orb-image0" + suffix);
    EXPECT_EQ(inputs.second_image, "workload/gpu/feature-matching/orb-image1" + suffix);
    EXPECT_EQ(inputs.features, 4000);
    EXPECT_EQ(inputs.levels, 8);
  }

  // Field of view and ratio are compared with float tolerance because neither decimal nor 16/9 is
  // exact in binary; 10 is exact, so plain equality does for it below.
  EXPECT_FLOAT_EQ(kPathTracerCamera.field_of_view, 1.3089583f);
  EXPECT_FLOAT_EQ(kPathTracerCamera.aspect_ratio, 16.0f / 9.0f);
  EXPECT_EQ(kPathTracerCamera.extra[1], 10.0f);
}

}  // namespace
}  // namespace veltrix
