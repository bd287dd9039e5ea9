/*
 * Puts the game's cursor files on a real GLFW window by two routes: decoding one file by hand, and
 * loading the defaults through Cursors. The fixture first links the game's mods into the test's
 * root and resets the resource manager. The tests then read the result back from the window's
 * cursor mode and the current cursor's pointer.
 */
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "chromium/browser/null_browser.h"
#include "client/cursor_file.h"
#include "client/cursors.h"
#include "core/config.h"
#include "core/tests/config_fixture.h"
#include "kiln3d/tests/headless_gl.h"
#include "resources/resource_manager.h"

namespace veldrin::client {
namespace {

namespace fs = std::filesystem;

// The game's own cursors, as the build writes them, on a window of the
// program's own display.
class CursorsGlTest : public veldrin::testing::ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    fs::create_directory_symlink(VELDRIN_GAME_MODS, root_ / "mods");
    Load(core::Config::GetInstance());
    // Comes after the link and the configuration, so that lookups start afresh with both in place.
    res::ResourceManager::GetInstance().Reset();
  }

  GLFWwindow* window_ = Kiln3D::testing::HeadlessGl::window();
  // Members initialise in declaration order, so window_ must stay above.
  GlfwCursorPlatform platform_{window_};
  ResourceCursorSource source_;
  chromium::NullBrowser browser_{[] {}};
};

TEST_F(CursorsGlTest, TheGamesCursorFilesBecomeWindowCursors) {
  std::ifstream in(fs::path(VELDRIN_GAME_MODS) / "brindlemoor/cursors/default.cur",
                   std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  CursorImage image;
  std::string error;
  ASSERT_TRUE(DecodeCursorFile(bytes.str(), image, error)) << error;
  EXPECT_EQ(image.width, 32);
  const Cursor cursor = platform_.Create(image);
  ASSERT_TRUE(cursor);
  platform_.Apply(cursor.get());
  EXPECT_EQ(glfwGetInputMode(window_, GLFW_CURSOR), GLFW_CURSOR_NORMAL);
  // Null hides the pointer; it does not bring back the system arrow.
  platform_.Apply(nullptr);
  EXPECT_EQ(glfwGetInputMode(window_, GLFW_CURSOR), GLFW_CURSOR_HIDDEN);
}

TEST_F(CursorsGlTest, DefaultCursorsLoadThroughTheModsAliases) {
  Cursors cursors(browser_, platform_, source_);
  cursors.LoadDefaultCursors();
  cursors.UpdateCursor({10, 10});
  GLFWcursor* fallback = cursors.GetCurrentCursor();
  // Without this check, a null fallback would let the inequality below pass for any loaded hover
  // cursor.
  ASSERT_NE(fallback, nullptr);
  cursors.SetShowHoverCursor(true);
  // Same position as before, so only the hover flag can account for a different cursor.
  cursors.UpdateCursor({10, 10});
  EXPECT_NE(cursors.GetCurrentCursor(), nullptr);
  EXPECT_NE(cursors.GetCurrentCursor(), fallback);
  EXPECT_EQ(glfwGetInputMode(window_, GLFW_CURSOR), GLFW_CURSOR_NORMAL);
  // The same path twice is one cursor.
  EXPECT_EQ(cursors.LoadCursor("brindlemoor:cursors:hover").get(), cursors.GetCurrentCursor());
}

}  // namespace
}  // namespace veldrin::client
