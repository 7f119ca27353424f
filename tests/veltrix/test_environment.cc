// Loads the base archive, which carries the databases, before any test.
#include <gtest/gtest.h>

#include "base/asset_manager.h"

namespace {

class BaseArchiveEnvironment : public testing::Environment {
 public:
  void SetUp() override { base::AssetManager::instance()->load_archive("veltrix.kvrx"); }
};

const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new BaseArchiveEnvironment);

}  // namespace
