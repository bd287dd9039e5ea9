#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "lib/json/node.h"
#include "resources/manifest.h"
#include "resources/module.h"
#include "resources/module_status.h"

namespace veldrin::res {

class ModSettings;

// The loaded mods: their modules, the verdict on every manifest examined,
// the load order, and the overrides and mixintos that the manifests (those
// of the mods and those applied at run time) contribute. It knows no
// resource paths: whoever fills the tables hands in the conversion. No lock
// of its own; the resource manager calls it under its lock.
class ModSet {
 public:
  // A JSON resource path made canonical; throws when it names no file.
  using Canonicalize = std::function<std::string(const std::string& path)>;
  // Told when overrides were added: conversions made before are stale.
  using OverridesAdded = std::function<void()>;
  // The merged manifest of a mod.
  using ManifestLookup = std::function<Manifest(const std::string& module)>;

  explicit ModSet(const ModSettings& settings);
  ~ModSet();
  ModSet(const ModSet&) = delete;
  ModSet& operator=(const ModSet&) = delete;

  // Forgets everything, tables included, and discovers the mods afresh.
  void Load();
  // The base tables, from the manifests of the loaded mods in load order:
  // every override first, then the mixintos, whose targets are resolved
  // through them.
  void BuildManifestTables(const ManifestLookup& manifestOf, const Canonicalize& canonicalize,
                           const OverridesAdded& overridesAdded);
  // `path` compared as spelled.
  bool IsManifestApplied(const std::string& path) const;
  // Adds the overrides and mixintos of a manifest found at run time to the
  // hot tables.
  // Every mixinto's target is resolved again through the new overrides.
  void ApplyManifest(const std::string& path, const json::Node& manifest,
                     const Canonicalize& canonicalize, const OverridesAdded& overridesAdded);

  IModule* FindModule(const std::string& name) const;
  // The replacement of `path`, or "" when nothing overrides it.
  std::string LookupOverride(const std::string& path) const;
  // The mixintos of a canonical path: the hot table's, then the base table's.
  std::vector<std::string> GetMixintos(const std::string& canonical) const;

  bool IsModified() const { return modified_; }
  const std::vector<std::string>& GetModuleOrder() const { return moduleOrder_; }
  const std::vector<std::string>& GetAppliedManifests() const { return appliedManifests_; }
  const std::map<std::string, ModuleStatus>& GetModuleStatuses() const { return statuses_; }
  const std::vector<std::string>& GetShadowedArchives() const { return shadowedArchives_; }

  // Memory figures: the lists and tables themselves, the override
  // replacements, the mixinto lists.
  size_t GetTableBytes() const;
  size_t GetOverrideBytes() const;
  size_t GetMixintoBytes() const;

 private:
  using PathTable = absl::flat_hash_map<std::string, std::string>;
  using MixintoTable = absl::flat_hash_map<std::string, std::vector<std::string>>;
  // A target as written, and as it resolved when the overrides last changed.
  struct MixintoTarget {
    std::string written;
    std::string resolved;
  };

  void Clear();
  void DiscoverModules();
  void DiscoverFolders();
  void DiscoverArchives();
  void TestChecksum(const std::string& name, const std::filesystem::path& archive);
  void OrderModules();
  void MountSavedObjects();
  ModuleStatus LoadModuleManifest(const std::string& name, IModule& module, bool isArchive);

  void AddOverrides(const std::string& source, const json::Node& block, PathTable& table,
                    const Canonicalize& canonicalize);
  void AddMixintos(const std::string& source, const json::Node& block, MixintoTable& table,
                   const Canonicalize& canonicalize);
  void AddMixinto(const std::string& source, const std::string& target, const std::string& mixin,
                  MixintoTable& table, const Canonicalize& canonicalize);
  void ResolveMixintoTargets(const Canonicalize& canonicalize);

  const ModSettings& settings_;
  bool modified_ = false;
  std::filesystem::path modsFolder_;
  std::map<std::string, std::unique_ptr<IModule>> modules_;
  std::map<std::string, ModuleStatus> statuses_;
  std::vector<std::string> moduleOrder_;
  std::vector<std::string> appliedManifests_;
  MixintoTable baseMixintos_;
  MixintoTable hotMixintos_;
  PathTable baseOverrides_;
  PathTable hotOverrides_;
  // Every target key of the two mixinto tables.
  std::vector<MixintoTarget> mixintoTargets_;
  std::vector<std::string> shadowedArchives_;
};

}  // namespace veldrin::res
