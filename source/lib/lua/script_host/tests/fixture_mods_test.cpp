/*
 * Plants leftovers where PrepareServerRoot will build its root, then checks that they are gone and
 * that the new server module and the fixture mods are in place.
 */
#include "lib/lua/script_host/tests/fixture_mods.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace veldrin::lua::testing {
namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PrepareServerRootTest, ARootLeftByAnEarlierProcessStartsAfresh) {
  // Must match the path PrepareServerRoot forms, program name, underscore and pid; otherwise the
  // leftovers would lie elsewhere and the checks for their absence would prove nothing.
  const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                     ("veldrin_fixture_root_" + std::to_string(::getpid()));
  const std::filesystem::path stale = root / "mods" / "stale" / "manifest.json";
  std::filesystem::create_directories(stale.parent_path());
  std::ofstream(stale) << "{}";
  std::filesystem::create_directories(root / "saves" / "old");

  EXPECT_EQ(PrepareServerRoot("veldrin_fixture_root", "return 7"), root);
  EXPECT_FALSE(std::filesystem::exists(root / "mods" / "stale"));
  EXPECT_FALSE(std::filesystem::exists(root / "saves"));
  EXPECT_EQ(ReadText(root / "mods" / "veldrin" / "server.lua"), "return 7");
  // Shows that the mods were copied after the old root was emptied.
  EXPECT_TRUE(std::filesystem::exists(root / "mods" / "fixture"));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace veldrin::lua::testing
