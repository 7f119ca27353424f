/*
 * Looks devices up in the test catalogue, an SQLite database, and compares the models that come
 * back, the SQL that was run and the errors raised. The lookups go from an id, a brand, a model
 * identifier or a kind text to one row, and from a model to its whole family. They share the
 * handle behind gadget_database(), which the first lookup opens. The last tests take the asset
 * away and reset that handle, so their fixture has to put both back before another test runs. A
 * missing row gives a null pointer, a failing database an exception.
 */
#include "base/gadget/device_model.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/asset_manager.h"
#include "gadget_test_support.h"
#include "support/statement_recorder.h"

namespace gadget {
namespace {

using test_support::StatementRecorder;

// Keeps the order of the models. The family statement asks for no order, so callers that expect
// several ids sort the result before comparing it.
std::vector<int32_t> ids_of(const std::vector<std::shared_ptr<Model>>& models) {
  std::vector<int32_t> ids;
  for (const auto& model : models) ids.push_back(model->id);
  return ids;
}

TEST(CPUModelTest, ReadsEveryColumnAndNullTextsAsEmpty) {
  const std::shared_ptr<CPUModel> k7 = CPUModel::find_by_id(2);
  ASSERT_NE(k7, nullptr);
  EXPECT_EQ(k7->id, 2);
  EXPECT_EQ(k7->name, "Korvane K7");
  EXPECT_EQ(k7->description, "Eight-core part of the K7 line");
  EXPECT_EQ(k7->family, "Korvane K7");
  EXPECT_EQ(k7->cores, 8);
  EXPECT_EQ(k7->threads, 8);
  EXPECT_EQ(k7->frequency, 2800);
  EXPECT_EQ(k7->codename, "Lumen");
  EXPECT_EQ(k7->package, "BGA-1100");
  EXPECT_EQ(k7->kind(), "processor");
  EXPECT_EQ(k7->table_name(), "processors");

  // Row 4 has neither codename nor package. SQLite answers a null column with a null text pointer,
  // from which no std::string may be built, so the reader has to turn it into an empty string.
  const std::shared_ptr<CPUModel> generic = CPUModel::find_by_id(4);
  ASSERT_NE(generic, nullptr);
  EXPECT_EQ(generic->codename, "");
  EXPECT_EQ(generic->package, "");

  // An id without a row is an answer, not an error: the pointer is null and nothing is thrown.
  EXPECT_EQ(CPUModel::find_by_id(999), nullptr);
  EXPECT_EQ(CPUModel::find_by_id(0), nullptr);
}

// Spaces, tabs and line ends are dropped at both ends of the brand and the rest is compared as it
// stands. Three trailing blanks still find row 4, while a doubled blank between the words or small
// letters find nothing. Two different brands lead to row 2, since a processor can have several
// identifiers.
TEST(CPUModelTest, BrandIsLookedUpWithoutSurroundingBlanks) {
  const struct {
    const char* brand;
    int32_t id;  // 0: not found
  } cases[] = {
      {"ARM ARMv8", 4},          {"ARM ARMv8   ", 4},      {" \t ARM ARMv8\r\n", 4},
      {"Korvane K7-8200B", 2},   {"Korvane K7-8200", 2},   {"Qualcomm QUILL5", 5},
      {"ARM  ARMv8", 0},         {"arm armv8", 0},         {"ARM ARMv9", 0},
      {"", 0},                   {"   ", 0},
  };
  for (const auto& c : cases) {
    // The quotes make leading and trailing blanks visible in a failure message.
    SCOPED_TRACE(testing::Message() << "\"" << c.brand << "\"");
    const std::shared_ptr<CPUModel> model = CPUModel::find_by_brand(c.brand);
    if (c.id == 0) {
      EXPECT_EQ(model, nullptr);
    } else {
      // Stops before a null model is read. It ends the whole test, so the cases after a failing
      // one are not run.
      ASSERT_NE(model, nullptr);
      EXPECT_EQ(model->id, c.id);
    }
  }
}

// The lookup tries the given board first and, on a miss, the same model with an empty board.
// PG-ONE-PLUS with "whatever" misses, then finds row 2 through its empty board. PG-ONE with
// "other_board" misses both times, because its row names a board of its own.
TEST(AndroidModelTest, EmptyMotherboardRowMatchesAnyBoard) {
  const struct {
    const char* model;
    const char* motherboard;
    int32_t id;  // 0: not found
  } cases[] = {
      {"PG-ONE", "pelago_one", 1},
      {"PG-ONE", "other_board", 0},   // listed only with its own board
      {"PG-ONE-PLUS", "whatever", 2},  // listed with an empty board
      {"PG-ONE-PLUS", "", 2},
      {"TT-10", "tessel_b", 5},
      {"TT-10", "tessel_c", 0},
      {"PG-FOLD", "", 0},  // its processor is not catalogued
      {"NO-SUCH", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.model << " / " << c.motherboard);
    const std::shared_ptr<AndroidModel> model = AndroidModel::find(c.model, c.motherboard);
    if (c.id == 0) {
      EXPECT_EQ(model, nullptr);
    } else {
      ASSERT_NE(model, nullptr);
      EXPECT_EQ(model->id, c.id);
    }
  }

  // The processor's name comes from the joined processors row, not from a column of the device.
  // That is why a device whose processor is not catalogued cannot be found at all.
  const std::shared_ptr<AndroidModel> plus = AndroidModel::find("PG-ONE-PLUS", "board");
  ASSERT_NE(plus, nullptr);
  EXPECT_EQ(plus->name, "Pelago One Plus");
  EXPECT_EQ(plus->family, "Pelago");
  EXPECT_EQ(plus->processor_name, "Quill Q5");
  EXPECT_EQ(plus->kind(), "android");
  EXPECT_EQ(plus->table_name(), "android_devices");
}

// The statement joins both the identifiers and the processors, and an inner join drops a device
// that lacks either. Id 4 therefore answers null just as the unknown id 999 does.
TEST(AndroidModelTest, FindByIdNeedsAnIdentifierAndACataloguedProcessor) {
  const std::shared_ptr<AndroidModel> tablet = AndroidModel::find_by_id(5);
  ASSERT_NE(tablet, nullptr);
  EXPECT_EQ(tablet->name, "Tessel Tab 10");
  EXPECT_EQ(tablet->processor_name, "Korvane K7");
  EXPECT_EQ(AndroidModel::find_by_id(4), nullptr);
  EXPECT_EQ(AndroidModel::find_by_id(999), nullptr);
}

// The processor's name and frequency are columns of ios_devices itself, so unlike the Android and
// Mac lookups this one needs no catalogued processor. The model identifier is compared with its
// case: "lumo12,2" finds nothing.
TEST(iOSModelTest, FindsByModelIdentifierAndId) {
  const std::shared_ptr<iOSModel> phone = iOSModel::find("Lumo12,2");
  ASSERT_NE(phone, nullptr);
  EXPECT_EQ(phone->id, 1);
  EXPECT_EQ(phone->name, "Lumo Phone 12");
  EXPECT_EQ(phone->processor_name, "Ostrava A14");
  EXPECT_EQ(phone->processor_frequency, 3000);
  EXPECT_EQ(phone->kind(), "ios");
  EXPECT_EQ(phone->table_name(), "ios_devices");

  EXPECT_EQ(iOSModel::find("lumo12,2"), nullptr);
  ASSERT_NE(iOSModel::find_by_id(3), nullptr);
  EXPECT_EQ(iOSModel::find_by_id(3)->family, "Lumo Pad");
  // A device without a model identifier cannot be found by id either.
  EXPECT_EQ(iOSModel::find_by_id(4), nullptr);
}

// The brand has to be an identifier of the very processor the Mac's row points to, so model and
// brand must fit together. Blanks around the brand are removed by SQL's trim, which is narrower
// than the trimming in CPUModel::find_by_brand.
TEST(MacModelTest, BrandMustBelongToTheMacsProcessor) {
  const std::shared_ptr<MacModel> air = MacModel::find("LumoBook1,1", "  Ostrava X1 ");
  ASSERT_NE(air, nullptr);
  EXPECT_EQ(air->id, 1);
  EXPECT_EQ(air->name, "Lumo Book Air");
  EXPECT_EQ(air->processor_name, "Ostrava X1");
  EXPECT_EQ(air->kind(), "mac");
  EXPECT_EQ(air->table_name(), "macs");

  // The statement's trim drops spaces only.
  EXPECT_EQ(MacModel::find("LumoBook1,1", "Ostrava X1\t"), nullptr);
  // The model is known here, but this is the brand of another Mac's processor, so the pair matches
  // no row.
  EXPECT_EQ(MacModel::find("LumoBook1,1", "Ostrava X1 Pro"), nullptr);
  EXPECT_EQ(MacModel::find("LumoBook9,9", "Ostrava X1"), nullptr);

  // Without a brand the model alone decides, and the processor follows from the Mac's row.
  const std::shared_ptr<MacModel> pro = MacModel::find_by_model("LumoBook2,1");
  ASSERT_NE(pro, nullptr);
  EXPECT_EQ(pro->id, 2);
  EXPECT_EQ(pro->processor_name, "Ostrava X1 Pro");
  EXPECT_EQ(MacModel::find_by_model("LumoBook9,9"), nullptr);
  ASSERT_NE(MacModel::find_by_id(3), nullptr);
  EXPECT_EQ(MacModel::find_by_id(4), nullptr);  // processor not catalogued
}

// The kind is compared whole and with its case, so "Processor" and "mac " with a trailing blank
// are both unknown. An unknown kind and an unknown id give the same null pointer.
TEST(MakeModelTest, KindTextMustMatchExactly) {
  const struct {
    const char* kind;
    int32_t id;
    bool found;
  } cases[] = {
      {"processor", 1, true}, {"android", 1, true},  {"ios", 1, true},   {"mac", 1, true},
      {"processor", 999, false}, {"Processor", 1, false}, {"IOS", 1, false},
      {"mac ", 1, false},     {"cpu", 1, false},     {"", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.kind << "\" " << c.id);
    const std::shared_ptr<Model> model = make_model(c.kind, c.id);
    // Compares being found rather than the pointer, so one check serves both outcomes. Past it a
    // null model is an expected miss, which has no fields to compare.
    ASSERT_EQ(model != nullptr, c.found);
    if (!model) continue;
    EXPECT_EQ(model->kind(), c.kind);
    EXPECT_EQ(model->id, c.id);
  }

  // Created after the loop, so the statements of the cases above are not in its list. Id 1 exists
  // for every known kind, which leaves the kind text as the only reason for the null result.
  StatementRecorder recorder(gadget_database());
  EXPECT_EQ(make_model("Processor", 1), nullptr);
  EXPECT_TRUE(recorder.statements.empty()) << "an unknown kind must not reach the database";
}

// The family is gathered in two steps: a statement collects the ids of the rows with the same
// family text, then each id is read back as a full model. The model that was asked is among them,
// so row 2 answers 1, 2 and 3.
TEST(FindByFamilyTest, AnswersTheWholeFamilyItselfIncluded) {
  const std::shared_ptr<CPUModel> k7 = CPUModel::find_by_id(2);
  ASSERT_NE(k7, nullptr);
  const std::vector<std::shared_ptr<Model>> family = k7->find_by_family();
  ASSERT_EQ(family.size(), 3u);
  std::vector<int32_t> ids = ids_of(family);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
  for (const auto& member : family) {
    EXPECT_EQ(member->kind(), "processor");
    EXPECT_EQ(member->family, "Korvane K7");
    // The list holds base pointers, but each must point to a complete CPUModel, not to a bare
    // Model with the common fields.
    EXPECT_NE(dynamic_cast<CPUModel*>(member.get()), nullptr);
  }
}

TEST(FindByFamilyTest, LeavesOutRowsThatDoNotReadBack) {
  // Pelago Fold's processor and Lumo Studio's are not catalogued.
  const std::shared_ptr<AndroidModel> pelago = AndroidModel::find_by_id(1);
  ASSERT_NE(pelago, nullptr);
  // The ids come from the device table alone, while reading one back also joins the processors. A
  // row that fails the second step is skipped, and no null pointer takes its place: ids_of would
  // dereference it.
  std::vector<int32_t> ids = ids_of(pelago->find_by_family());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));

  const std::shared_ptr<MacModel> mini = MacModel::find_by_id(3);
  ASSERT_NE(mini, nullptr);
  EXPECT_EQ(ids_of(mini->find_by_family()), (std::vector<int32_t>{3}));

  // The lookup needs only the family text, so a model filled by hand will do. A family without
  // rows gives an empty list.
  CPUModel stranger;
  stranger.family = "No such family";
  EXPECT_TRUE(stranger.find_by_family().empty());
}

// Ten calls give eleven statements, since the Android lookup runs twice. The texts are compared
// character by character, including the runs of blanks, and keep their question marks because the
// recorder shows the statement and not the bound values. The expected list follows the order of
// the calls below, so a new call needs its text at the same position.
TEST(DeviceModelStatementsTest, AreRunExactlyAsTheCatalogueExpects) {
  const std::vector<std::string> expected = {
      "SELECT processors.id  , processors.name  , processors.description  , processors.family  , "
      "processors.cores  , processors.threads  , processors.frequency  , processors.codename  , "
      "processors.package FROM processors WHERE processors.id = ?;",
      "SELECT processors.id  , processors.name  , processors.description  , processors.family  , "
      "processors.cores  , processors.threads  , processors.frequency  , processors.codename  , "
      "processors.package FROM processors JOIN processor_identifiers WHERE "
      "processor_identifiers.processor_id = processors.id AND processor_identifiers.cpu_brand = ?;",
      "SELECT android_devices.id   , android_devices.name   , android_devices.description   , "
      "android_devices.family   , processors.name   , processors.cores   , "
      "android_devices.processor_frequency FROM android_devices JOIN android_device_identifiers ON "
      "android_devices.id = android_device_identifiers.android_device_id JOIN processors ON "
      "android_devices.processor_id = processors.id WHERE android_devices.id = ?;",
      // The board miss runs the statement a second time with an empty board.
      "SELECT android_devices.id   , android_devices.name   , android_devices.description   , "
      "android_devices.family   , processors.name   , processors.cores   , "
      "android_devices.processor_frequency FROM android_devices JOIN android_device_identifiers ON "
      "android_devices.id = android_device_identifiers.android_device_id JOIN processors ON "
      "android_devices.processor_id = processors.id WHERE android_device_identifiers.model = ? AND "
      "android_device_identifiers.motherboard = ?;",
      "SELECT android_devices.id   , android_devices.name   , android_devices.description   , "
      "android_devices.family   , processors.name   , processors.cores   , "
      "android_devices.processor_frequency FROM android_devices JOIN android_device_identifiers ON "
      "android_devices.id = android_device_identifiers.android_device_id JOIN processors ON "
      "android_devices.processor_id = processors.id WHERE android_device_identifiers.model = ? AND "
      "android_device_identifiers.motherboard = ?;",
      "SELECT ios_devices.id  , ios_devices.name  , ios_devices.description  , "
      "ios_devices.family  , ios_devices.processor_name  , ios_devices.processor_frequency FROM "
      "ios_devices JOIN ios_device_identifiers WHERE ios_device_identifiers.ios_device_id = "
      "ios_devices.id AND "
      "ios_devices.id = ?;",
      "SELECT ios_devices.id  , ios_devices.name  , ios_devices.description  , "
      "ios_devices.family  , ios_devices.processor_name  , ios_devices.processor_frequency FROM "
      "ios_devices JOIN ios_device_identifiers WHERE ios_device_identifiers.ios_device_id = "
      "ios_devices.id AND "
      "ios_device_identifiers.model = ?;",
      "SELECT macs.id  , macs.name  , macs.description  , macs.family  , processors.name FROM macs "
      "JOIN processors ON macs.processor_id = processors.id WHERE macs.id = ?;",
      "SELECT macs.id  , macs.name  , macs.description  , macs.family  , processors.name FROM macs "
      "JOIN processors ON macs.processor_id = processors.id WHERE macs.model = ?;",
      "SELECT macs.id  , macs.name  , macs.description  , macs.family  , processors.name FROM macs "
      "JOIN processors JOIN processor_identifiers WHERE macs.processor_id = processors.id  AND "
      "processor_identifiers.processor_id = processors.id  AND macs.model = ?  AND "
      "processor_identifiers.cpu_brand = trim(?);",
      "SELECT id FROM macs WHERE family = ?",
  };
  // No row has this family, so only the statement that collects the ids is run. A family with
  // members would add one more statement for each member read back.
  MacModel nobody;
  nobody.family = "none";
  // Records from here on. The results of the lookups are ignored: a miss such as brand "x" runs
  // its statement just as a hit does.
  StatementRecorder recorder(gadget_database());
  CPUModel::find_by_id(1);
  CPUModel::find_by_brand("x");
  AndroidModel::find_by_id(1);
  AndroidModel::find("PG-ONE-PLUS", "board");
  iOSModel::find_by_id(1);
  iOSModel::find("x");
  MacModel::find_by_id(1);
  MacModel::find_by_model("x");
  MacModel::find("x", "y");
  nobody.find_by_family();
  EXPECT_EQ(recorder.statements, expected);
}

// Every test here runs on a database that cannot be opened: the asset is
// gone, and the handle is opened afresh by the first lookup.
class MissingCatalogueTest : public testing::Test {
 protected:
  // Both steps are needed. With the old handle kept, lookups would go on answering from it; with
  // the asset kept, opening it again would succeed.
  void SetUp() override {
    detail::reset_gadget_database();
    base::AssetManager::instance()->clear();
  }
  // A failed open is remembered, so loading the archive is not enough: without the reset, later
  // tests would keep the null handle. The archive comes first so that the next open finds the
  // asset. GoogleTest runs this even after a failed assertion.
  void TearDown() override {
    base::AssetManager::instance()->load_archive("veltrix.kvrx");
    detail::reset_gadget_database();
  }
};

// The open is tried once and its failure kept, so six lookups leave one open error but six prepare
// errors. Each lookup stops at its first failed prepare, which is why the Android one adds no
// second attempt with an empty board.
TEST_F(MissingCatalogueTest, LogsTheOpenOnceAndThrowsFromEveryLookup) {
  // Must be in force before the first lookup, or the records might not reach the stream captured
  // below.
  gadget_test::LogToStderr log;
  testing::internal::CaptureStderr();
  EXPECT_THROW(CPUModel::find_by_id(1), std::runtime_error);
  EXPECT_THROW(CPUModel::find_by_brand("ARM ARMv8"), std::runtime_error);
  EXPECT_THROW(AndroidModel::find("PG-ONE", ""), std::runtime_error);
  EXPECT_THROW(iOSModel::find("Lumo12,1"), std::runtime_error);
  EXPECT_THROW(MacModel::find_by_model("LumoBook1,1"), std::runtime_error);
  // The family is empty, but that plays no part: preparing the statement fails before any value is
  // compared.
  CPUModel model;
  EXPECT_THROW(model.find_by_family(), std::runtime_error);
  EXPECT_EQ(gadget_database(), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(gadget_test::count_of(err, "sqlite3_open() failed with error code "), 1) << err;
  // Five lookups fail in the call with this text and one in the call below, which together account
  // for the six.
  EXPECT_EQ(gadget_test::count_of(err, "sqlite3_prepare_v2(db, sql, -1, &stmt, NULL) failed "),
            5)
      << err;
  EXPECT_EQ(gadget_test::count_of(
                err, "sqlite3_prepare_v2(db, query.data(), query.length(), &stmt, NULL) failed "),
            1)
      << err;
}

// With no handle to ask, the exception carries SQLite's message for a null one. The test fetches
// that text from SQLite instead of spelling it out.
TEST_F(MissingCatalogueTest, ThrowsTheDatabaseMessage) {
  gadget_test::LogToStderr log;
  testing::internal::CaptureStderr();
  // Stays empty if nothing is thrown, and the comparison below then fails.
  std::string message;
  try {
    CPUModel::find_by_id(1);
  } catch (const std::runtime_error& error) {
    // Copied, because the text behind what() ends with the exception.
    message = error.what();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, sqlite3_errmsg(nullptr));
  // The call's line, then the message's line.
  const size_t call = err.find("failed 21");
  // The next search starts at this position, which proves the order of the two lines, so it has to
  // be a real one.
  ASSERT_NE(call, std::string::npos) << err;
  EXPECT_NE(err.find(message, call), std::string::npos) << err;
  EXPECT_EQ(make_model("Processor", 1), nullptr);  // still no database needed
}

}  // namespace
}  // namespace gadget
