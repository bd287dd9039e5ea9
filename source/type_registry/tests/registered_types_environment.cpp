// The converters are registered once per process, as at start-up, before
// any test runs.
#include <gtest/gtest.h>

#include "type_registry/register_all_types.h"

namespace {

class RegisteredTypes : public ::testing::Environment {
 public:
  void SetUp() override { veldrin::type_registry::RegisterAllTypes(); }
};

::testing::Environment* const kRegisteredTypes =
    ::testing::AddGlobalTestEnvironment(new RegisteredTypes);

}  // namespace
