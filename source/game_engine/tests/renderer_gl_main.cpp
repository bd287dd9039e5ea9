// The renderer's GL tests: one Xvfb of the program's own; each case's
// renderer opens its own window on it.
#include <gtest/gtest.h>

#include "kiln3d/tests/headless_gl.h"

namespace {

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string error = Kiln3D::testing::HeadlessGl::startDisplay();
    ASSERT_TRUE(error.empty()) << error;
  }
  void TearDown() override { Kiln3D::testing::HeadlessGl::stop(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);
  return RUN_ALL_TESTS();
}
