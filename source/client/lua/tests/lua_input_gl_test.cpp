// Key and button state from client scripts on a real window: every code
// reaches the window library, which reports the ones outside its range.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/lua/lua_input.h"
#include "kiln3d/tests/headless_gl.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"

namespace veldrin::lua::client::testing {
namespace {

std::vector<int> reported;

void Record(int code, const char*) { reported.push_back(code); }

class InputKeysGlTest : public lua::testing::ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    MakeHost();
    luabind::module(
        L)[luabind::namespace_("_veldrin")[luabind::namespace_("client")[InputBindings()]]];
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window_ = glfwCreateWindow(64, 64, "keys", nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    glfwMakeContextCurrent(window_);
    // Its one window closes before the exit; the driver stays for the leak
    // check, which then tells Mesa's allocations from ours.
    Kiln3D::testing::HeadlessGl::keepDriverLoaded();
    previous_ = glfwSetErrorCallback(&Record);
    reported.clear();
  }
  void TearDown() override {
    glfwSetErrorCallback(previous_);
    glfwMakeContextCurrent(nullptr);
    if (window_) glfwDestroyWindow(window_);
    ScriptHostTest::TearDown();
  }

  GLFWwindow* window_ = nullptr;
  GLFWerrorfun previous_ = nullptr;
};

TEST_F(InputKeysGlTest, NothingIsHeldAndCodesOutsideTheRangeAreReportedByTheWindowLibrary) {
  ASSERT_EQ(Run(R"(
    local c = _veldrin.client
    for _, key in ipairs({32, 65, 256, 348, -1, 31, 349}) do
      assert(c.is_key_down(key) == false, key)
    end
    for _, button in ipairs({0, 7, -1, 8}) do
      assert(c.is_mouse_button_down(button) == false, button)
    end)"),
            "");
  // GLFW 3.3's range is 32 to 348 for keys, 0 to 7 for buttons.
  EXPECT_EQ(reported, (std::vector<int>(5, GLFW_INVALID_ENUM)));
}

}  // namespace
}  // namespace veldrin::lua::client::testing
