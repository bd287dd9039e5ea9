// The running engine's manager: settings from the configuration and the
// system folders.
#include "core/config.h"
#include "core/exit_order.h"
#include "core/system.h"
#include "resources/mod_settings.h"
#include "resources/resource_manager.h"

namespace veldrin::res {
namespace {

class ConfigModSettings : public ModSettings {
 public:
  std::filesystem::path GetRootDirectory() const override { return Config().GetRootDirectory(); }
  std::filesystem::path GetDataDirectory() const override {
    return core::Singleton<core::System>::GetInstance().GetTempDirectory();
  }
  std::vector<std::string> GetModOrder() const override { return Config().GetModOrder(); }
  bool IsModEnabled(const std::string& mod, bool defaultValue) const override {
    return Config().Get<bool>("mods." + mod + ".enabled", defaultValue);
  }
  std::string GetModChecksum(const std::string& mod) const override {
    return Config().Get<std::string>("mod_checksums." + mod, std::string());
  }

 private:
  static core::Config& Config() { return core::Singleton<core::Config>::GetInstance(); }
};

}  // namespace

std::unique_ptr<ModSettings> MakeConfigModSettings() {
  return std::make_unique<ConfigModSettings>();
}

ResourceManager& ResourceManager::GetInstance() {
  // The first call comes from the start-up on the main thread, before any
  // other thread exists, so no lock is taken.
  if (!singleton_) {
    singleton_.reset(new ResourceManager(MakeConfigModSettings()));
    core::RegisterExitDestruction(core::ExitSlot::kResourceManager, [] { singleton_.reset(); });
  }
  return *singleton_;
}

}  // namespace veldrin::res
