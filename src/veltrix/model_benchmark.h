// Reference scores of known devices, from the database "benchmark.db" in
// the resource archive: for each device of the device-model catalogue a
// typical score of each kind and the number of results behind it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/gadget/device_model.h"

namespace veltrix {

// Score kinds and their columns: 1 "score" (single core), 2
// "multicore_score", 3 "cuda", 4 "metal", 5 "opencl", 6 "vulkan".
//
// A statement that cannot be prepared or bound (a missing database, or a
// score kind without a column) logs two ERROR lines and throws
// std::runtime_error with the database's message.
class ModelBenchmark {
 public:
  // Keeps `model` (the same shared object); no scores yet.
  explicit ModelBenchmark(std::shared_ptr<gadget::Model> model);

  // The scores of `model` (not null): the row whose device is the model's id
  // and whose platform is the model's kind, with all six kinds, zeros
  // included. Null when there is no such row.
  static std::shared_ptr<ModelBenchmark> find(const std::shared_ptr<gadget::Model>& model);

  // At most 15 devices of `platform` whose score of `kind` is above 0, the
  // most sampled first (ties in database order). Rows whose device the
  // catalogue cannot make (an unknown id, or a platform that is no kind) are
  // left out, so fewer than 15 may come back. A kind outside 1-6 fails as a
  // statement that cannot be prepared.
  static std::vector<std::shared_ptr<ModelBenchmark>> top(const std::string& platform,
                                                          int32_t kind);

  // Score kind -> column, the six rows above.
  static const std::map<int32_t, std::string>& score_columns();

  std::shared_ptr<gadget::Model> model;
  std::map<int32_t, int32_t> scores;  // score kind -> score
};

// The database's handle, opened read-only through the "archive" layer on
// the first call; null when that open failed (logged once at ERROR). Later
// calls answer the same handle and never retry. Never closed. The first
// call must not race another.
sqlite3* benchmark_database();

namespace detail {

// Closes the handle and forgets the attempt, so the next
// benchmark_database() opens afresh. For tests; no lookup may be running.
void reset_benchmark_database();

}  // namespace detail

}  // namespace veltrix
