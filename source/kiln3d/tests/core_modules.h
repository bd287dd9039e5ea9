#pragma once

#include <gtest/gtest.h>

#include "kiln3d/modules.h"

namespace Kiln3D::testing {

// The engine's GL-free members for one test, and a lowered error flag.
class CoreModulesTest : public ::testing::Test {
 protected:
  CoreModulesTest() {
    Modules::initCore();
    Modules::getError();
  }
  ~CoreModulesTest() override { Modules::release(); }
};

}  // namespace Kiln3D::testing
