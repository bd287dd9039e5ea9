// The engine library reaches Lua only through the runtime it loads by name.
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace veldrin::lua {
namespace {

std::string ReadCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  std::string output;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
  return output;
}

TEST(EngineLibrary, LinksNoLuaLibrary) {
  const std::string dynamic =
      ReadCommand(std::string("readelf -d '") + VELDRIN_ENGINE_LIBRARY_PATH + "'");
  ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("liblua"), std::string::npos) << dynamic;
}

}  // namespace
}  // namespace veldrin::lua
