// Every integration test process gets its tools folder before the first test
// runs (see shared_tools_dir in support/fake_tools.h).
#include <gtest/gtest.h>

#include "support/fake_tools.h"

namespace {

class ToolsEnvironment : public testing::Environment {
 public:
  void SetUp() override { kv::test::install_shared_tools_dir(); }
  void TearDown() override { kv::test::remove_shared_tools_dir(); }
};

[[maybe_unused]] testing::Environment* const tools_environment =
    testing::AddGlobalTestEnvironment(new ToolsEnvironment);

}  // namespace
