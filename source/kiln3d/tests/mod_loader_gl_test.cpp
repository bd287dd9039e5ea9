// Names from mod files reach the disk only through the mod lookup: a test
// loader in the facade's place reads every unloaded resource through
// res::ResourceManager::OpenResource.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/tests/log_file.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/tests/engine_fixture.h"
#include "kiln3d/tests/texture_files.h"
#include "kiln3d/texture_resource.h"
#include "resources/exception.h"
#include "resources/mod_settings.h"
#include "resources/resource_manager.h"

namespace Kiln3D {
namespace {

using testing::EngineTest;
using veldrin::testing::LogFile;

// Settings for a mod lookup confined to one folder: they give no load order, and they leave each
// mod in the enabled state the lookup passes as its default.
class FolderSettings : public veldrin::res::ModSettings {
 public:
  explicit FolderSettings(std::filesystem::path root) : _root(std::move(root)) {}
  std::filesystem::path GetRootDirectory() const override { return _root; }
  std::filesystem::path GetDataDirectory() const override { return _root / "data"; }
  std::vector<std::string> GetModOrder() const override { return {}; }
  bool IsModEnabled(const std::string&, bool defaultValue) const override { return defaultValue; }
  std::string GetModChecksum(const std::string&) const override { return ""; }

 private:
  std::filesystem::path _root;
};

void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Lays out a small mod tree on disk and routes the engine's loader to it. The loader lambda
// captures the fixture and uses _mods, so neither may go away while it is installed.
class ModLoaderTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The process id keeps test processes running side by side out of each other's folders; the
    // removal clears what an earlier process with the same id may have left.
    _root = std::filesystem::temp_directory_path() / ("kiln3d_mods_" + std::to_string(getpid()));
    std::filesystem::remove_all(_root);
    Write(_root / "mods/test/manifest.json", R"({"info": {"version": 3}})");
    const uint8_t green[4] = {0, 255, 0, 255};
    Write(_root / "mods/test/t/green.png",
          Kiln3D::testing::PngFile(4, 4, Kiln3D::testing::Solid(4, 4, green)));
    // Counted from mods/test, the name "../../secret.png" leads exactly here. The file exists, so
    // a failed load cannot be put down to a missing file.
    Write(_root / "secret.png", "never read");
    _mods =
        std::make_unique<veldrin::res::ResourceManager>(std::make_unique<FolderSettings>(_root));
    Modules::resMan().setLoader([this](uint32_t handle) {
      Resource* resource = Modules::resMan().resolveResHandle(handle);
      try {
        const auto stream = _mods->OpenResource(resource->getName());
        // Copies the stream byte for byte; the size goes along separately because image data may
        // hold zero bytes.
        const std::string bytes{std::istreambuf_iterator<char>(*stream), {}};
        return resource->load(bytes.data(), int32_t(bytes.size()));
      } catch (const veldrin::res::Exception& e) {
        // A refused or missing name becomes a warning and a failed load, so this exception does
        // not travel on into the engine code that asked for the resource.
        Modules::log().writeWarning("Resource '%s' not loaded: %s", resource->getName().c_str(),
                                    e.what());
        return false;
      }
    });
  }
  void TearDown() override {
    // The loader goes first, because it reaches into _mods; the folder goes last, once nothing
    // reads from it.
    Modules::resMan().setLoader(nullptr);
    EngineTest::TearDown();
    _mods.reset();
    std::filesystem::remove_all(_root);
  }

  std::filesystem::path _root;
  std::unique_ptr<veldrin::res::ResourceManager> _mods;
};

TEST_F(ModLoaderTest, NamesLeadNowhereButIntoTheMods) {
  LogFile log;
  const std::string json =
      R"({"samplers": [{"name": "a", "map": "test/t/green.png"}, {"name": "b", "map": "../../secret.png"}]})";
  // The material skips the loader and is parsed from the string below, so only its two textures go
  // through the mod lookup.
  Modules::resMan().addResource(MaterialResource::kType, "test/m.json", ResourceFlags::SkipLoader,
                                true);
  auto* material = static_cast<MaterialResource*>(
      Modules::resMan().findResource(MaterialResource::kType, "test/m.json"));
  ASSERT_TRUE(material->load(json.data(), int32_t(json.size())));
  const auto& samplers = material->getSamplers();
  auto* green = static_cast<TextureResource*>(samplers[0].texture.get());
  auto* outside = static_cast<TextureResource*>(samplers[1].texture.get());
  ASSERT_NE(green, nullptr);
  ASSERT_NE(outside, nullptr);
  EXPECT_TRUE(green->isLoaded());
  EXPECT_EQ(green->getWidth(), 4);
  EXPECT_FALSE(outside->isLoaded());
  EXPECT_EQ(outside->getTexObject(), TextureResource::defaultTex2D());
  // Exactly one line proves that the name was tried and refused, and that the load was not
  // repeated.
  size_t lines = 0;
  for (const std::string& line : log.Lines())
    lines += line.find("Resource '../../secret.png' not loaded") != std::string::npos;
  EXPECT_EQ(lines, 1u);
}

}  // namespace
}  // namespace Kiln3D
