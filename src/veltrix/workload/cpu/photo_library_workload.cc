/*
 * Imports photographs into an in-memory SQLite database and tags them with an object detection
 * network. The constructor fixes the entry list and prepares the network; the database must then
 * be opened and the SQL scripts run before the worker. The worker has three phases: a parallel
 * import that fills per-entry slots, a serial copy of the network inputs followed by one batched
 * inference, and a parallel pass that turns the outputs into tag rows. One entry index ties
 * together the name, the slots and the batch item. Threads write only to the slots of their own
 * indices but share one database connection.
 */
#include "veltrix/workload/cpu/photo_library_workload.h"

#include <sqlite3.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <stdexcept>

#include "base/asset.h"
#include "base/asset_path.h"
#include "base/file_path.h"
#include "base/image/box_resize.h"
#include "base/image/crop.h"
#include "base/image/dng_codec.h"
#include "base/image/image_format.h"
#include "base/image/jpeg_codec.h"
#include "base/image/jpegxl_codec.h"
#include "base/image/raw.h"
#include "base/logging.h"
#include "base/scoped_fpcr.h"
#include "base/sha.h"
#include "base/string_util.h"
#include "base/uuid.h"
#include "veltrix/check_exception.h"
#include "veltrix/ml/backend/cpu/cpu_backend.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/import.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/parser/tflite_parser.h"
#include "veltrix/workload/object_detection_prediction.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

// Must equal the length of photograph_names(); the constructor checks this, so adding or removing
// a name means changing both.
constexpr size_t singlecore_filecount = 12;
constexpr int kAlignment = 256;
constexpr int kThumbnailSide = 300;
constexpr int kJpegQuality = 70;
// The lowest int8 class output that reaches this confidence is 117, since (117 + 128) / 255 is
// about 0.961 while 116 gives about 0.957.
constexpr float kScoreThreshold = 0.96f;
constexpr float kIoUThreshold = 0.2f;
// The loops in detect_tags run to this count without looking at the real sizes. The constructor
// checks the anchors against it and the worker checks both network outputs.
constexpr int kAnchorCount = 1917;
constexpr int kBoxValues = 4;
constexpr int kClassCount = 81;
constexpr char kDirectory[] = "/workload/cpu/photo-library/";

// Line numbers of the workload's log records and checks, as its logs have
// always shown them.
enum Line : int {
  kExecutePrepare = 59,
  kExecuteStep = 69,
  kExecuteFinalize = 70,
  kDuplicatePrepare = 89,
  kDuplicateBind1 = 90,
  kDuplicateBind2 = 91,
  kDuplicateFinalize = 101,
  kIdPrepare = 112,
  kIdBind1 = 113,
  kIdBind2 = 114,
  kIdFinalize = 121,
  kUuidPrepare = 132,
  kUuidBind1 = 133,
  kUuidBind2 = 134,
  kUuidFinalize = 143,
  kInsertPrepare = 171,
  kInsertStep = 198,
  kInsertFinalize = 200,
  kTagPrepare = 216,
  kTagBind1 = 219,
  kTagBind2 = 222,
  kTagBind3 = 225,
  kTagStep = 228,
  kTagReset = 230,
  kTagFinalize = 233,
  kDatasetCheck = 283,
  kDatabaseCheck = 344,
  kFormatCheck = 380,
};

// These texts are only logged when a call fails. They are never executed, so the variable names in
// them need not match the code.
constexpr char kPrepareCall[] = "sqlite3_prepare_v2(db, sql, -1, &stmt, NULL)";
constexpr char kFinalizeCall[] = "sqlite3_finalize(stmt)";
constexpr char kBindNameCall[] =
    "sqlite3_bind_text(stmt, 1, filename.data(), filename.length(), SQLITE_STATIC)";
constexpr char kBindHashCall[] =
    "sqlite3_bind_text(stmt, 2, hash.data(), hash.length(), SQLITE_STATIC)";

// Logs the call and the database's message, then throws the message.
[[noreturn]] void sqlite_failure(int line, const char* call, int rc, const std::string& message) {
  logging::LogMessage(__FILE__, line, logging::LOG_ERROR).stream() << call << " failed " << rc;
  logging::LogMessage(__FILE__, line, logging::LOG_ERROR).stream() << message;
  throw std::runtime_error(message);
}

// Runs one SQLite call with the connection's mutex held, so that the
// message read on failure is this call's and not another thread's.
template <typename Call>
int locked_call(sqlite3* db, Call&& call) {
  // In serialized mode this mutex is recursive, so the SQLite calls made inside can enter it again
  // on the same thread.
  sqlite3_mutex* mutex = sqlite3_db_mutex(db);
  sqlite3_mutex_enter(mutex);
  const int rc = call();
  sqlite3_mutex_leave(mutex);
  return rc;
}

// A call whose result must be SQLITE_OK.
template <typename Call>
void expect_ok(sqlite3* db, int line, const char* text, Call&& call) {
  sqlite3_mutex* mutex = sqlite3_db_mutex(db);
  sqlite3_mutex_enter(mutex);
  const int rc = call();
  if (rc != SQLITE_OK) {
    // The message is copied while the mutex is held, because SQLite owns the buffer and the next
    // call on the connection may overwrite it. The mutex is released before sqlite_failure throws.
    const std::string message = sqlite3_errmsg(db);
    sqlite3_mutex_leave(mutex);
    sqlite_failure(line, text, rc, message);
  }
  sqlite3_mutex_leave(mutex);
}

// A prepared statement, finalized when the scope ends on any path; finish()
// finalizes it with its result tested.
class Statement {
 public:
  // If preparing fails, the constructor throws and the destructor does not run. Nothing leaks,
  // because SQLite sets the statement to null on such an error.
  Statement(sqlite3* db, const char* sql, int prepare_line) : db_(db) {
    expect_ok(db_, prepare_line, kPrepareCall,
              [&] { return sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr); });
  }
  // The result is ignored here because this may run while an exception unwinds. After finish() the
  // pointer is null and nothing is done.
  ~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
  }
  // A copy would finalize the same handle a second time.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }

  // Bound without a copy: `text` must outlive the statement's use of it.
  void bind_text(int line, const char* call, int index, const std::string& text) {
    bind_text(line, call, index, text.data(), static_cast<int>(text.size()));
  }
  // A literal (static storage), up to its NUL.
  void bind_literal(int line, const char* call, int index, const char* literal) {
    bind_text(line, call, index, literal, -1);
  }
  // A temporary would be gone before the step reads it.
  void bind_text(int, const char*, int, std::string&&) = delete;
  // Parameter indices count from 1, while the column indices used when reading results count from
  // 0.
  void bind_text(int line, const char* call, int index, const char* data, int length) {
    expect_ok(db_, line, call,
              [&] { return sqlite3_bind_text(stmt_, index, data, length, SQLITE_STATIC); });
  }
  void bind_int(int line, const char* call, int index, int value) {
    expect_ok(db_, line, call, [&] { return sqlite3_bind_int(stmt_, index, value); });
  }
  // Returns the raw code, since a query expects SQLITE_ROW and an insert SQLITE_DONE; the caller
  // must test it.
  int step() { return sqlite3_step(stmt_); }
  // Makes the statement ready to run again. SQLite keeps the bound values across a reset.
  void reset(int line) {
    expect_ok(db_, line, "sqlite3_reset(stmt)", [&] { return sqlite3_reset(stmt_); });
  }
  void finish(int line) {
    // The member is cleared first because sqlite3_finalize frees the statement even when it
    // returns an error. Otherwise the throw from expect_ok would lead the destructor to finalize
    // it again.
    sqlite3_stmt* stmt = stmt_;
    stmt_ = nullptr;
    expect_ok(db_, line, kFinalizeCall, [&] { return sqlite3_finalize(stmt); });
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The scripts come from the archive; none of them may reach beyond the
// in-memory database.
int deny_attach(void*, int action, const char*, const char*, const char*, const char*) {
  // SQLite asks this callback while it compiles a statement, so a denied ATTACH or DETACH fails at
  // the prepare call and is never stepped.
  return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

// Runs body(i) for every index below n on the arena's threads, with the
// caller's floating-point settings.
template <typename Body>
void parallel_entries(int n, Body&& body) {
  base::ScopedFpcr restore;
  // With fp_settings the context captures the floating-point settings of the constructing thread
  // and applies them to the tasks, so it must be built on the calling thread.
  tbb::task_group_context context(tbb::task_group_context::bound,
                                  tbb::task_group_context::default_traits |
                                      tbb::task_group_context::fp_settings);
  // The body gets a half-open range and must loop over it itself, as the partitioner may hand out
  // several indices at once. The call returns when all ranges are done, and an exception from a
  // body is rethrown here.
  tbb::parallel_for(
      tbb::blocked_range<int>(0, n, 1),
      [&](const tbb::blocked_range<int>& range) { body(range.begin(), range.end()); },
      tbb::auto_partitioner(), context);
}

// generate_uuid's fallback generator is not thread-safe.
std::string new_uuid() {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  return base::generate_uuid();
}

}  // namespace

const std::vector<std::string>& PhotoLibraryWorkload::photograph_names() {
  // Shared with the generator, tools/datagen/photo_library.
  static const std::vector<std::string> names = {
      "aqua.jpg",     "chairs-hdrplus.dng", "dune.jpg",      "giraffe-hdrplus.dng",
      "green-meadow.jpg", "ladybird.jxl",   "rain-drops.jpg", "storm.jpg",
      "two-wings.jpg", "two-wings.jxl",     "wood.jpg",      "yellow-flower.jpg"};
  return names;
}

// Scales the shorter side to 300 and the longer side by the same factor, truncated. For 1200 x 600
// the factor is 300 / 600 = 0.5, which gives 600 x 300. A square takes the second branch.
void PhotoLibraryWorkload::thumbnail_size(int width, int height, int* thumbnail_width,
                                          int* thumbnail_height) {
  int w, h;
  if (width > height) {
    h = kThumbnailSide;
    w = static_cast<int>((static_cast<float>(kThumbnailSide) / static_cast<float>(height)) *
                         static_cast<float>(width));
  } else {
    w = kThumbnailSide;
    h = static_cast<int>((static_cast<float>(kThumbnailSide) / static_cast<float>(width)) *
                         static_cast<float>(height));
  }
  if (width < 1 || height < 1 || w < 1 || h < 1) w = h = 0;
  *thumbnail_width = w;
  *thumbnail_height = h;
}

PhotoLibraryWorkload::PhotoLibraryWorkload(int section, const WorkloadOptions* options)
    : TBBWorkload(section, options) {
  asset_cache_.preload("/workload/cpu/photo-library/.*");
  // Tested before the value is used as a shift count below.
  if (options->dataset != kDatasetMobile && options->dataset != kDatasetDesktop)
    throw CheckException("false", __FILE__, kDatasetCheck);
  const std::vector<std::string>& filenames = photograph_names();
  VELTRIX_CHECK(singlecore_filecount == filenames.size());
  // Outside the single-core section the dataset value doubles the list that many times: a value of
  // 1 would give 12 << 1 = 24 entries, or two passes over the names.
  const size_t count = section == kSectionSingleCore
                           ? singlecore_filecount
                           : singlecore_filecount << options->dataset;
  const size_t multicore_filecount = singlecore_filecount << options->dataset;
  // The list is made of whole passes, so the division in the loop below must leave no remainder.
  VELTRIX_CHECK(multicore_filecount % filenames.size() == 0);

  for (size_t pass = 0; pass < count / filenames.size(); ++pass) {
    for (const std::string& filename : filenames) {
      // The pass number keeps repeated photographs apart, as in "0-dune.jpg" and "1-dune.jpg".
      // Without it they would share one key in asset_table_ and count as duplicates in the
      // database.
      const std::string name = fmt::format("{}-{}", pass, filename);
      // This vector defines the entry indices. The table cannot serve for that, because it also
      // holds the two scripts.
      entry_names_.push_back(name);
      asset_table_[name] = asset_cache_.find(base::AssetPath(kDirectory + filename));
    }
  }
  for (const char* script : {"photos.sql", "tags.sql"})
    asset_table_[script] = asset_cache_.find(base::AssetPath(kDirectory + std::string(script)));

  const std::shared_ptr<base::Asset> model =
      asset_cache_.find(base::AssetPath("/workload/cpu/photo-library/mobilenetv1-ssd-i8.tflite"));
  network_ = ml::parse_tflite(model->data, model->length);
  // The scripts count too: two batch items that are never filled or read.
  batch_size_ = static_cast<int>(asset_table_.size());
  // With 12 photographs the batch has 14 items: entry i uses item i, and items 12 and 13 belong to
  // the scripts. The size is set before the backend and interpreter are built on the network.
  network_->graph(0)->set_batch_size(batch_size_);
  auto backend = std::make_shared<ml::cpu::CPUBackend>(network_);
  interpreter_ = std::make_shared<ml::Interpreter>(network_, backend);
  interpreter_->prepare();

  anchors_ = load_anchors(&asset_cache_, "/workload/cpu/photo-library/anchors.json");
  labels_ = load_json_string_array(&asset_cache_, "/workload/cpu/photo-library/labels.json",
                                   "labels");
  // Tagging reads the box of every anchor row.
  VELTRIX_CHECK(anchors_.size() >= static_cast<size_t>(kAnchorCount));
}

PhotoLibraryWorkload::~PhotoLibraryWorkload() {
  // sqlite3_close refuses while statements are open. Statements here live only inside method
  // scopes, so none is left by now.
  if (db_) sqlite3_close(db_);
}

void PhotoLibraryWorkload::initialize() {
  // A second call keeps the open database and its contents.
  if (db_) return;
  // A ":memory:" database is private to its connection, so all worker threads must share this
  // handle. SQLITE_OPEN_FULLMUTEX makes that sharing possible and gives locked_call and expect_ok
  // a mutex to hold.
  const int result = sqlite3_open_v2(
      ":memory:", &db_,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_FULLMUTEX,
      nullptr);
  if (result != SQLITE_OK) {
    // A handle that failed to open still holds memory.
    sqlite3_close(db_);
    db_ = nullptr;
    throw CheckException("result == SQLITE_OK", __FILE__, kDatabaseCheck);
  }
  // Scripts from the archive must not open or create files through ATTACH.
  sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
  // Installed before any script is compiled, and it covers DETACH as well, which the limit above
  // does not.
  sqlite3_set_authorizer(db_, deny_attach, nullptr);
}

// Needs the connection from initialize(). The scripts run in the listed order, photos before tags.
void PhotoLibraryWorkload::reset() {
  for (const char* script : {"photos.sql", "tags.sql"}) {
    const std::shared_ptr<base::Asset>& asset = asset_table_.at(script);
    execute_sql(db_, reinterpret_cast<const char*>(asset->data), static_cast<int>(asset->length));
  }
}

// Runs a script of several statements given as bytes with a length, so no closing NUL is needed.
// Each prepare compiles one statement and points leftover at the rest: if the first takes 20 of 50
// bytes, the next round starts 20 bytes further with length 30.
void PhotoLibraryWorkload::execute_sql(sqlite3* db, const char* sql, int length) {
  while (length > 0) {
    sqlite3_stmt* stmt = nullptr;
    const char* leftover = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, length, &stmt, &leftover);
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
      sqlite_failure(kExecutePrepare, "sqlite3_prepare_v2(db, sql, length, &stmt, &leftover)", rc,
                     sqlite3_errmsg(db));
    }
    // The statement is null when the piece held only white space or a comment; the loop then goes
    // on with the tail.
    if (stmt) {
      rc = sqlite3_step(stmt);
      // SQLITE_ROW counts as a failure here, so a script may only contain statements that return
      // no rows.
      if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        // Copied before the finalize call, which may change the connection's error message.
        const std::string message = sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        sqlite_failure(kExecuteStep, "sqlite3_step(stmt)", rc, message);
      }
      rc = sqlite3_finalize(stmt);
      if (rc != SQLITE_OK && rc != SQLITE_DONE)
        sqlite_failure(kExecuteFinalize, "sqlite3_finalize(stmt)", rc, sqlite3_errmsg(db));
    }
    // A tail that does not move (nothing left to compile) ends the script.
    if (!leftover || leftover <= sql) break;
    length -= static_cast<int>(leftover - sql);
    sql = leftover;
  }
}

void PhotoLibraryWorkload::worker() {
  const int n = static_cast<int>(entry_names_.size());
  // The slots are sized before any thread starts, so references to them stay valid during the
  // parallel phases. With the same entry count later, resizing keeps the elements and their
  // thumbnail buffers.
  thumbnails_.resize(n);
  photo_ids_.resize(n);
  photo_uuids_.resize(n);
  network_inputs_.resize(n);

  // All imports must finish before the next step, because the copy reads network_inputs_ and
  // tagging reads photo_uuids_.
  parallel_entries(n, [this](int begin, int end) {
    for (int i = begin; i < end; ++i) import_photo(i);
  });

  ml::Tensor* input = network_->input(0, 0);
  for (int i = 0; i < n; ++i) ml::import_image(network_inputs_[i], input, i);
  // One run covers the whole batch, so the inputs of all entries must be in the tensor by now.
  interpreter_->run(nullptr);
  const std::vector<ml::Tensor*> outputs = network_->outputs(0);
  // The order of the checks matters: the count comes before outputs[0] and outputs[1] are taken,
  // and the rank before single dimensions are read.
  ML_CHECK(outputs.size() >= 2);
  const ml::Tensor* boxes_outputs = outputs[0];
  const ml::Tensor* classes_outputs = outputs[1];
  // Outputs of a lower rank would be indexed past their shapes.
  ML_CHECK(boxes_outputs->shape().size() == 3 && classes_outputs->shape().size() == 3);
  // The 4 here and the 81 below must equal kBoxValues and kClassCount, which detect_tags uses as
  // row lengths: value j of anchor k lies at k * 4 + j.
  ML_CHECK(boxes_outputs->shape()[2] == 4);
  ML_CHECK(classes_outputs->shape()[2] == 81);
  // Tagging reads the fixed anchor count of rows.
  ML_CHECK(boxes_outputs->shape()[1] >= kAnchorCount);
  // Rows beyond the anchor count are accepted but not read.
  ML_CHECK(classes_outputs->shape()[1] >= kAnchorCount);

  parallel_entries(n, [this](int begin, int end) { tag_photo(begin, end); });
}

// Hashes the file, leaves early if the database already has it, then decodes it, makes the
// thumbnail and the network input, inserts a row and reads back its id and uuid. It touches only
// the slots of its own index, so several threads can run it at once for different indices.
void PhotoLibraryWorkload::import_photo(int index) {
  const std::string& name = entry_names_[index];
  const std::shared_ptr<base::Asset>& asset = asset_table_.at(name);
  uint8_t digest[32];
  crypto::sha256(asset->data, static_cast<int>(asset->length), digest);
  // The 32 bytes become 64 hexadecimal characters. The string lives to the end of the method
  // because several statements bind it without a copy.
  const std::string hash = base::hex_string(digest, 32);

  {
    Statement query(db_, "SELECT COUNT(*) FROM photos WHERE file_name = ? AND file_hash = ?;",
                    kDuplicatePrepare);
    query.bind_text(kDuplicateBind1, kBindNameCall, 1, name);
    query.bind_text(kDuplicateBind2, kBindHashCall, 2, hash);
    bool exists = false;
    // The step and the column read share one hold of the mutex. The lambda's own result is always
    // SQLITE_OK; the answer comes back through exists.
    locked_call(db_, [&] {
      if (query.step() == SQLITE_ROW) exists = sqlite3_column_int(query.get(), 0) > 0;
      return SQLITE_OK;
    });
    // A failed step is not lost: sqlite3_finalize returns the error of the last step, and finish()
    // throws on it.
    query.finish(kDuplicateFinalize);
    // For a duplicate the slots of this index keep what an earlier import stored, and the later
    // phases read those values.
    if (exists) return;
  }

  const std::string extension = base::FilePath(name).extension();
  base::Image<unsigned char> photo;
  if (extension == ".dng") {
    // A DNG needs two steps, 16-bit raw samples first and then processing to 8-bit RGB. The other
    // decoders deliver RGB directly, so the code below sees one format.
    const base::RawImage<unsigned short> raw =
        base::DNGCodec::decompress(asset->data, asset->length, kAlignment);
    photo = base::process_raw(raw, base::kImageFormatRGB);
  } else if (extension == ".jpg") {
    photo = base::JPEGCodec::decompress(asset->data, asset->length, base::kImageFormatRGB,
                                        kAlignment);
  } else if (extension == ".jxl") {
    photo = base::JPEGXLCodec::decompress(asset->data, asset->length, base::kImageFormatRGB,
                                          kAlignment);
  } else {
    throw CheckException("false && \"Unsupported format\"", __FILE__, kFormatCheck);
  }

  int width, height;
  thumbnail_size(photo.width(), photo.height(), &width, &height);
  base::Image<unsigned char>& thumbnail = thumbnails_[index];
  // The old buffer is kept if its shape and alignment still fit; box_resize then writes into it.
  if (thumbnail.width() != width || thumbnail.height() != height ||
      thumbnail.channels() != base::format_channels(photo.format()) ||
      thumbnail.alignment() != kAlignment) {
    thumbnail = base::Image<unsigned char>(width, height, photo.format(), kAlignment);
  }
  // The row range spans the whole thumbnail, since the work is divided by photograph and not by
  // rows.
  base::box_resize(thumbnail, photo, base::RowRange{0, height}, true);

  uint8_t* encoded = nullptr;
  uint64_t encoded_size = 0;
  base::JPEGCodec::compress(thumbnail, &encoded, &encoded_size, kJpegQuality);
  // The encoded bytes are dropped at once: neither the database nor a later phase uses them.
  std::free(encoded);

  // The network input is cut from the thumbnail, not from the full photograph. It waits in its
  // slot until the worker copies it into the batch.
  network_inputs_[index] = base::crop_square(thumbnail);

  {
    // Both strings are declared before the statement, so they are destroyed after it and the
    // pointers bound below stay valid.
    const std::string uuid = new_uuid();
    const std::string group_uuid = new_uuid();
    Statement insert(db_,
                     "INSERT INTO photos(uuid, group_uuid, file_name, file_path, file_size, "
                     "file_hash, width, height, uti, is_deleted, deleted_at, created_at, "
                     "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     kInsertPrepare);
    // The bare numbers that come first in these calls are log line numbers like the Line values.
    // The SQL parameter index is the argument after the call text.
    insert.bind_text(176, "sqlite3_bind_text(stmt, 1, uuid.data(), uuid.length(), SQLITE_STATIC)",
                     1, uuid);
    insert.bind_text(
        177,
        "sqlite3_bind_text(stmt, 2, group_uuid.data(), group_uuid.length(), SQLITE_STATIC)", 2,
        group_uuid);
    insert.bind_text(
        179, "sqlite3_bind_text(stmt, 3, filename.data(), filename.length(), SQLITE_STATIC)", 3,
        name);
    // The path column receives the entry name too, the same text as file_name.
    insert.bind_text(
        180, "sqlite3_bind_text(stmt, 4, filename.data(), filename.length(), SQLITE_STATIC)", 4,
        name);
    insert.bind_int(182, "sqlite3_bind_int(stmt, 5, asset->length)", 5,
                    static_cast<int>(asset->length));
    insert.bind_text(184, "sqlite3_bind_text(stmt, 6, hash.data(), hash.length(), SQLITE_STATIC)",
                     6, hash);
    // These are the dimensions of the decoded photograph, not of the thumbnail.
    insert.bind_int(186, "sqlite3_bind_int(stmt, 7, photo.width())", 7, photo.width());
    insert.bind_int(187, "sqlite3_bind_int(stmt, 8, photo.height())", 8, photo.height());
    insert.bind_literal(189, "sqlite3_bind_text(stmt, 9, \"public.jpeg\", -1, SQLITE_STATIC)", 9,
                        "public.jpeg");
    insert.bind_int(191, "sqlite3_bind_int(stmt, 10, 0)", 10, 0);
    // This and the two timestamps below are fixed strings, so these columns do not depend on the
    // clock.
    insert.bind_literal(
        193, "sqlite3_bind_text(stmt, 11, \"1969-12-31 19:00:00\", -1, SQLITE_STATIC)", 11,
        "1969-12-31 19:00:00");
    insert.bind_literal(
        194, "sqlite3_bind_text(stmt, 12, \"2022-07-15 19:00:00\", -1, SQLITE_STATIC)", 12,
        "2022-07-15 19:00:00");
    insert.bind_literal(
        195, "sqlite3_bind_text(stmt, 13, \"2022-07-15 19:00:00\", -1, SQLITE_STATIC)", 13,
        "2022-07-15 19:00:00");
    const int rc = insert.step();
    // A finished INSERT yields SQLITE_DONE. On any other code the throw leaves the finalizing to
    // the destructor.
    if (rc != SQLITE_DONE) throw CheckException("rc == SQLITE_DONE", __FILE__, kInsertStep);
    insert.finish(kInsertFinalize);
  }

  {
    // The id is looked up by name and hash. sqlite3_last_insert_rowid belongs to the connection,
    // which other threads also insert through, so it could return another photograph's row.
    Statement query(db_, "SELECT id FROM photos WHERE file_name = ? AND file_hash = ?;",
                    kIdPrepare);
    query.bind_text(kIdBind1, kBindNameCall, 1, name);
    query.bind_text(kIdBind2, kBindHashCall, 2, hash);
    // Stays -1 if the query returns no row.
    int32_t id = -1;
    locked_call(db_, [&] {
      if (query.step() == SQLITE_ROW) id = sqlite3_column_int(query.get(), 0);
      return SQLITE_OK;
    });
    query.finish(kIdFinalize);
    photo_ids_[index] = id;
  }

  {
    Statement query(db_, "SELECT uuid FROM photos WHERE file_name = ? AND file_hash = ?;",
                    kUuidPrepare);
    query.bind_text(kUuidBind1, kBindNameCall, 1, name);
    query.bind_text(kUuidBind2, kBindHashCall, 2, hash);
    std::string uuid;
    locked_call(db_, [&] {
      if (query.step() == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(query.get(), 0);
        const int bytes = sqlite3_column_bytes(query.get(), 0);
        // The text belongs to SQLite and is valid only until the statement is stepped or
        // finalized, so it is copied here. A NULL column leaves the uuid empty.
        if (text) uuid.assign(reinterpret_cast<const char*>(text), bytes);
      }
      return SQLITE_OK;
    });
    query.finish(kUuidFinalize);
    // tag_photo uses this value to link its tag rows to the photograph.
    photo_uuids_[index] = uuid;
  }
}

// Turns the raw int8 outputs of one batch item into tags: it converts them to floats, decodes the
// boxes against the anchors, removes overlapping detections and caps the number. The pointers must
// cover 1917 rows of 4 and of 81 values.
std::vector<PhotoLibraryWorkload::Tag> PhotoLibraryWorkload::detect_tags(
    const std::vector<std::vector<float>>& anchors, const int8_t* boxes,
    const int8_t* classes) {
  std::vector<std::vector<float>> transforms(kAnchorCount, std::vector<float>(kBoxValues));
  std::vector<std::vector<float>> confidences(kAnchorCount, std::vector<float>(kClassCount));
  for (int k = 0; k < kAnchorCount; ++k) {
    // Box outputs are scaled and shifted back to floats: a raw 83 becomes 83 / 3.32 + 4.38 =
    // 29.38, and a raw 0 becomes 4.38.
    for (int j = 0; j < kBoxValues; ++j)
      transforms[k][j] = static_cast<float>(boxes[k * kBoxValues + j]) / 3.32f + 4.38f;
    // Class outputs map from -128..127 to 0..1: -128 gives 0 and 127 gives 255 / 255 = 1.
    for (int j = 0; j < kClassCount; ++j)
      confidences[k][j] = (static_cast<float>(classes[k * kClassCount + j]) + 128) / 255;
  }
  // Takes exactly as many anchors as there are output rows in use; a shorter list would be read
  // past its end.
  const std::vector<std::vector<float>> rows(anchors.begin(), anchors.begin() + kAnchorCount);
  const std::vector<Detection> kept = non_max_suppression(
      decode_boxes(rows, transforms, confidences, kScoreThreshold), kIoUThreshold);

  // A photograph gives at most kMaxTagsPerPhoto tags: the highest scores
  // (earlier ones first among equals), in suppression order.
  std::vector<size_t> chosen(kept.size());
  // Holds positions in kept, not detections, so the original order can be restored after sorting
  // by score.
  std::iota(chosen.begin(), chosen.end(), size_t{0});
  if (chosen.size() > kMaxTagsPerPhoto) {
    // With scores 7, 5, 9 and a cap of two, the sort gives positions 2, 0, 1, the cut leaves 2, 0,
    // and the last sort returns 0, 2.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [&](size_t a, size_t b) { return kept[a].score > kept[b].score; });
    chosen.resize(kMaxTagsPerPhoto);
    std::sort(chosen.begin(), chosen.end());
  }
  std::vector<Tag> tags;
  tags.reserve(chosen.size());
  // Only here is the score cut to a whole number; the ranking above compared the full values.
  for (size_t i : chosen)
    tags.push_back({kept[i].class_index, static_cast<int>(kept[i].score), kept[i].box});
  return tags;
}

// Handles a whole range of entries. The network outputs are shared by all threads and only read;
// each photograph gets a statement of its own.
void PhotoLibraryWorkload::tag_photo(int begin, int end) {
  const std::vector<ml::Tensor*> outputs = network_->outputs(0);
  const ml::Tensor* boxes_outputs = outputs[0];
  const ml::Tensor* classes_outputs = outputs[1];
  for (int i = begin; i < end; ++i) {
    // batch_offset(i) moves to the item whose input the worker filled from entry i.
    const int8_t* boxes = boxes_outputs->data<int8_t>() + boxes_outputs->batch_offset(i);
    const int8_t* classes = classes_outputs->data<int8_t>() + classes_outputs->batch_offset(i);
    const std::vector<Tag> tags = detect_tags(anchors_, boxes, classes);

    Statement insert(db_, "INSERT INTO tags(photo_uuid, tag, score) VALUES (?, ?, ?)",
                     kTagPrepare);
    // A reference is enough for binding without a copy, because photo_uuids_ is not changed during
    // this phase.
    const std::string& uuid = photo_uuids_[i];
    for (const Tag& tag : tags) {
      insert.bind_text(kTagBind1,
                       "sqlite3_bind_text(stmt, 1, uuid.data(), uuid.length(), SQLITE_STATIC)", 1,
                       uuid);
      insert.bind_int(kTagBind2, "sqlite3_bind_int(stmt, 2, tag)", 2, tag.tag);
      insert.bind_int(kTagBind3, "sqlite3_bind_int(stmt, 3, score)", 3, tag.score);
      const int rc = insert.step();
      if (rc != SQLITE_DONE) throw CheckException("rc == SQLITE_DONE", __FILE__, kTagStep);
      // Needed before the next round, as SQLite refuses to bind values to a statement that was
      // stepped and not reset.
      insert.reset(kTagReset);
    }
    // Also reached when there were no tags; the statement is then finalized without having run.
    insert.finish(kTagFinalize);
  }
}

}  // namespace veltrix
