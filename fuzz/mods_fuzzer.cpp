// Mods into the resource manager, then a lookup of every path they name. The
// first byte chooses the kind: even, the rest is an ".smod" archive; odd, the
// rest is a folder mod, its files as name and content, each ended by a zero
// byte. Beside it lies a fixed folder mod "base", for aliases, overrides
// and mixins to reach.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lib/json/node.h"
#include "resources/manifest.h"
#include "resources/mod_settings.h"
#include "resources/resource_manager.h"

namespace fs = std::filesystem;
namespace fuzz = veldrin::fuzz;
namespace json = veldrin::json;
namespace res = veldrin::res;

namespace {

class Settings : public res::ModSettings {
 public:
  fs::path GetRootDirectory() const override { return fuzz::ScratchFolder() / "root"; }
  fs::path GetDataDirectory() const override { return fuzz::ScratchFolder() / "data"; }
  std::vector<std::string> GetModOrder() const override { return {"base", "fuzz"}; }
  bool IsModEnabled(const std::string&, bool defaultValue) const override { return defaultValue; }
  std::string GetModChecksum(const std::string&) const override { return {}; }
};

fs::path Mods() { return fuzz::ScratchFolder() / "root" / "mods"; }

void WriteBase() {
  fuzz::WriteFile(Mods() / "base" / "manifest.json",
                  R"js({"info": {"version": 3}, "aliases": {"stone": "file(data/stone.json)"}})js");
  fuzz::WriteFile(Mods() / "base" / "data" / "stone.json",
                  R"js({"type": "entity", "mixins": "file(tough.json)", "weight": 3})js");
  fuzz::WriteFile(Mods() / "base" / "data" / "tough.json", R"({"hardness": 9})");
}

// Every text inside a document, for paths and aliases to look up.
void CollectTexts(const json::Node& node, std::set<std::string>& out) {
  if (node.GetType() == json::JSON_STRING) out.insert(node.As<std::string>());
  if (!node.GetName().empty()) out.insert(node.GetName());
  if (node.GetType() != json::JSON_NODE && node.GetType() != json::JSON_ARRAY) return;
  for (const json::Node& child : node) CollectTexts(child, out);
}

template <typename F>
void Try(F&& lookup) {
  try {
    lookup();
  } catch (const std::exception&) {
  }
}

void LookUp(res::ResourceManager& manager, const std::string& path) {
  const auto ignore = [](const json::Node&) {};
  Try([&] { manager.LookupJson(path, ignore); });
  Try([&] { manager.OpenResource(path); });
  Try([&] { manager.LookupQubicleFile(path); });
  Try([&] { manager.LookupAnimation(path); });
  Try([&] { manager.ExpandPath(path, "fuzz/data", true); });
  Try([&] { manager.LookupAlias("fuzz", path); });
  Try([&] { manager.GetScriptPath(path); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpProcess();
  WriteBase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::error_code ignored;
  fs::remove_all(Mods() / "fuzz", ignored);
  fs::remove(Mods() / "fuzz.smod", ignored);
  fs::remove_all(fuzz::ScratchFolder() / "data" / "animations", ignored);

  std::set<std::string> paths = {"fuzz/manifest.json", "base:stone", "fuzz:stone"};
  if (data[0] % 2 == 0) {
    fuzz::WriteFile(Mods() / "fuzz.smod",
                    std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  } else {
    const std::vector<std::string> parts = fuzz::Split(data + 1, size - 1, '\0');
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
      const fs::path name = fs::path(parts[i]).lexically_normal();
      // Only files inside the mod's folder: the input names the mod's
      // files, not the machine's.
      if (name.empty() || name.is_absolute() || *name.begin() == ".." || !name.has_filename())
        continue;
      // A name the file system refuses (too long, say) is left out.
      const fs::path file = Mods() / "fuzz" / name;
      fs::create_directories(file.parent_path(), ignored);
      std::ofstream(file, std::ios::binary) << parts[i + 1];
      paths.insert("fuzz/" + name.generic_string());
    }
  }

  res::ResourceManager manager(std::make_unique<Settings>());
  Try([&] { manager.GetModules(); });
  Try([&] { manager.LookupManifest("fuzz", [&](const res::Manifest&) {}); });
  Try([&] {
    manager.LookupJson("fuzz/manifest.json",
                       [&](const json::Node& node) { CollectTexts(node, paths); });
  });
  for (const std::string& path : paths) {
    LookUp(manager, path);
    LookUp(manager, "fuzz/" + path);
  }
  return 0;
}
