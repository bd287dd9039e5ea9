#include "resources/mod_set.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <Poco/Exception.h>

#include "core/assert.h"
#include "core/log.h"
#include "core/start_error.h"
#include "lib/json/kind_name.h"
#include "resources/detail/memory_bytes.h"
#include "resources/directory_module.h"
#include "resources/exception.h"
#include "resources/mod_settings.h"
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

// The member `key` of a manifest when it is an object; absent counts as
// empty, any other kind is reported and ignored.
json::Node ObjectBlock(const json::Node& manifest, const char* key, const std::string& source) {
  if (manifest.FindPath(key) == manifest.end()) return json::Node();
  json::Node block = manifest.Get<json::Node>(key);
  if (block.GetType() == json::JSON_NODE) return block;
  LOG(resources, 1) << "\"" << key << "\" in the manifest of " << source
                    << " is not an object.  ignoring";
  return json::Node();
}

// Members whose entries other readers look up by name, each time they need
// one; those readers take one of another kind as empty. Its author hears of
// it here, once per load.
const char* const kEntryTables[] = {"aliases",           "functions",         "ui",
                                    "components",        "client_components", "controllers",
                                    "client_controllers"};

// Members whose entries each name a script: an entry of another kind makes
// no component or controller, and nothing else would say why.
const char* const kScriptTables[] = {"components", "client_components", "controllers",
                                     "client_controllers"};

void ReportScriptEntriesOfAnotherKind(const json::Node& manifest, const std::string& source) {
  for (const char* table : kScriptTables) {
    const json::Node* block = manifest.FindMember(table);
    if (!block || block->GetType() != json::JSON_NODE) continue;
    for (const json::Node& entry : *block) {
      if (entry.GetType() == json::JSON_STRING) continue;
      LOG(resources, 1) << "\"" << table << "\" entry \"" << entry.GetName()
                        << "\" in the manifest of " << source << " is "
                        << json::KindName(entry.GetType()) << ", not a script path.  ignoring";
    }
  }
}

// A script of a mod is required by a dotted name that begins with the mod's
// name, each dot a folder: a dot in the name itself would make every script
// of the mod one that is looked for in folders it does not have.
bool IsUsableModuleName(const char* kind, const std::string& name) {
  if (name.find('.') == std::string::npos) return true;
  LOG(resources, 1) << "mod " << kind << " \"" << name
                    << "\" is not loaded: its name holds a \".\", and a script path reads each"
                    << " \".\" as a folder";
  return false;
}

}  // namespace

ModSet::ModSet(const ModSettings& settings) : settings_(settings) {}

ModSet::~ModSet() = default;

void ModSet::Load() {
  Clear();
  modified_ = false;
  modsFolder_ = settings_.GetRootDirectory() / "mods";
  // The walk's own error would name neither the folder nor the remedy; a
  // game without its mods cannot start, and no crash is to blame.
  std::error_code error;
  if (!std::filesystem::is_directory(modsFolder_, error))
    throw core::StartError("mods folder " + modsFolder_.string() + " not found");
  DiscoverModules();
}

void ModSet::Clear() {
  modules_.clear();
  statuses_.clear();
  moduleOrder_.clear();
  appliedManifests_.clear();
  baseMixintos_.clear();
  hotMixintos_.clear();
  baseOverrides_.clear();
  hotOverrides_.clear();
  mixintoTargets_.clear();
  shadowedArchives_.clear();
}

void ModSet::DiscoverModules() {
  DiscoverFolders();
  DiscoverArchives();
  LOG(resources, 1) << (modified_ ? "Modules have been modified by the user!"
                                  : "Modules are verified pristine.");
  OrderModules();
  MountSavedObjects();
}

void ModSet::DiscoverFolders() {
  for (const auto& entry : std::filesystem::directory_iterator(modsFolder_)) {
    if (!entry.is_directory()) continue;
    const std::string moduleName = entry.path().filename().string();
    if (!IsUsableModuleName("folder", moduleName)) continue;
    ASSERT(!IsModuleLoaded(modules_, moduleName));
    auto module = std::make_unique<DirectoryModule>(entry.path());
    if (!LoadModuleManifest(moduleName, *module, false).enabled) continue;
    modules_[moduleName] = std::move(module);
    modified_ = true;
  }
}

void ModSet::DiscoverArchives() {
  for (const auto& entry : std::filesystem::directory_iterator(modsFolder_)) {
    if (!entry.is_regular_file() || entry.path().extension() != kArchiveExtension) continue;
    const std::string name = entry.path().stem().string();
    if (!IsUsableModuleName("archive", name)) continue;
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

void ModSet::TestChecksum(const std::string& name, const std::filesystem::path& archive) {
  const std::string configured = settings_.GetModChecksum(name);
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
    digest = LowerCase(Sha256Hex(in));
  } catch (const std::exception& e) {
    LOG(resources, 0) << "Failed to compute checksum for \"" << name << "\": " << e.what();
    return;
  }
  if (digest == expected) return;
  LOG(resources, 1) << "Module \"" << name << "\" hash " << digest << " != " << expected
                    << ".  Assuming user modified.";
  modified_ = true;
}

void ModSet::OrderModules() {
  std::vector<std::string> remaining;
  for (const auto& [name, module] : modules_) remaining.push_back(name);
  for (const std::string& name : settings_.GetModOrder()) {
    const auto found = std::find(remaining.begin(), remaining.end(), name);
    if (found == remaining.end()) continue;
    moduleOrder_.push_back(name);
    remaining.erase(found);
  }
  moduleOrder_.insert(moduleOrder_.end(), remaining.begin(), remaining.end());
}

void ModSet::MountSavedObjects() {
  const std::filesystem::path folder = settings_.GetDataDirectory() / kSavedObjects;
  std::filesystem::create_directories(folder);
  modules_[kSavedObjects] = std::make_unique<DirectoryModule>(folder);
}

ModuleStatus ModSet::LoadModuleManifest(const std::string& name, IModule& module,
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
    } else if (manifest.FindPath("info.version") == manifest.end()) {
      LOG(resources, 1) << "Manifest of " << name << " is missing \"version\" in \"info\" header.";
      result.status = ModuleStatus::kNoManifest;
    } else if (manifest.Get<json::Node>("info.version").GetType() != json::JSON_NUMBER) {
      // Read as a number, a text "3" would be version 0.
      LOG(resources, 1) << "Manifest of " << name
                        << " has a \"version\" in \"info\" that is not a number";
      result.status = ModuleStatus::kOutOfDate;
    } else {
      const int version = manifest.Get<int>("info.version", 0);
      if (version < kMinimumManifestVersion) {
        LOG(resources, 1) << "Module " << name << " version " << version
                          << " is out of data (expected: " << kMinimumManifestVersion << ")";
        result.status = ModuleStatus::kOutOfDate;
      } else {
        if (manifest.FindPath("info.deferred_load") != manifest.end()) {
          LOG(resources, 1) << "Module " << name << " version " << version << " is deferred load)";
          result.status = ModuleStatus::kDeferred;
        } else {
          const bool byDefault = manifest.Get<bool>("info.default_enabled", true);
          result.enabled = settings_.IsModEnabled(name, byDefault);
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

void ModSet::BuildManifestTables(const ManifestLookup& manifestOf, const Canonicalize& canonicalize,
                                 const OverridesAdded& overridesAdded) {
  // A mixinto names its target by a path that another mod's override may
  // redirect, whatever their load order: every override comes first.
  std::vector<std::pair<std::string, json::Node>> mixintos;
  for (const std::string& name : moduleOrder_) {
    // One broken manifest (a bad mixin, say) costs only that mod's tables.
    try {
      const Manifest manifest = manifestOf(name);
      AddOverrides(name, ObjectBlock(manifest.node, "overrides", name), baseOverrides_,
                   canonicalize);
      mixintos.emplace_back(name, ObjectBlock(manifest.node, "mixintos", name));
      for (const char* table : kEntryTables) ObjectBlock(manifest.node, table, name);
      ReportScriptEntriesOfAnotherKind(manifest.node, name);
    } catch (const std::exception& e) {
      LOG(resources, 1) << "error looking for manifest in " << name << ": " << e.what();
    }
    appliedManifests_.push_back(name + "/manifest.json");
  }
  overridesAdded();
  for (const auto& [name, block] : mixintos) {
    try {
      AddMixintos(name, block, baseMixintos_, canonicalize);
    } catch (const std::exception& e) {
      LOG(resources, 1) << "error looking for manifest in " << name << ": " << e.what();
    }
  }
}

bool ModSet::IsManifestApplied(const std::string& path) const {
  return std::find(appliedManifests_.begin(), appliedManifests_.end(), path) !=
         appliedManifests_.end();
}

void ModSet::ApplyManifest(const std::string& path, const json::Node& manifest,
                           const Canonicalize& canonicalize, const OverridesAdded& overridesAdded) {
  appliedManifests_.push_back(path);
  AddOverrides(path, ObjectBlock(manifest, "overrides", path), hotOverrides_, canonicalize);
  overridesAdded();
  ResolveMixintoTargets(canonicalize);
  AddMixintos(path, ObjectBlock(manifest, "mixintos", path), hotMixintos_, canonicalize);
}

// A target that an override now redirects takes its mixins to the file that
// is read for it. A target resolved once still resolves: overrides only add.
void ModSet::ResolveMixintoTargets(const Canonicalize& canonicalize) {
  for (MixintoTarget& target : mixintoTargets_) {
    std::string resolved;
    try {
      resolved = canonicalize(target.written);
    } catch (const std::exception&) {
      continue;
    }
    if (resolved == target.resolved) continue;
    for (MixintoTable* table : {&hotMixintos_, &baseMixintos_}) {
      const auto found = table->find(target.resolved);
      if (found == table->end()) continue;
      std::vector<std::string> mixins = std::move(found->second);
      table->erase(found);
      std::vector<std::string>& into = (*table)[resolved];
      into.insert(into.end(), mixins.begin(), mixins.end());
    }
    target.resolved = std::move(resolved);
  }
}

void ModSet::AddOverrides(const std::string& source, const json::Node& block, PathTable& table,
                          const Canonicalize& canonicalize) {
  for (const json::Node& member : block) {
    const std::string& written = member.GetName();
    std::string key;
    try {
      key = canonicalize(written);
    } catch (const std::exception&) {
      key = written;  // an override may supply a file no module holds
    }
    std::string replacement;
    try {
      replacement = canonicalize(member.As<std::string>());
    } catch (const std::exception& e) {
      LOG(resources, 1) << "override of " << written << " in " << source << " names no resource ("
                        << e.what() << ").  ignoring the rest of its overrides";
      return;
    }
    table[key] = replacement;
    LOG(resources, 3) << "adding " << replacement << " to overrides for " << written;
  }
}

void ModSet::AddMixintos(const std::string& source, const json::Node& block, MixintoTable& table,
                         const Canonicalize& canonicalize) {
  for (const json::Node& member : block) {
    const std::string& written = member.GetName();
    std::string target;
    try {
      target = canonicalize(written);
    } catch (const std::exception&) {
      LOG(resources, 1) << "could not find resource for " << written
                        << " while processing mixintos for " << source << ".  ignoring.";
      continue;
    }
    mixintoTargets_.push_back(MixintoTarget{written, target});
    if (member.GetType() == json::JSON_STRING) {
      AddMixinto(source, target, member.As<std::string>(), table, canonicalize);
    } else if (member.GetType() == json::JSON_ARRAY) {
      for (const json::Node& element : member) {
        if (element.GetType() != json::JSON_STRING) {
          LOG(resources, 1) << "mixintos entry " << target << " in mod " << source
                            << " holds a value that is not a string.  ignoring it";
          continue;
        }
        AddMixinto(source, target, element.As<std::string>(), table, canonicalize);
      }
    } else {
      LOG(resources, 1) << "mixintos entry " << target << " in mod " << source
                        << " is not a string or array.  ignoring";
    }
  }
}

void ModSet::AddMixinto(const std::string& source, const std::string& target,
                        const std::string& mixin, MixintoTable& table,
                        const Canonicalize& canonicalize) {
  std::string canonical;
  try {
    canonical = canonicalize(mixin);
  } catch (const std::exception&) {
    LOG(resources, 1) << "could not find resource for " << mixin
                      << " while processing mixintos for " << source << ".  ignoring.";
    return;
  }
  table[target].push_back(canonical);
  LOG(resources, 3) << "adding " << canonical << " to mixins for " << target;
}

IModule* ModSet::FindModule(const std::string& name) const {
  const auto found = modules_.find(name);
  return found == modules_.end() ? nullptr : found->second.get();
}

std::string ModSet::LookupOverride(const std::string& path) const {
  // The base table wins over the hot one.
  const auto base = baseOverrides_.find(path);
  if (base != baseOverrides_.end()) return base->second;
  const auto hot = hotOverrides_.find(path);
  return hot == hotOverrides_.end() ? std::string() : hot->second;
}

std::vector<std::string> ModSet::GetMixintos(const std::string& canonical) const {
  std::vector<std::string> sources;
  for (const MixintoTable* table : {&hotMixintos_, &baseMixintos_}) {
    const auto found = table->find(canonical);
    if (found == table->end()) continue;
    sources.insert(sources.end(), found->second.begin(), found->second.end());
  }
  return sources;
}

size_t ModSet::GetTableBytes() const {
  using detail::KeyBytes;
  using detail::ListBytes;
  return ListBytes(moduleOrder_) + ListBytes(appliedManifests_) + ListBytes(shadowedArchives_) +
         KeyBytes(baseMixintos_) + KeyBytes(hotMixintos_) + KeyBytes(baseOverrides_) +
         KeyBytes(hotOverrides_) + detail::OrderedKeyBytes(modules_) +
         detail::OrderedKeyBytes(statuses_);
}

size_t ModSet::GetOverrideBytes() const {
  size_t bytes = 0;
  for (const PathTable* table : {&baseOverrides_, &hotOverrides_}) {
    for (const auto& [path, replacement] : *table) bytes += replacement.capacity();
  }
  return bytes;
}

size_t ModSet::GetMixintoBytes() const {
  size_t bytes = 0;
  for (const MixintoTable* table : {&baseMixintos_, &hotMixintos_}) {
    for (const auto& [target, sources] : *table) bytes += detail::ListBytes(sources);
  }
  bytes += mixintoTargets_.capacity() * sizeof(MixintoTarget);
  for (const MixintoTarget& target : mixintoTargets_)
    bytes += target.written.capacity() + target.resolved.capacity();
  return bytes;
}

}  // namespace veldrin::res
