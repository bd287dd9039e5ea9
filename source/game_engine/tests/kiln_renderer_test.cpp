#include "game_engine/legacy_game_engine/kiln_renderer.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "core/tests/category_level.h"
#include "core/tests/log_file.h"

namespace veldrin::game_engine {
namespace {

// Construction touches neither the window library nor the engine, so the
// window library's error reports can be followed without a display.
TEST(KilnRendererErrors, WindowLibraryErrorsAreLoggedAndKept) {
  testing::ScopedCategoryLevel level(log::categories.game_engine, 5);
  testing::LogFile log;
  KilnRenderer renderer;
  EXPECT_EQ(renderer.GetLastWindowError(), "none");

  renderer.OnWindowError(0, "hint ignored");
  EXPECT_EQ(renderer.GetLastWindowError(), "none");

  std::ostringstream box;
  std::streambuf* standardError = std::cerr.rdbuf(box.rdbuf());
  renderer.OnWindowError(65544, "X11: The DISPLAY environment variable is missing");
  EXPECT_TRUE(box.str().empty());
  renderer.OnWindowError(65542, "GLX: No GLX extension");
  std::cerr.rdbuf(standardError);
  EXPECT_EQ(renderer.GetLastWindowError(), "GLX: No GLX extension (code: 65542)");
  // No dialog here: the box's text goes to standard error and the log.
  EXPECT_EQ(box.str().rfind("Could not find OpenGL.", 0), 0u) << box.str();
  EXPECT_NE(box.str().find("https://"), std::string::npos);

  std::string all;
  for (const std::string& line : log.Messages()) all += line + "\n";
  EXPECT_NE(all.find("glfw: hint ignored"), std::string::npos) << all;
  EXPECT_NE(all.find("GLFW Error (65544): X11: The DISPLAY environment variable is missing"),
            std::string::npos);
  EXPECT_NE(all.find("Could not find OpenGL."), std::string::npos);
}

}  // namespace
}  // namespace veldrin::game_engine
