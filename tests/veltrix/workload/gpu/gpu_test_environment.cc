// Loads the base and workload archives beside the program (message texts,
// kernel sources) before any test.
#include <gtest/gtest.h>

#include "base/asset_manager.h"

namespace {

class ArchivesEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    base::AssetManager::instance()->load_archive("veltrix.kvrx");
    base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
  }
};

const testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new ArchivesEnvironment);

}  // namespace
