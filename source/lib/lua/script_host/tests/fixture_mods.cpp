#include "lib/lua/script_host/tests/fixture_mods.h"

#include <fstream>

#include "resources/resource_manager.h"

namespace veldrin::lua::testing {

void InstallFixtureMods(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "mods");
  std::filesystem::copy(
      VELDRIN_FIXTURE_MODS, root / "mods",
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  res::ResourceManager::GetInstance().Reset();
}

void WriteModFile(const std::filesystem::path& root, const std::string& mod,
                  const std::string& path, const std::string& text) {
  const std::filesystem::path file = root / "mods" / mod / path;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace veldrin::lua::testing
