/*
 * Turns what a machine reports about itself into catalogue records by running fixed SQL against
 * one shared SQLite handle. A lookup prepares its statement on gadget_database(), which opens the
 * catalogue on first use, binds the id or the search texts, and lets first_row() step once and
 * fill a new model through the read_row() overload for its type. Column positions tie the SELECT
 * lists to read_row(), so the two have to change together. The kind and table texts of the model
 * classes carry find_by_family() and make_model() from a family back to single records.
 */
#include "base/gadget/device_model.h"

#include <fmt/format.h>

#include "base/gadget/archive_database.h"
#include "base/string_util.h"

namespace gadget {
namespace {

// The statements are the interface with the catalogue asset: keep them
// byte for byte, blanks included.
constexpr char kCpuById[] =
    "SELECT processors.id  , processors.name  , processors.description  , processors.family  , "
    "processors.cores  , processors.threads  , processors.frequency  , processors.codename  , "
    "processors.package FROM processors WHERE processors.id = ?;";

// The brand is compared exactly here, unlike in kMacByModelAndBrand, so find_by_brand() trims it
// before binding. There is no ORDER BY: if several processors shared a brand text, SQLite's row
// order would decide which one is returned.
constexpr char kCpuByBrand[] =
    "SELECT processors.id  , processors.name  , processors.description  , processors.family  , "
    "processors.cores  , processors.threads  , processors.frequency  , processors.codename  , "
    "processors.package FROM processors JOIN processor_identifiers WHERE "
    "processor_identifiers.processor_id = processors.id AND processor_identifiers.cpu_brand = "
    "?;";

// The join with the identifiers adds no selected column but affects the result: a device with
// three identifier rows comes back as three equal rows, of which first_row() takes one, and a
// device with none is not found even by its id.
constexpr char kAndroidById[] =
    "SELECT android_devices.id   , android_devices.name   , android_devices.description   , "
    "android_devices.family   , processors.name   , processors.cores   , "
    "android_devices.processor_frequency FROM android_devices JOIN android_device_identifiers "
    "ON android_devices.id = android_device_identifiers.android_device_id JOIN processors ON "
    "android_devices.processor_id = processors.id WHERE android_devices.id = ?;";

constexpr char kAndroidByModel[] =
    "SELECT android_devices.id   , android_devices.name   , android_devices.description   , "
    "android_devices.family   , processors.name   , processors.cores   , "
    "android_devices.processor_frequency FROM android_devices JOIN android_device_identifiers "
    "ON android_devices.id = android_device_identifiers.android_device_id JOIN processors ON "
    "android_devices.processor_id = processors.id WHERE android_device_identifiers.model = ? "
    "AND android_device_identifiers.motherboard = ?;";

// As with Android, the inner join means that a device needs at least one identifier row to be
// found by id.
constexpr char kIosById[] =
    "SELECT ios_devices.id  , ios_devices.name  , ios_devices.description  , "
    "ios_devices.family  , ios_devices.processor_name  , ios_devices.processor_frequency FROM "
    "ios_devices JOIN ios_device_identifiers WHERE ios_device_identifiers.ios_device_id = "
    "ios_devices.id AND ios_devices.id = ?;";

constexpr char kIosByModel[] =
    "SELECT ios_devices.id  , ios_devices.name  , ios_devices.description  , "
    "ios_devices.family  , ios_devices.processor_name  , ios_devices.processor_frequency FROM "
    "ios_devices JOIN ios_device_identifiers WHERE ios_device_identifiers.ios_device_id = "
    "ios_devices.id AND ios_device_identifiers.model = ?;";

// The inner join drops a Mac whose processor_id matches no processor, so such a row reads as not
// found.
constexpr char kMacById[] =
    "SELECT macs.id  , macs.name  , macs.description  , macs.family  , processors.name FROM "
    "macs JOIN processors ON macs.processor_id = processors.id WHERE macs.id = ?;";

// Macs that share a model identifier but differ in processor all match, and the first row SQLite
// gives is used; kMacByModelAndBrand tells them apart by brand.
constexpr char kMacByModel[] =
    "SELECT macs.id  , macs.name  , macs.description  , macs.family  , processors.name FROM "
    "macs JOIN processors ON macs.processor_id = processors.id WHERE macs.model = ?;";

constexpr char kMacByModelAndBrand[] =
    "SELECT macs.id  , macs.name  , macs.description  , macs.family  , processors.name FROM "
    "macs JOIN processors JOIN processor_identifiers WHERE macs.processor_id = processors.id  "
    "AND processor_identifiers.processor_id = processors.id  AND macs.model = ?  AND "
    "processor_identifiers.cpu_brand = trim(?);";

// SQL parameters can stand for values but not for table names, so the table is formatted in from
// table_name() while the family is bound.
constexpr char kFamilyQuery[] = "SELECT id FROM {} WHERE family = ?";

// The calls named in the first ERROR line of a failure.
constexpr char kPrepareCall[] = "sqlite3_prepare_v2(db, sql, -1, &stmt, NULL)";
constexpr char kPrepareFamilyCall[] =
    "sqlite3_prepare_v2(db, query.data(), query.length(), &stmt, NULL)";
constexpr char kBindIdCall[] = "sqlite3_bind_int(stmt, 1, id)";
constexpr char kBindBrandCall[] =
    "sqlite3_bind_text(stmt, 1, trimmed_brand.data(), trimmed_brand.length(), SQLITE_STATIC)";
constexpr char kBindAndroidModelCall[] =
    "sqlite3_bind_text(stmt, 1, model.data(), model.length(), SQLITE_STATIC)";
constexpr char kBindMotherboardCall[] =
    "sqlite3_bind_text(stmt, 2, motherboard.data(), motherboard.length(), SQLITE_STATIC)";
// A text of its own, so that the log tells a failure in the second, empty-board attempt of
// AndroidModel::find() from one in the first.
constexpr char kBindEmptyMotherboardCall[] = "sqlite3_bind_text(stmt, 2, \"\", 0, SQLITE_STATIC)";
constexpr char kBindModelIdCall[] =
    "sqlite3_bind_text(stmt, 1, model_id.data(), model_id.length(), SQLITE_STATIC)";
constexpr char kBindMacBrandCall[] =
    "sqlite3_bind_text(stmt, 2, brand.data(), brand.length(), SQLITE_STATIC)";
constexpr char kBindFamilyCall[] =
    "sqlite3_bind_text(stmt, 1, family.data(), family.length(), SQLITE_STATIC)";

// Null both before the first open and after a failed one; g_open_attempted tells the two states
// apart.
sqlite3* g_database = nullptr;
bool g_open_attempted = false;

// Relies on the record SELECTs starting with id, name, description and family, in that order.
void read_common(const Statement& row, Model& model) {
  model.id = row.column_int(0);
  model.name = row.column_text(1);
  model.description = row.column_text(2);
  model.family = row.column_text(3);
}

// Positions 4 to 8 follow both kCpuById and kCpuByBrand; a column added to one has to be added at
// the same place in the other.
void read_row(const Statement& row, CPUModel& model) {
  read_common(row, model);
  model.cores = row.column_int(4);
  model.threads = row.column_int(5);
  model.frequency = row.column_int(6);
  model.codename = row.column_text(7);
  model.package = row.column_text(8);
}

// Columns 5 (cores) and 6 (frequency) are selected but not kept.
void read_row(const Statement& row, AndroidModel& model) {
  read_common(row, model);
  model.processor_name = row.column_text(4);
}

// The processor name comes from the ios_devices row itself, with no join to processors, unlike for
// Android devices and Macs.
void read_row(const Statement& row, iOSModel& model) {
  read_common(row, model);
  model.processor_name = row.column_text(4);
  model.processor_frequency = row.column_int(5);
}

void read_row(const Statement& row, MacModel& model) {
  read_common(row, model);
  model.processor_name = row.column_text(4);
}

// The first row of a bound statement as a new model; null without one.
template <typename T>
std::shared_ptr<T> first_row(Statement& statement) {
  // Only one step is made, so further matching rows are ignored.
  if (!statement.step()) return nullptr;
  auto model = std::make_shared<T>();
  read_row(statement, *model);
  return model;
}

// T cannot be deduced from the arguments and nothing checks it against `sql`: the caller has to
// pair a type with the statement whose columns its read_row() expects.
template <typename T>
std::shared_ptr<T> find_by_id_in(const char* sql, int32_t id) {
  Statement statement(gadget_database(), sql, -1, kPrepareCall);
  statement.bind_int(1, id, kBindIdCall);
  return first_row<T>(statement);
}

}  // namespace

Model::~Model() = default;

// Works in two stages: one query collects the ids of the family, then make_model() reads each id
// back with a statement of its own while the outer one is still being stepped. For a CPUModel the
// query reads "SELECT id FROM processors WHERE family = ?". In SQL a NULL family equals nothing,
// so rows without one do not match.
std::vector<std::shared_ptr<Model>> Model::find_by_family() const {
  const std::string query = fmt::format(kFamilyQuery, table_name());
  Statement statement(gadget_database(), query.data(), static_cast<int>(query.length()),
                      kPrepareFamilyCall);
  statement.bind_text(1, family, kBindFamilyCall);
  std::vector<std::shared_ptr<Model>> models;
  const std::string own_kind = kind();
  while (statement.step()) {
    // make_model() can answer null for an id that exists, for example for an Android device
    // without identifier rows, because the by-id statements join further tables.
    if (std::shared_ptr<Model> model = make_model(own_kind, statement.column_int(0)))
      models.push_back(std::move(model));
  }
  return models;
}

// This text has to equal the one make_model() tests for; if they differed, find_by_family() would
// get null for every id and return an empty list.
std::string CPUModel::kind() const { return "processor"; }
std::string CPUModel::table_name() const { return "processors"; }

std::shared_ptr<CPUModel> CPUModel::find_by_id(int32_t id) {
  return find_by_id_in<CPUModel>(kCpuById, id);
}

std::shared_ptr<CPUModel> CPUModel::find_by_brand(const std::string& brand) {
  const std::string trimmed_brand = base::trim(brand);
  Statement statement(gadget_database(), kCpuByBrand, -1, kPrepareCall);
  statement.bind_text(1, trimmed_brand, kBindBrandCall);
  return first_row<CPUModel>(statement);
}

std::string AndroidModel::kind() const { return "android"; }
std::string AndroidModel::table_name() const { return "android_devices"; }

std::shared_ptr<AndroidModel> AndroidModel::find_by_id(int32_t id) {
  return find_by_id_in<AndroidModel>(kAndroidById, id);
}

std::shared_ptr<AndroidModel> AndroidModel::find(const std::string& model,
                                                 const std::string& motherboard) {
  Statement statement(gadget_database(), kAndroidByModel, -1, kPrepareCall);
  statement.bind_text(1, model, kBindAndroidModelCall);
  statement.bind_text(2, motherboard, kBindMotherboardCall);
  // The exact board is tried first so that a specific entry wins over the general one. With
  // entries (M, B1) and (M, ""), board B1 finds the first and board B2 the second. If
  // `motherboard` is itself empty, the second attempt just repeats the first.
  if (std::shared_ptr<AndroidModel> found = first_row<AndroidModel>(statement)) return found;
  // A device listed with an empty board stands for every board.
  statement.reset();
  statement.bind_text(1, model, kBindAndroidModelCall);
  statement.bind_text(2, "", kBindEmptyMotherboardCall);
  return first_row<AndroidModel>(statement);
}

std::string iOSModel::kind() const { return "ios"; }
std::string iOSModel::table_name() const { return "ios_devices"; }

std::shared_ptr<iOSModel> iOSModel::find_by_id(int32_t id) {
  return find_by_id_in<iOSModel>(kIosById, id);
}

std::shared_ptr<iOSModel> iOSModel::find(const std::string& model_id) {
  Statement statement(gadget_database(), kIosByModel, -1, kPrepareCall);
  statement.bind_text(1, model_id, kBindModelIdCall);
  return first_row<iOSModel>(statement);
}

std::string MacModel::kind() const { return "mac"; }
std::string MacModel::table_name() const { return "macs"; }

std::shared_ptr<MacModel> MacModel::find_by_id(int32_t id) {
  return find_by_id_in<MacModel>(kMacById, id);
}

// There is no fallback when the model is known but the brand does not match: the answer is null,
// and a caller content with any processor has to ask find_by_model().
std::shared_ptr<MacModel> MacModel::find(const std::string& model_id, const std::string& brand) {
  // The statement trims the brand itself.
  Statement statement(gadget_database(), kMacByModelAndBrand, -1, kPrepareCall);
  statement.bind_text(1, model_id, kBindModelIdCall);
  statement.bind_text(2, brand, kBindMacBrandCall);
  return first_row<MacModel>(statement);
}

std::shared_ptr<MacModel> MacModel::find_by_model(const std::string& model_id) {
  Statement statement(gadget_database(), kMacByModel, -1, kPrepareCall);
  statement.bind_text(1, model_id, kBindModelIdCall);
  return first_row<MacModel>(statement);
}

// The comparison is case-sensitive, so "iOS" gives null. A null answer therefore means either an
// unknown kind or an id without a record.
std::shared_ptr<Model> make_model(const std::string& kind, int32_t id) {
  if (kind == "ios") return iOSModel::find_by_id(id);
  if (kind == "android") return AndroidModel::find_by_id(id);
  if (kind == "processor") return CPUModel::find_by_id(id);
  if (kind == "mac") return MacModel::find_by_id(id);
  return nullptr;
}

sqlite3* gadget_database() {
  if (!g_open_attempted) {
    // Set before the open, so that a failed attempt also counts and later calls return null
    // without trying again.
    g_open_attempted = true;
    g_database = open_archive_database("gadget/gadget.db");
  }
  return g_database;
}

namespace detail {

void reset_gadget_database() {
  // sqlite3_close() accepts null, so this also works before any open. With unfinished statements
  // it refuses to close, and the handle would be lost by the next line, which is why no lookup may
  // be running.
  sqlite3_close(g_database);
  g_database = nullptr;
  g_open_attempted = false;
}

}  // namespace detail

}  // namespace gadget
