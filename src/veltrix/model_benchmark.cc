#include "veltrix/model_benchmark.h"

#include <fmt/format.h>

#include "base/gadget/archive_database.h"

namespace veltrix {
namespace {

// The statements are the interface with the database asset: keep them byte
// for byte, blanks included.
constexpr char kFindQuery[] =
    "SELECT  device_id  , platform  , score  , multicore_score  , metal  , opencl  , vulkan  , "
    "cuda   FROM benchmarks   WHERE device_id = ?     AND platform = ?;";

constexpr char kTopQuery[] =
    "SELECT  device_id  , platform  , score  , multicore_score  , metal  , opencl  , vulkan  , "
    "cuda   FROM benchmarks   WHERE platform = ?     AND {} > 0   ORDER BY samples DESC   "
    "LIMIT 15";

// The calls named in the first ERROR line of a failure.
constexpr char kPrepareFindCall[] = "sqlite3_prepare_v2(db, sql, -1, &stmt, NULL)";
constexpr char kBindIdCall[] = "sqlite3_bind_int(stmt, 1, id)";
constexpr char kBindFindPlatformCall[] =
    "sqlite3_bind_text(stmt, 2, platform.data(), platform.length(), SQLITE_STATIC)";
constexpr char kPrepareTopCall[] =
    "sqlite3_prepare_v2(db, query.data(), query.length(), &stmt, NULL)";
constexpr char kBindTopPlatformCall[] =
    "sqlite3_bind_text(stmt, 1, platform.data(), platform.length(), SQLITE_STATIC)";

sqlite3* g_database = nullptr;
bool g_open_attempted = false;

// Columns 2-7 of either statement under their score kinds.
void read_scores(const gadget::Statement& row, ModelBenchmark& benchmark) {
  benchmark.scores[1] = row.column_int(2);  // score
  benchmark.scores[2] = row.column_int(3);  // multicore_score
  benchmark.scores[4] = row.column_int(4);  // metal
  benchmark.scores[5] = row.column_int(5);  // opencl
  benchmark.scores[6] = row.column_int(6);  // vulkan
  benchmark.scores[3] = row.column_int(7);  // cuda
}

}  // namespace

ModelBenchmark::ModelBenchmark(std::shared_ptr<gadget::Model> model) : model(std::move(model)) {}

const std::map<int32_t, std::string>& ModelBenchmark::score_columns() {
  static const std::map<int32_t, std::string> columns = {
      {1, "score"}, {2, "multicore_score"}, {3, "cuda"},
      {4, "metal"}, {5, "opencl"},          {6, "vulkan"},
  };
  return columns;
}

std::shared_ptr<ModelBenchmark> ModelBenchmark::find(const std::shared_ptr<gadget::Model>& model) {
  const int32_t id = model->id;
  const std::string platform = model->kind();
  gadget::Statement statement(benchmark_database(), kFindQuery, -1, kPrepareFindCall);
  statement.bind_int(1, id, kBindIdCall);
  statement.bind_text(2, platform, kBindFindPlatformCall);
  if (!statement.step()) return nullptr;
  auto benchmark = std::make_shared<ModelBenchmark>(model);
  read_scores(statement, *benchmark);
  return benchmark;
}

std::vector<std::shared_ptr<ModelBenchmark>> ModelBenchmark::top(const std::string& platform,
                                                                 int32_t kind) {
  // A kind without a column leaves the condition without its left side, so
  // the prepare fails and reports it. Looking it up must not add a row to
  // the shared table.
  const std::map<int32_t, std::string>& columns = score_columns();
  const auto column = columns.find(kind);
  const std::string query =
      fmt::format(kTopQuery, column == columns.end() ? std::string() : column->second);
  gadget::Statement statement(benchmark_database(), query.data(),
                              static_cast<int>(query.length()), kPrepareTopCall);
  statement.bind_text(1, platform, kBindTopPlatformCall);
  std::vector<std::shared_ptr<ModelBenchmark>> benchmarks;
  while (statement.step()) {
    std::shared_ptr<gadget::Model> model = gadget::make_model(platform, statement.column_int(0));
    if (!model) continue;
    auto benchmark = std::make_shared<ModelBenchmark>(std::move(model));
    read_scores(statement, *benchmark);
    benchmarks.push_back(std::move(benchmark));
  }
  return benchmarks;
}

sqlite3* benchmark_database() {
  if (!g_open_attempted) {
    g_open_attempted = true;
    g_database = gadget::open_archive_database("benchmark.db");
  }
  return g_database;
}

namespace detail {

void reset_benchmark_database() {
  sqlite3_close(g_database);
  g_database = nullptr;
  g_open_attempted = false;
}

}  // namespace detail

}  // namespace veltrix
