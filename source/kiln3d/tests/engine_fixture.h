#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kiln3d/modules.h"
#include "kiln3d/render_device.h"
#include "kiln3d/renderer.h"

namespace Kiln3D::testing {

// The engine started on the test program's context for one test.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Modules::init(2, 0, false, false));
    Modules::getError();
  }
  void TearDown() override { Modules::release(); }

  static RenderDevice& device() { return Modules::renderDevice(); }
  static Renderer& renderer() { return Modules::renderer(); }
};

// The value of an environment variable the knob variants set, or "".
inline std::string Knob(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace Kiln3D::testing
