/*
 * Checks two services the manager offers for Lua scripts: handing out script text unchanged, from
 * a folder mod as well as from a zip mod, and reporting a memory figure that is supplied by a
 * function registered from outside.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "resources/exception.h"
#include "resources/memory_report.h"
#include "resources/tests/manager_fixture.h"

namespace veldrin::res {
namespace {

using test::ErrorText;
using test::ManagerTest;

class ScriptLoadingTest : public ManagerTest {
 protected:
  // Picks the compiler entry out of a full report. The names are C strings, so they are compared
  // by content and not by pointer. A missing entry is reported as a failure, because the 0
  // returned then is also a value the tests expect.
  size_t CompilerFigure() {
    MemoryReport report;
    Manager().ComputeMemoryUsage(report);
    for (const auto& [name, values] : report) {
      if (std::strcmp(name, "res_manager_compiler") == 0) return values.at(0);
    }
    ADD_FAILURE() << "no compiler figure";
    return 0;
  }
};

TEST_F(ScriptLoadingTest, TextIsHandedOutByteForByte) {
  // The length is given because the text contains a zero byte, at which a string built from the
  // literal alone would end. The mixed line ends show whether a read in text mode or a conversion
  // has touched the bytes.
  const std::string text("-- a\r\nreturn '\0' .. 'x'\n", 24);
  WriteMod("m");
  WriteModFile("m", "scripts/a.lua", text);
  test::WriteZip(Mods() / "z.smod",
                 {{"z/manifest.json", "{\"info\": {\"version\": 3}}"}, {"z/b.lua", text}});
  EXPECT_EQ(Manager().ReadScript("m/scripts/a.lua"), text);
  EXPECT_EQ(Manager().ReadScript("z/b.lua"), text);
  EXPECT_EQ(ErrorText<InvalidFilePath>([&] { Manager().ReadScript("m/scripts/missing.lua"); }),
            "invalid file path 'm/scripts/missing.lua'.");
}

size_t FixedFigure() { return 1234; }

TEST_F(ScriptLoadingTest, CompilerFigureComesFromTheLuaHost) {
  WriteMod("m");
  EXPECT_EQ(CompilerFigure(), 0u);
  // The function is set on the class and not on one manager, so it stays in place when the manager
  // is gone. Setting null brings the figure back to 0, and also keeps the function from leaking
  // into later tests in the same process.
  ResourceManager::SetCompilerFigure(&FixedFigure);
  EXPECT_EQ(CompilerFigure(), 1234u);
  ResourceManager::SetCompilerFigure(nullptr);
  EXPECT_EQ(CompilerFigure(), 0u);
}

}  // namespace
}  // namespace veldrin::res
