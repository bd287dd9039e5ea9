#include "app/application.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace veldrin::client {
namespace {

TEST(Application, WithoutX64FolderDropsOnlyAnX64LastComponent) {
  struct Case {
    const char* directory;
    const char* expected;
  };
  const Case cases[] = {
      {"/games/castle/x64", "/games/castle"},
      {"/d/b/X64", "/d/b"},
      {"/games/castle/x64/", "/games/castle"},
      {"/games/x64bin", "/games/x64bin"},
      {"/games/ax64", "/games/ax64"},
      {"/x64", "/"},
      {"/games", "/games"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    EXPECT_EQ(Application::WithoutX64Folder(c.directory), c.expected);
  }
}

TEST(Application, ShowHelpLooksOnlyAtTheFirstArgument) {
  char program[] = "brindlemoor";
  char help[] = "help";
  char setting[] = "renderer.enable_shadows=true";
  char* none[] = {program, nullptr};
  char* onlyHelp[] = {program, help, nullptr};
  char* settingThenHelp[] = {program, setting, help, nullptr};
  EXPECT_FALSE(Application::ShowHelp(1, none));
  EXPECT_TRUE(Application::ShowHelp(2, onlyHelp));
  EXPECT_FALSE(Application::ShowHelp(3, settingThenHelp));
}

TEST(Application, HelpTextHasNineLinesEndingInTheHelpCommand) {
  const std::string& text = Application::HelpText();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);  // nine lines, three blank ones
  EXPECT_EQ(text.rfind("      brindlemoor help"), text.size() - 22);
  EXPECT_EQ(text.find("Options can be specified on the command-line using the format:\n"), 0u);
}

}  // namespace
}  // namespace veldrin::client
