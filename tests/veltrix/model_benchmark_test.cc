/*
 * Checks how benchmark scores are looked up for catalogue models. One lookup fetches a single
 * record by device id and kind, the other ranks the devices of a kind by sample count for one
 * score. Both run SQL on the handle from benchmark_database(), so the expected ids and scores
 * depend on the rows of the database asset. The last fixture takes that asset away and has to
 * restore it, because the tests share the handle. Captured log text shows how failures are
 * reported.
 */
#include "veltrix/model_benchmark.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/asset_manager.h"
#include "support/captured_log.h"
#include "support/statement_recorder.h"

namespace veltrix {
namespace {

using gadget::AndroidModel;
using gadget::CPUModel;

using test_support::CapturedLog;

// The search resumes one character after each hit, so overlapping hits count as well.
int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Keeps the order of the list, so comparing the ids checks the ranking as well as the membership.
std::vector<int32_t> device_ids(const std::vector<std::shared_ptr<ModelBenchmark>>& list) {
  std::vector<int32_t> ids;
  for (const auto& entry : list) ids.push_back(entry->model->id);
  return ids;
}

TEST(ModelBenchmarkTest, FindHoldsAllSixKindsZerosIncluded) {
  const std::shared_ptr<gadget::Model> phone = AndroidModel::find_by_id(1);
  ASSERT_NE(phone, nullptr);
  const std::shared_ptr<ModelBenchmark> found = ModelBenchmark::find(phone);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->model, phone) << "the same model object, not a copy";
  const std::map<int32_t, int32_t> expected = {{1, 837}, {2, 2513}, {3, 0},
                                               {4, 0},   {5, 3071}, {6, 3359}};
  // The whole map is compared: a score of 0 must be stored as an entry, not left out.
  EXPECT_EQ(found->scores, expected);
}

TEST(ModelBenchmarkTest, FindLooksUnderTheModelsKind) {
  const std::shared_ptr<gadget::Model> k7 = CPUModel::find_by_id(2);
  ASSERT_NE(k7, nullptr);
  const std::shared_ptr<ModelBenchmark> found = ModelBenchmark::find(k7);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->scores.at(2), 4620);
  EXPECT_EQ(found->scores.at(3), 1870);  // cuda
  EXPECT_EQ(found->scores.at(4), 0);     // metal

  // Processor 6 has no "processor" row; device 6 of "android" has one.
  const std::shared_ptr<gadget::Model> q3 = CPUModel::find_by_id(6);
  ASSERT_NE(q3, nullptr);
  // A missing row gives a null result, while a database failure throws.
  EXPECT_EQ(ModelBenchmark::find(q3), nullptr);
  // The same number finds a row under another kind, so the id alone does not identify a record.
  ASSERT_NE(ModelBenchmark::find(AndroidModel::find_by_id(6)), nullptr);
}

TEST(ModelBenchmarkTest, ConstructedRecordHasNoScores) {
  const std::shared_ptr<gadget::Model> k7 = CPUModel::find_by_id(2);
  // Constructing a record reads no scores; the lookups fill them in.
  const ModelBenchmark record(k7);
  EXPECT_EQ(record.model, k7);
  EXPECT_TRUE(record.scores.empty());
}

TEST(ModelBenchmarkTest, TopListsTheFifteenMostSampled) {
  const auto top = ModelBenchmark::top("android", 1);
  EXPECT_EQ(device_ids(top),
            (std::vector<int32_t>{1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  for (const auto& entry : top) {
    // Only the requested score has to be positive; the other five may be 0 but still have entries.
    EXPECT_GT(entry->scores.at(1), 0);
    EXPECT_EQ(entry->scores.size(), 6u);
    EXPECT_EQ(entry->model->kind(), "android");
  }
  EXPECT_EQ(top.front()->model->name, "Pelago One");
}

TEST(ModelBenchmarkTest, TopExcludesZeroScoresAndDropsUnknownDevices) {
  // The two most sampled rows (devices 99 and 4) have no catalogue model,
  // and device 3 has no multicore score: 13 of the 15 rows remain.
  EXPECT_EQ(device_ids(ModelBenchmark::top("android", 2)),
            (std::vector<int32_t>{1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  // The limit is an upper bound, so a kind with few scored devices gives a short list.
  EXPECT_EQ(device_ids(ModelBenchmark::top("mac", 4)), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(device_ids(ModelBenchmark::top("processor", 3)), (std::vector<int32_t>{2, 3}));
  EXPECT_TRUE(ModelBenchmark::top("ios", 6).empty());
  EXPECT_TRUE(ModelBenchmark::top("windows", 1).empty()) << "not a kind of the catalogue";
  // Kind names are compared with case.
  EXPECT_TRUE(ModelBenchmark::top("Android", 1).empty());
}

TEST(ModelBenchmarkTest, TopWithAKindWithoutColumnFailsAndAddsNoColumn) {
  // Score kinds run from 1 to 6. Any other leaves the column name empty, so the query reads "AND
  // > 0" and SQLite rejects it.
  for (const int32_t kind : {0, 7, -1}) {
    SCOPED_TRACE(kind);
    CapturedLog log;
    std::string message;
    // The exception is caught by hand because its text is compared with the log below. If nothing
    // is thrown, message stays empty and the first expectation fails.
    try {
      ModelBenchmark::top("android", kind);
    } catch (const std::runtime_error& error) {
      message = error.what();
    }
    const std::string err = log.take();
    EXPECT_NE(message.find("syntax error"), std::string::npos) << message;
    EXPECT_EQ(count_of(err, "ERROR"), 2) << err;
    EXPECT_NE(
        err.find("sqlite3_prepare_v2(db, query.data(), query.length(), &stmt, NULL) failed 1\n"),
        std::string::npos)
        << err;
    EXPECT_NE(err.find(message), std::string::npos) << err;
    // A lookup that inserted the missing key would make the column table grow, and later calls
    // would see the extra entry.
    EXPECT_EQ(ModelBenchmark::score_columns().size(), 6u);
  }
}

using test_support::StatementRecorder;

TEST(ModelBenchmarkTest, StatementsAreRunExactlyAsTheDatabaseExpects) {
  const std::shared_ptr<gadget::Model> k7 = CPUModel::find_by_id(2);
  // The recorder watches the handle passed to it, so it must exist before the lookups run.
  StatementRecorder recorder(benchmark_database());
  ModelBenchmark::find(k7);
  for (int32_t kind = 1; kind <= 6; ++kind) ModelBenchmark::top("ios", kind);
  const std::string top_head =
      "SELECT  device_id  , platform  , score  , multicore_score  , metal  , opencl  , vulkan  , "
      "cuda   FROM benchmarks   WHERE platform = ?     AND ";
  const std::string top_tail = " > 0   ORDER BY samples DESC   LIMIT 15";
  // Statements are compared character by character, spaces included. The order follows the score
  // kinds, so cuda (3) comes before metal (4) although the column list has them the other way
  // round.
  const std::vector<std::string> expected = {
      "SELECT  device_id  , platform  , score  , multicore_score  , metal  , opencl  , vulkan  , "
      "cuda   FROM benchmarks   WHERE device_id = ?     AND platform = ?;",
      top_head + "score" + top_tail,  top_head + "multicore_score" + top_tail,
      top_head + "cuda" + top_tail,   top_head + "metal" + top_tail,
      top_head + "opencl" + top_tail, top_head + "vulkan" + top_tail,
  };
  EXPECT_EQ(recorder.statements, expected);
}

// The database asset is gone and the handle is opened afresh by the first
// lookup.
class MissingBenchmarkDatabaseTest : public testing::Test {
 protected:
  // The model is fetched while the assets are still loaded. Dropping the handle matters as much as
  // clearing the assets, since an open handle would go on serving lookups.
  void SetUp() override {
    k7_ = CPUModel::find_by_id(2);
    ASSERT_NE(k7_, nullptr);
    detail::reset_benchmark_database();
    base::AssetManager::instance()->clear();
  }
  // The archive is loaded before the reset, so the next lookup opens the restored database and not
  // the failed handle.
  void TearDown() override {
    base::AssetManager::instance()->load_archive("veltrix.kvrx");
    detail::reset_benchmark_database();
  }

  std::shared_ptr<gadget::Model> k7_;
};

TEST_F(MissingBenchmarkDatabaseTest, LogsTheOpenOnceAndThrowsFromEveryLookup) {
  CapturedLog log;
  EXPECT_THROW(ModelBenchmark::find(k7_), std::runtime_error);
  EXPECT_THROW(ModelBenchmark::top("android", 1), std::runtime_error);
  EXPECT_THROW(ModelBenchmark::find(k7_), std::runtime_error);
  // The failed open leaves a null handle, which later lookups use without trying to open again.
  EXPECT_EQ(benchmark_database(), nullptr);
  const std::string err = log.take();
  EXPECT_EQ(count_of(err, "sqlite3_open() failed with error code "), 1) << err;
  // The two find calls account for these two lines and the single top call for the one below,
  // because each lookup logs its own prepare expression.
  EXPECT_EQ(count_of(err, "sqlite3_prepare_v2(db, sql, -1, &stmt, NULL) failed 21"), 2) << err;
  EXPECT_EQ(count_of(err,
                     "sqlite3_prepare_v2(db, query.data(), query.length(), &stmt, NULL) failed 21"),
            1)
      << err;
}

}  // namespace
}  // namespace veltrix
