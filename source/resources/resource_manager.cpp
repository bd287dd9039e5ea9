#include "resources/resource_manager.h"

#include "core/assert.h"
#include "core/log.h"
#include "resources/exception.h"
#include "resources/json_tree.h"
#include "resources/mod_settings.h"

namespace veldrin::res {

ResourceManager::ResourceManager(std::unique_ptr<ModSettings> settings)
    : settings_(std::move(settings)) {
  ASSERT(!singleton_);
  Reset();
}

ResourceManager::~ResourceManager() = default;

void ResourceManager::Reset() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  modules_.clear();
  statuses_.clear();
  moduleOrder_.clear();
  appliedManifests_.clear();
  baseMixintos_.clear();
  hotMixintos_.clear();
  baseOverrides_.clear();
  hotOverrides_.clear();
  qubicles_.clear();
  animations_.clear();
  jsonCache_.clear();
  canonicalPaths_.clear();
  shadowedArchives_.clear();
  building_.clear();
  LoadModules();
}

void ResourceManager::LoadModules() {
  modified_ = false;
  modsFolder_ = settings_->GetRootDirectory() / "mods";
  DiscoverModules();
  BuildManifestTables();
}

std::vector<std::string> ResourceManager::GetModuleNames() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return moduleOrder_;
}

json::Node ResourceManager::GetModules() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  json::Node modules;
  for (const std::string& name : moduleOrder_) {
    json::Node manifest;
    try {
      manifest = GetManifest(name).node;
    } catch (const std::exception&) {
      manifest = json::Node();
    }
    AppendMember(modules, name, manifest);
  }
  return modules;
}

Manifest ResourceManager::GetManifest(const std::string& module) {
  try {
    return Manifest{LookupJsonInternal(module + "/manifest.json"), module};
  } catch (const Exception& e) {
    LOG(resources, 1) << "error looking for manifest in " << module << ": " << e.what();
    return Manifest{json::Node(), module};
  }
}

void ResourceManager::LookupManifest(const std::string& module,
                                     const std::function<void(const Manifest&)>& callback) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  callback(GetManifest(module));
}

bool ResourceManager::IsModified() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return modified_;
}

std::map<std::string, ModuleStatus> ResourceManager::GetModuleStatuses() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return statuses_;
}

std::vector<std::string> ResourceManager::GetShadowedArchives() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return shadowedArchives_;
}

IModule* ResourceManager::FindModule(const std::string& name) const {
  const auto found = modules_.find(name);
  return found == modules_.end() ? nullptr : found->second.get();
}

}  // namespace veldrin::res
