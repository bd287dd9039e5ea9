// Finding the mods in the "mods" folder and deciding which are loaded.
#include <algorithm>
#include <cctype>
#include <fstream>

#include <Poco/Exception.h>

#include "core/assert.h"
#include "core/log.h"
#include "resources/directory_module.h"
#include "resources/exception.h"
#include "resources/json_tree.h"
#include "resources/mod_settings.h"
#include "resources/read_stream.h"
#include "resources/resource_manager.h"
#include "resources/sha256.h"
#include "resources/zip_module.h"

namespace veldrin::res {
namespace {

constexpr int kMinimumManifestVersion = 3;
const char kArchiveExtension[] = ".smod";
const char kSavedObjects[] = "saved_objects";

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool IsModuleLoaded(const std::map<std::string, std::unique_ptr<IModule>>& modules,
                    const std::string& name) {
  return modules.count(name) != 0;
}

}  // namespace

void ResourceManager::DiscoverModules() {
  DiscoverFolders();
  DiscoverArchives();
  LOG(resources, 1) << (modified_ ? "Modules have been modified by the user!"
                                  : "Modules are verified pristine.");
  OrderModules();
  MountSavedObjects();
}

void ResourceManager::DiscoverFolders() {
  for (const auto& entry : std::filesystem::directory_iterator(modsFolder_)) {
    if (!entry.is_directory()) continue;
    const std::string moduleName = entry.path().filename().string();
    ASSERT(!IsModuleLoaded(modules_, moduleName));
    auto module = std::make_unique<DirectoryModule>(entry.path());
    if (!LoadModuleManifest(moduleName, *module, false).enabled) continue;
    modules_[moduleName] = std::move(module);
    modified_ = true;
  }
}

void ResourceManager::DiscoverArchives() {
  for (const auto& entry : std::filesystem::directory_iterator(modsFolder_)) {
    if (!entry.is_regular_file() || entry.path().extension() != kArchiveExtension) continue;
    const std::string name = entry.path().stem().string();
    if (IsModuleLoaded(modules_, name)) {
      shadowedArchives_.push_back(name);
      continue;
    }
    // A damaged archive costs only its own mod: the start goes on.
    std::unique_ptr<IModule> module;
    try {
      module = std::make_unique<ZipModule>(name, entry.path());
      if (!LoadModuleManifest(name, *module, true).enabled) continue;
    } catch (const Poco::IllegalStateException& e) {
      LOG(resources, 0) << "failed to load smod \"" << name << "\": " << e.message();
      continue;
    } catch (const Poco::Exception& e) {
      LOG(resources, 0) << "failed to load smod \"" << name << "\": " << e.displayText();
      continue;
    } catch (const std::exception& e) {
      LOG(resources, 0) << "failed to load smod \"" << name << "\": " << e.what();
      continue;
    }
    modules_[name] = std::move(module);
    if (!modified_) TestChecksum(name, entry.path());
  }
}

void ResourceManager::TestChecksum(const std::string& name, const std::filesystem::path& archive) {
  const std::string configured = settings_->GetModChecksum(name);
  if (configured.empty()) {
    LOG(resources, 1) << "Could not find hash for module \"" << name << "\".";
    modified_ = true;
    return;
  }
  const std::string expected = LowerCase(configured);
  std::ifstream in(archive, std::ios::in | std::ios::binary);
  if (!in.is_open()) return;
  std::string digest;
  try {
    digest = LowerCase(Sha256Hex(ReadStreamContents(in)));
  } catch (const std::exception& e) {
    LOG(resources, 0) << "Failed to compute checksum for \"" << name << "\": " << e.what();
    return;
  }
  if (digest == expected) return;
  LOG(resources, 1) << "Module \"" << name << "\" hash " << digest << " != " << expected
                    << ".  Assuming user modified.";
  modified_ = true;
}

void ResourceManager::OrderModules() {
  std::vector<std::string> remaining;
  for (const auto& [name, module] : modules_) remaining.push_back(name);
  for (const std::string& name : settings_->GetModOrder()) {
    const auto found = std::find(remaining.begin(), remaining.end(), name);
    if (found == remaining.end()) continue;
    moduleOrder_.push_back(name);
    remaining.erase(found);
  }
  moduleOrder_.insert(moduleOrder_.end(), remaining.begin(), remaining.end());
}

void ResourceManager::MountSavedObjects() {
  const std::filesystem::path folder = settings_->GetDataDirectory() / kSavedObjects;
  std::filesystem::create_directories(folder);
  modules_[kSavedObjects] = std::make_unique<DirectoryModule>(folder);
}

ModuleStatus ResourceManager::LoadModuleManifest(const std::string& name, IModule& module,
                                                 bool /*isArchive*/) {
  ModuleStatus result;
  try {
    const std::shared_ptr<std::istream> stream = module.OpenFile("manifest.json");
    json::Node manifest;
    std::string error;
    if (!stream) {
      LOG(resources, 1) << "error looking for manifest in " << name << ": file not found";
      result.status = ModuleStatus::kNoManifest;
    } else if (!json::Node::Parse(*stream, manifest, error)) {
      LOG(resources, 1) << "Error reading manifest of " << name << ": " << error;
      result.status = ModuleStatus::kNoManifest;
    } else if (!HasPath(manifest, "info.version")) {
      LOG(resources, 1) << "Manifest of " << name << " is missing \"version\" in \"info\" header.";
      result.status = ModuleStatus::kNoManifest;
    } else {
      const int version = manifest.Get<int>("info.version", 0);
      if (version < kMinimumManifestVersion) {
        LOG(resources, 1) << "Module " << name << " version " << version
                          << " is out of data (expected: " << kMinimumManifestVersion << ")";
        result.status = ModuleStatus::kOutOfDate;
      } else {
        if (HasPath(manifest, "info.deferred_load")) {
          LOG(resources, 1) << "Module " << name << " version " << version << " is deferred load)";
          result.status = ModuleStatus::kDeferred;
        } else {
          const bool byDefault = manifest.Get<bool>("info.default_enabled", true);
          result.enabled = settings_->IsModEnabled(name, byDefault);
        }
        if (manifest.Get<bool>("info.required", false)) {
          result.enabled = true;
          result.status = ModuleStatus::kRequired;
        }
      }
    }
  } catch (const Poco::Exception&) {
    throw;  // a damaged archive: discovery drops the whole module
  } catch (const std::exception& e) {
    LOG(resources, 1) << "error looking for manifest in " << name << ": " << e.what();
    result = ModuleStatus{false, ModuleStatus::kNoManifest};
  }
  statuses_[name] = result;
  return result;
}

}  // namespace veldrin::res
