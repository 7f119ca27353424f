// Workload 105 on the fixture set (the twelve names at about 640 x 480, the
// tiny detector of the object-detection generator), packed into an archive
// of its own; faulty models and scripts go into archives that shadow it.
#include "veltrix/workload/cpu/photo_library_workload.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../../../launcher/temp_directory.h"
#include "fixture_archives.h"
#include "ssd_test_model.h"
#include "base/asset_manager.h"
#include "base/json.h"
#include "base/path_service.h"
#include "tools/datagen/tflite/model_writer.h"
#include "veltrix/check_exception.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/tensor.h"
#include "veltrix/workload/workload_factories.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using launcher::testing_support::read_file;

// The tree below this path serves twice: it is packed into the archive the workload reads, and the
// tests open its files directly for the expected sizes, hashes and anchors.
const fs::path kTiny = VELTRIX_PHOTO_LIBRARY_TINY;
constexpr char kDir[] = "cpu/photo-library";
// Built at the first call and shared by the tests that follow. `use()` without an argument selects
// the plain set; with a callback, the callback writes replacement files into a directory that
// shadows it.
test::FixtureArchives& archives() {
  static test::FixtureArchives instance("photolib", kTiny / "tree", kDir);
  return instance;
}

// Rows of a query, every column as text ("NULL" for null).
std::vector<std::vector<std::string>> rows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  // The check does not end the function, because a value must be returned. On failure `stmt` stays
  // null, so the loop below is skipped and `sqlite3_finalize` does nothing.
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  std::vector<std::vector<std::string>> result;
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      // SQLite converts integers to decimal text here, which is why the tests compare columns with
      // `std::to_string`. The pointer lasts only until the next step or finalize, so the text is
      // copied into the row.
      const unsigned char* text = sqlite3_column_text(stmt, c);
      row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    result.push_back(row);
  }
  sqlite3_finalize(stmt);
  return result;
}

// One iteration as the harness runs it: reset, then the worker in an arena.
void iterate(PhotoLibraryWorkload& workload, int threads) {
  // The arena caps how many threads TBB work started inside it may use. Only `worker` runs in it;
  // `reset` stays on the calling thread outside.
  tbb::task_arena arena(threads);
  workload.reset();
  arena.execute([&] { workload.worker(); });
}

// Tags by entry name: uuids are new in every run.
std::vector<std::vector<std::string>> tags_by_name(sqlite3* db) {
  // The join leaves out photographs without tags, so an untagged entry simply does not appear. The
  // fixed order lets results of separate runs be compared directly.
  return rows(db,
              "SELECT file_name, tag, score FROM tags JOIN photos ON photo_uuid = uuid "
              "ORDER BY file_name, tag, score");
}

// The workload archive's own set: full-size photographs, the detector at
// its published size.
test::FixtureArchives& full_archives() {
  // A separate instance with its own name, so it can exist beside the tiny set. It is built only
  // when a test first asks for it.
  static test::FixtureArchives instance("photolib-full",
                                        fs::path(VELTRIX_PHOTO_LIBRARY_FULL) / "tree", kDir);
  return instance;
}

class PhotoLibraryWorkloadTest : public testing::Test {
 protected:
  // Selects the plain set before each test, so a test that shadowed files leaves nothing selected
  // for the next one.
  void SetUp() override { archives().use(); }
  // The workload takes a pointer to the options. As a member of the fixture they outlive the
  // workloads that the test bodies create.
  WorkloadOptions options_;
};

TEST_F(PhotoLibraryWorkloadTest, EntriesAndBatchFollowSectionAndDataset) {
  struct Case {
    int section;
    int dataset;
    size_t entries;
  };
  // Twelve photographs times a number of copies: one for the single-core section whatever the
  // dataset, two for multi-core with dataset 1, four with dataset 2. Section 3 gives the same
  // count as multi-core.
  const Case cases[] = {{kSectionSingleCore, 2, 12}, {kSectionSingleCore, 1, 12},
                        {kSectionMultiCore, 1, 24},  {kSectionMultiCore, 2, 48},
                        {3, 2, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.section << "/" << c.dataset);
    WorkloadOptions options;
    options.dataset = c.dataset;
    PhotoLibraryWorkload workload(c.section, &options);
    EXPECT_EQ(workload.id(), 105);
    EXPECT_EQ(workload.unit(), 20);
    EXPECT_EQ(workload.work(), c.entries);
    // The batch has two rows more than there are entries, for example 14 for 12 and 50 for 48. The
    // network's input must already have that leading dimension after construction, since
    // `initialize` is not called here.
    EXPECT_EQ(workload.batch_size(), static_cast<int>(c.entries) + 2);
    EXPECT_EQ(workload.network().input(0, 0)->shape()[0], static_cast<int64_t>(c.entries) + 2);
    ASSERT_EQ(workload.entry_names().size(), c.entries);
    const std::vector<std::string>& names = PhotoLibraryWorkload::photograph_names();
    // Entry i is copy i / 12 of photograph i % 12. Entry 25, for instance, is copy 2 of photograph
    // 1, "2-chairs-hdrplus.dng".
    for (size_t i = 0; i < c.entries; ++i)
      EXPECT_EQ(workload.entry_names()[i], std::to_string(i / 12) + "-" + names[i % 12]);
  }
  // The values on either side of the accepted datasets 1 and 2 must be refused by the constructor
  // itself.
  for (int dataset : {0, 3}) {
    WorkloadOptions options;
    options.dataset = dataset;
    try {
      PhotoLibraryWorkload workload(kSectionMultiCore, &options);
      ADD_FAILURE() << "dataset " << dataset << " accepted";
    } catch (const CheckException& e) {
      EXPECT_STREQ(e.what(), "false check failed");
    }
  }
}

TEST_F(PhotoLibraryWorkloadTest, PhotographNamesSortIntoTheirPositions) {
  const std::vector<std::string>& names = PhotoLibraryWorkload::photograph_names();
  ASSERT_EQ(names.size(), 12u);
  // Entry names and results are matched by position, so a new or renamed photograph moves the
  // indices checked below.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names[1], "chairs-hdrplus.dng");
  EXPECT_EQ(names[3], "giraffe-hdrplus.dng");
  for (int i : {5, 9}) EXPECT_EQ(fs::path(names[i]).extension(), ".jxl") << i;
  for (int i : {0, 2, 4, 6, 7, 8, 10, 11}) EXPECT_EQ(fs::path(names[i]).extension(), ".jpg") << i;
  // Positions 8 and 9 are one picture in two formats; with equal stems, ".jpg" sorts directly
  // before ".jxl".
  EXPECT_EQ(fs::path(names[8]).stem(), fs::path(names[9]).stem());
}

TEST_F(PhotoLibraryWorkloadTest, ThumbnailSizes) {
  struct Case {
    int width, height, thumbnail_width, thumbnail_height;
  };
  // The shorter side becomes 300 and the other follows the aspect ratio: 640 x 480 is scaled by
  // 300 / 480 = 0.625 to 400 x 300. Small pictures are enlarged, so 1000 x 3 grows a hundredfold
  // to 100000 x 300. A zero on either side gives 0 x 0.
  const Case cases[] = {{4000, 3000, 400, 300}, {3000, 4000, 300, 400}, {640, 480, 400, 300},
                        {300, 300, 300, 300},   {1000, 3, 100000, 300}, {0, 480, 0, 0},
                        {640, 0, 0, 0},         {2400, 1600, 450, 300}};
  for (const Case& c : cases) {
    // Starting at -1 makes the zero cases meaningful: the function has to write both results even
    // when there is nothing to scale.
    int w = -1, h = -1;
    PhotoLibraryWorkload::thumbnail_size(c.width, c.height, &w, &h);
    EXPECT_EQ(w, c.thumbnail_width) << c.width << "x" << c.height;
    EXPECT_EQ(h, c.thumbnail_height) << c.width << "x" << c.height;
  }
}

// The rows against the generator's record (sizes, and SHA-256 by Python's
// hashlib), over two iterations: the reset empties the tables.
TEST_F(PhotoLibraryWorkloadTest, ImportsEveryPhotographOnce) {
  const json::Value record = json::parse(read_file(kTiny / "tree" / kDir / "photos.json"));
  PhotoLibraryWorkload workload(kSectionSingleCore, &options_);
  workload.initialize();
  for (int iteration = 0; iteration < 2; ++iteration) {
    SCOPED_TRACE(iteration);
    iterate(workload, 4);
    const auto photos = rows(workload.database(),
                             "SELECT id, uuid, group_uuid, file_name, file_path, file_size, "
                             "file_hash, width, height, uti, is_deleted, deleted_at, created_at, "
                             "updated_at FROM photos ORDER BY file_name");
    ASSERT_EQ(photos.size(), 12u);
    std::set<std::string> uuids;
    for (const auto& row : photos) {
      const std::string& name = row[3];
      SCOPED_TRACE(name);
      // The query sorts by name, so the position in the workload's own arrays is looked up. A name
      // that is not found gives 12, which the assertion below stops before it is used as an index.
      const size_t index = std::find(workload.entry_names().begin(), workload.entry_names().end(),
                                     name) - workload.entry_names().begin();
      ASSERT_LT(index, 12u);
      // Drops the copy prefix: "0-dune.jpg" becomes "dune.jpg", the key in the record and the name
      // on disk. Two characters are enough because the single-core section has copy 0 only.
      const std::string file = name.substr(2);
      const json::Value expected = record[file];
      EXPECT_EQ(row[0], std::to_string(workload.photo_ids()[index]));
      EXPECT_EQ(row[1], workload.photo_uuids()[index]);
      EXPECT_EQ(row[1].size(), 32u);
      EXPECT_EQ(row[2].size(), 32u);
      uuids.insert(row[1]);
      uuids.insert(row[2]);
      EXPECT_EQ(row[4], name);
      EXPECT_EQ(row[5], std::to_string(fs::file_size(kTiny / "tree" / kDir / file)));
      EXPECT_EQ(row[6], expected["sha256"].get<std::string>());
      EXPECT_EQ(row[7], std::to_string(expected["width"].get<int>()));
      EXPECT_EQ(row[8], std::to_string(expected["height"].get<int>()));
      // The same type is expected for every row, the DNG and JPEG XL entries included.
      EXPECT_EQ(row[9], "public.jpeg");
      EXPECT_EQ(row[10], "0");
      // A photograph that is not deleted still has a `deleted_at` value instead of NULL: the Unix
      // epoch as a clock five hours behind UTC shows it.
      EXPECT_EQ(row[11], "1969-12-31 19:00:00");
      EXPECT_EQ(row[12], "2022-07-15 19:00:00");
      EXPECT_EQ(row[13], "2022-07-15 19:00:00");
      const base::Image<unsigned char>& thumbnail = workload.thumbnails()[index];
      int w, h;
      PhotoLibraryWorkload::thumbnail_size(expected["width"].get<int>(),
                                           expected["height"].get<int>(), &w, &h);
      EXPECT_EQ(thumbnail.width(), w);
      EXPECT_EQ(thumbnail.height(), h);
      EXPECT_EQ(workload.network_inputs()[index].width(), 300);
      EXPECT_EQ(workload.network_inputs()[index].height(), 300);
      EXPECT_EQ(workload.network_inputs()[index].channels(), 3);
    }
    // Twelve rows with two identifiers each: 24 distinct values mean that no `uuid` or
    // `group_uuid` repeats within the iteration, nor does one equal the other.
    EXPECT_EQ(uuids.size(), 24u);
    // Every tag belongs to a photograph of this iteration.
    EXPECT_EQ(rows(workload.database(),
                   "SELECT COUNT(*) FROM tags "
                   "WHERE photo_uuid NOT IN (SELECT uuid FROM photos)")[0][0],
              "0");
  }
}

TEST_F(PhotoLibraryWorkloadTest, TagsDoNotDependOnTheThreadCount) {
  WorkloadOptions options;
  options.dataset = kDatasetMobile;
  std::vector<std::vector<std::string>> first;
  // The single-threaded run must come first, as it fills `first`, which the run with 16 threads is
  // compared against.
  for (int threads : {1, 16}) {
    SCOPED_TRACE(threads);
    PhotoLibraryWorkload workload(kSectionMultiCore, &options);
    workload.initialize();
    iterate(workload, threads);
    auto tags = tags_by_name(workload.database());
    // Class 0 is never stored, which leaves 1 to 80 of the 81 class values. Scores are
    // percentages, and the 0.96 confidence threshold makes 96 the lowest.
    for (const auto& row : tags) {
      EXPECT_GE(std::stoi(row[1]), 1);
      EXPECT_LE(std::stoi(row[1]), 80);
      EXPECT_GE(std::stoi(row[2]), 96);
      EXPECT_LE(std::stoi(row[2]), 100);
    }
    if (threads == 1) {
      // The photographs with colour cards are tagged.
      EXPECT_FALSE(tags.empty());
      first = tags;
    } else {
      EXPECT_EQ(tags, first);
    }
  }
}

// The raw outputs against a numpy int8 forward pass of the same model over
// the same inputs, and the stored tags against a Python decoding of the raw
// outputs (photo_library_reference.py).
TEST_F(PhotoLibraryWorkloadTest, MatchesTheIndependentReference) {
  PhotoLibraryWorkload workload(kSectionSingleCore, &options_);
  workload.initialize();
  iterate(workload, 4);
  launcher::testing_support::TempDirectory dir;
  // Counts the entries, not the batch: the two extra rows of the batch are left out of every file
  // written for the reference.
  const size_t n = workload.entry_names().size();
  std::ofstream names(dir.path() / "names.txt");
  std::ofstream inputs(dir.path() / "inputs.bin", std::ios::binary);
  for (size_t i = 0; i < n; ++i) {
    names << workload.entry_names()[i] << "\n";
    const base::Image<unsigned char>& input = workload.network_inputs()[i];
    ASSERT_EQ(input.width(), 300);
    // Written row by row because the stride may be larger than the 300 * 3 = 900 bytes of pixels;
    // the script gets tightly packed rows.
    for (int y = 0; y < 300; ++y)
      inputs.write(reinterpret_cast<const char*>(input.data() + y * input.stride()), 900);
  }
  // Closing flushes the buffers. The script runs while these stream objects still exist, so
  // without this it could read incomplete files.
  names.close();
  inputs.close();
  const std::vector<ml::Tensor*> outputs = workload.network().outputs(0);
  const char* files[] = {"boxes.bin", "classes.bin"};
  for (int k = 0; k < 2; ++k) {
    const ml::Tensor* tensor = outputs[k];
    std::ofstream out(dir.path() / files[k], std::ios::binary);
    // The outputs are int8, so the element offset of row n is also the byte count of the first n
    // rows.
    out.write(reinterpret_cast<const char*>(tensor->data<int8_t>()),
              static_cast<std::streamsize>(tensor->batch_offset(static_cast<int64_t>(n))));
  }
  // The stored tags are the workload's decoding of its raw outputs; the
  // reference checks that decoding, boxes included.
  const auto stored = tags_by_name(workload.database());
  std::ofstream kept(dir.path() / "kept.txt");
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::string& name = workload.entry_names()[i];
    const auto tags = PhotoLibraryWorkload::detect_tags(
        workload.anchors(), outputs[0]->data<int8_t>() + outputs[0]->batch_offset(i),
        outputs[1]->data<int8_t>() + outputs[1]->batch_offset(i));
    std::vector<std::vector<std::string>> expected;
    for (const auto& tag : tags) {
      expected.push_back({name, std::to_string(tag.tag), std::to_string(tag.score)});
      // Nine significant digits are enough to recover a 32-bit float exactly, so the script sees
      // the same box values as the workload.
      kept << name << " " << tag.tag << " " << tag.score << " "
           << fmt::format("{:.9g} {:.9g} {:.9g} {:.9g}", tag.box[0], tag.box[1], tag.box[2],
                          tag.box[3])
           << "\n";
    }
    // Comparing the length before the text puts the tags in numeric order, 7 before 17 before 57;
    // plain text order would put 17 first.
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
      return std::make_tuple(a[1].size(), a[1], a[2]) < std::make_tuple(b[1].size(), b[1], b[2]);
    });
    std::vector<std::vector<std::string>> found;
    for (const auto& row : stored)
      if (row[0] == name) found.push_back(row);
    EXPECT_EQ(found, expected) << name;
    total += tags.size();
  }
  kept.close();
  // The cards of four photographs give tags.
  EXPECT_GT(total, 0u);
  const fs::path report = dir.path() / "reference.txt";
  const std::string anchors = (kTiny / "tree" / kDir / "anchors.json").string();
  // Standard output and standard error both go to the report, and the report must be exactly "ok".
  // A stray warning therefore fails the test even when the exit status is 0, and the report's text
  // is shown when the status is not.
  const std::string command = fmt::format(
      "/usr/bin/python3 '{}' '{}' '{}/model' '{}' '{}' > '{}' 2>&1",
      VELTRIX_PHOTO_LIBRARY_REFERENCE, dir.path().string(), VELTRIX_OBJECT_DETECTION_TINY,
      anchors, VELTRIX_OBJECT_DETECTION_GENERATOR, report.string());
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << read_file(report);
  EXPECT_EQ(read_file(report), "ok\n");
}

// On the full-size set the photographs holding colour cards are tagged with
// the cards' classes (red person, green dog, blue chair), "two-wings.jxl"
// like the JPEG it was transcoded from, and no other photograph is.
TEST(PhotoLibraryFullSizeTest, TheCardPhotographsAreTaggedWithTheirClasses) {
  // This test does not use the fixture class, so it has to select its archive itself before the
  // workload is made.
  full_archives().use();
  WorkloadOptions options;
  PhotoLibraryWorkload workload(kSectionSingleCore, &options);
  workload.initialize();
  iterate(workload, 8);
  // Several detections of one class collapse into one set element. Untagged photographs get no
  // key, so comparing whole maps also proves that nothing else was tagged.
  std::map<std::string, std::set<int>> classes;
  for (const auto& row : tags_by_name(workload.database()))
    classes[row[0]].insert(std::stoi(row[1]));
  const std::map<std::string, std::set<int>> expected = {
      {"0-dune.jpg", {1, 57}},   {"0-storm.jpg", {1}},          {"0-two-wings.jpg", {17}},
      {"0-two-wings.jxl", {17}}, {"0-yellow-flower.jpg", {57}}};
  EXPECT_EQ(classes, expected);
}

// Raw outputs with one class value on one anchor: the confidence
// (v + 128) / 255 reaches 0.96 from 117 on.
TEST(PhotoLibraryTagsTest, ScoresFollowTheClassValue) {
  std::vector<std::vector<float>> anchors(1917, std::vector<float>{0.4f, 0.4f, 0.6f, 0.6f});
  // v = -15 decodes to about 0: the anchor box itself.
  std::vector<int8_t> boxes(1917 * 4, -15);
  struct Case {
    int value;
    std::vector<std::pair<int, int>> tags;
  };
  // 116 gives 244 / 255 = 0.957 and falls below the threshold. 117 gives 245 / 255 = 0.961, stored
  // as 96; 120 gives 0.973, stored as 97; 127 gives exactly 1, stored as 100.
  const Case cases[] = {{116, {}}, {117, {{7, 96}}}, {120, {{7, 97}}}, {127, {{7, 100}}}};
  for (const Case& c : cases) {
    // -128 decodes to a confidence of 0, so only the value set next, class 7 of anchor 5 in rows
    // of 81, can give a tag.
    std::vector<int8_t> classes(1917 * 81, -128);
    classes[5 * 81 + 7] = static_cast<int8_t>(c.value);
    std::vector<std::pair<int, int>> tags;
    for (const auto& tag : PhotoLibraryWorkload::detect_tags(anchors, boxes.data(), classes.data()))
      tags.emplace_back(tag.tag, tag.score);
    EXPECT_EQ(tags, c.tags) << c.value;
  }
}

// Every anchor of a grid of disjoint boxes with class 1 at full score: far
// more than kMaxTagsPerPhoto survive the suppression, and only that many
// are stored.
TEST(PhotoLibraryTagsTest, AtMostOneHundredTagsPerPhotograph) {
  std::vector<std::vector<float>> anchors;
  for (int i = 0; i < 1917; ++i) {
    // The grid has 44 columns with a pitch of 1 / 44, about 0.0227. The boxes are 0.02 wide and
    // high, so neighbours never touch and suppression has no overlap to act on.
    const float x = static_cast<float>(i % 44) / 44, y = static_cast<float>(i / 44) / 44;
    anchors.push_back({y, x, y + 0.02f, x + 0.02f});
  }
  std::vector<int8_t> boxes(1917 * 4, -15);
  std::vector<int8_t> classes(1917 * 81, -128);
  for (int i = 0; i < 1917; ++i) classes[i * 81 + 1] = 127;
  const auto tags = PhotoLibraryWorkload::detect_tags(anchors, boxes.data(), classes.data());
  ASSERT_EQ(tags.size(), PhotoLibraryWorkload::kMaxTagsPerPhoto);
  for (const auto& tag : tags) {
    EXPECT_EQ(tag.tag, 1);
    EXPECT_EQ(tag.score, 100);
  }
}

TEST(PhotoLibraryScriptTest, RunsStatementsAndRefusesRowsAndAttach) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(":memory:", &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY |
                                SQLITE_OPEN_FULLMUTEX,
                            nullptr),
            SQLITE_OK);
  // The uneven blanks, the trailing comment and the final spaces check that the rest of a script
  // may hold no statement at all.
  const std::string script =
      "CREATE TABLE a (x);\n INSERT INTO a VALUES (1);  INSERT INTO a VALUES (2);\n-- done\n  ";
  PhotoLibraryWorkload::execute_sql(db, script.data(), static_cast<int>(script.size()));
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM a")[0][0], "2");

  // The INSERT comes first to show that statements run one at a time: its row stays although the
  // SELECT after it is refused.
  const std::string select = "INSERT INTO a VALUES (3); SELECT x FROM a;";
  testing::internal::CaptureStderr();
  try {
    PhotoLibraryWorkload::execute_sql(db, select.data(), static_cast<int>(select.size()));
    ADD_FAILURE() << "SELECT accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "another row available");
  }
  const std::string log = testing::internal::GetCapturedStderr();
  // 100 is `SQLITE_ROW`. The text includes the source line of the check, so moving that check
  // within photo_library_workload.cc means updating both expectations here.
  EXPECT_NE(log.find("ERROR:photo_library_workload.cc(69)] sqlite3_step(stmt) failed 100\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("ERROR:photo_library_workload.cc(69)] another row available\n"),
            std::string::npos)
      << log;
  // The statement before the SELECT ran.
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM a")[0][0], "3");

  sqlite3_close(db);
}

// The workload's own connection: scripts cannot attach files.
TEST_F(PhotoLibraryWorkloadTest, ScriptsCannotAttachFiles) {
  // SQLite would create this file if the ATTACH went through, so its absence at the end shows that
  // the statement had no effect.
  const fs::path target = archives().dir() / "attached.db";
  archives().use([&](const fs::path& dir) {
    std::ofstream(dir / "tags.sql") << "ATTACH DATABASE '" << target.string() << "' AS other;\n";
  });
  PhotoLibraryWorkload workload(kSectionSingleCore, &options_);
  workload.initialize();
  testing::internal::CaptureStderr();
  // `initialize` succeeds with the altered script; the failure comes in `reset`, and the log shows
  // that the statement is refused when it is prepared, before any step.
  EXPECT_THROW(workload.reset(), std::runtime_error);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("sqlite3_prepare_v2(db, sql, length, &stmt, &leftover) failed"),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(target));
}

// A detector whose outputs hold `box_values` and `class_values` per row.
std::function<void(const fs::path&)> detector(int box_values, int class_values) {
  // Captures by value, because the returned function is called after this one has returned.
  return [=](const fs::path& dir) { test::write_ssd_test_model(dir, box_values, class_values); };
}

TEST_F(PhotoLibraryWorkloadTest, RefusesDetectorsWithOtherOutputs) {
  // Each case changes one output only, 3 box values instead of 4 or 80 classes instead of 81, so
  // the message shows which check stopped it.
  const std::tuple<int, int, const char*> cases[] = {
      {3, 81, "boxes_outputs->shape()[2] == 4"},
      {4, 80, "classes_outputs->shape()[2] == 81"},
  };
  for (const auto& [boxes, classes, message] : cases) {
    SCOPED_TRACE(message);
    archives().use(detector(boxes, classes));
    PhotoLibraryWorkload workload(kSectionSingleCore, &options_);
    // Loading such a model is accepted; the shapes are checked only once an iteration runs, so the
    // exception is expected from `iterate`.
    workload.initialize();
    try {
      iterate(workload, 2);
      ADD_FAILURE() << "no exception";
    } catch (const ml::CheckException& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

TEST_F(PhotoLibraryWorkloadTest, TheFactoryMakesIt) {
  for (int section : {kSectionSingleCore, kSectionMultiCore}) {
    // The factory is looked up by the workload's id, and the test takes ownership of what it
    // returns.
    std::unique_ptr<Workload> workload(cpu_workload_factories().at(105)(section, &options_));
    ASSERT_NE(workload, nullptr);
    EXPECT_EQ(workload->id(), 105);
  }
}

}  // namespace
}  // namespace veltrix
