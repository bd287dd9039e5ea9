/*
 * Builds a configuration root on disk for tests and programs that need mods without the real
 * content. PrepareServerRoot empties the root, writes and loads its configuration, then lays the
 * mods down and resets the shared resource manager.
 */
#include "lib/lua/script_host/tests/fixture_mods.h"

#include <unistd.h>

#include <fstream>

#include "core/config.h"
#include "lib/lua/tests/runtime_fixture.h"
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
  // The stream is a temporary, so the text is flushed and closed when the statement ends.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::filesystem::path PrepareServerRoot(const std::string& program,
                                        const std::string& serverModule) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / (program + "_" + std::to_string(::getpid()));
  // An earlier process with the same pid may have left its root (saves, other
  // mod files): they would be read as this program's.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  std::ofstream(root / "brindlemoor.json") << "{\"game\": {\"noidle\": true}}";
  // argv needs writable characters, so both arguments live in named strings that outlast the Load
  // call.
  std::string name = program;
  std::string rootArg = "root-dir=" + root.string();
  char* argv[] = {name.data(), rootArg.data()};
  core::Config::GetInstance().Load(2, argv);
  LoadRuntimeOnce();
  InstallFixtureMods(root);
  // Written after the copy, which overwrites files of the same name. The reset inside
  // InstallFixtureMods came before this file, hence another one below.
  WriteModFile(root, "veldrin", "server.lua", serverModule);
  res::ResourceManager::GetInstance().Reset();
  return root;
}

}  // namespace veldrin::lua::testing
