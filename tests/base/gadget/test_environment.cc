// Loads the base archive before any test, so that the string table holds the
// English texts the formatting tests expect.
#include <gtest/gtest.h>

#include "base/asset_manager.h"
#include "base/string_table.h"

namespace {

class BaseArchiveEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    base::AssetManager::instance()->load_archive("veltrix.kvrx");
    ASSERT_EQ(base::StringTable::instance()->load_string("sysinfo_cores"), "cores");
  }
};

const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new BaseArchiveEnvironment);

}  // namespace
