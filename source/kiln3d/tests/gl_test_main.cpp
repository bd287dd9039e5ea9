// The main of a GL test program: one Xvfb and one context for all its cases.
#include <gtest/gtest.h>

#include "kiln3d/tests/headless_gl.h"

namespace {

class GlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string error = Kiln3D::testing::HeadlessGl::start();
    ASSERT_TRUE(error.empty()) << error;
  }
  void TearDown() override { Kiln3D::testing::HeadlessGl::stop(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new GlEnvironment);
  return RUN_ALL_TESTS();
}
