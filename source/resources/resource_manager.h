#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "lib/json/node.h"
#include "resources/manifest.h"
#include "resources/memory_report.h"
#include "resources/merge_mode.h"
#include "resources/module.h"
#include "resources/module_status.h"
#include "resources/script_compiler.h"
#include "resources/source_line_info.h"

namespace veldrin::voxel {
class QubicleFile;
}

namespace veldrin::res {

class Animation;
class ModSettings;

// The one way the engine reads game content: discovers the mods, resolves
// resource paths, hands out merged JSON and caches animations and voxel
// files. One recursive mutex covers each public operation, callbacks
// included; a callback may call the manager again on its thread but must
// not wait for a thread that needs it.
class ResourceManager {
 public:
  static ResourceManager& GetInstance();

  // A manager of its own over these settings (the singleton reads the
  // engine's configuration). Discovers the mods at once.
  explicit ResourceManager(std::unique_ptr<ModSettings> settings);
  ~ResourceManager();
  ResourceManager(const ResourceManager&) = delete;
  ResourceManager& operator=(const ResourceManager&) = delete;

  void Reset();

  // Modules and manifests.
  std::vector<std::string> GetModuleNames() const;
  json::Node GetModules();
  void LookupManifest(const std::string& module, const std::function<void(const Manifest&)>& callback);
  bool ApplyManifest(const std::string& path);
  bool IsModified() const;
  std::map<std::string, ModuleStatus> GetModuleStatuses() const;
  std::vector<std::string> GetShadowedArchives() const;

  // Resource paths.
  std::string ConvertToCanonicalPath(const std::string& path, const char* defaultExtension = nullptr);
  std::string GetScriptPath(const std::string& path);
  std::shared_ptr<std::istream> OpenResource(const std::string& path);
  std::string ExpandPath(const std::string& path, const std::string& base, bool expandAliases);
  std::string LookupAlias(const std::string& module, const std::string& alias);
  void ExpandJsonPaths(const std::string& base, json::Node& node, bool expandAliases);

  // JSON with mixins.
  using JsonCallback = std::function<void(const json::Node&)>;
  void LookupJson(const std::string& path, const JsonCallback& callback);
  void TryLookupJson(const std::string& path, const JsonCallback& callback);
  void ClearJsonCache();
  json::Node GetLoadedManifests();

  // Caches. Animation failures are logged and give an empty pointer;
  // voxel file failures throw.
  std::shared_ptr<Animation> LookupAnimation(const std::string& path);
  std::shared_ptr<voxel::QubicleFile> LookupQubicleFile(const std::string& path);
  void ComputeMemoryUsage(MemoryReport& report);

  // Scripts: opened here, compiled and run by the resource compiler, which
  // is made on first use. The Lua host library installs how to make it
  // (every script host does, before it can ask for a script).
  using CompilerFactory = std::unique_ptr<ScriptCompiler> (*)();
  static void SetCompilerFactory(CompilerFactory factory);
  luabind::object LoadScript(lua_State* L, const std::string& path);
  // The chunk name is the interned "@" + path that LoadScript used; the
  // line must be known to the compiler's file mapper.
  SourceLineInfo MapSourceLine(const char* chunk, int line);
  // The same without the check: false when the line is not known (or no
  // script was loaded yet).
  bool FindSourceLine(const char* chunk, int line, SourceLineInfo* info);

 private:
  using PathTable = absl::flat_hash_map<std::string, std::string>;
  using MixintoTable = absl::flat_hash_map<std::string, std::vector<std::string>>;

  // Loading (under Reset's lock).
  void LoadModules();
  void DiscoverModules();
  void DiscoverFolders();
  void DiscoverArchives();
  void TestChecksum(const std::string& name, const std::filesystem::path& archive);
  void OrderModules();
  void MountSavedObjects();
  ModuleStatus LoadModuleManifest(const std::string& name, IModule& module, bool isArchive);

  // Manifest tables (lock held by the caller).
  Manifest GetManifest(const std::string& module);
  void BuildManifestTables();
  void AddOverrides(const std::string& source, const json::Node& block, PathTable& table);
  void AddMixintos(const std::string& source, const json::Node& block, MixintoTable& table);
  void AddMixinto(const std::string& source, const std::string& target, const std::string& mixin,
                  MixintoTable& table);
  std::string LookupOverride(const std::string& path) const;

  // Paths and JSON (lock held by the caller).
  std::shared_ptr<std::istream> OpenCanonicalResource(const std::string& canonical);
  IModule* FindModule(const std::string& name) const;
  const json::Node& LookupJsonInternal(const std::string& path);
  json::Node LoadJsonFile(const std::string& canonical);
  void ApplyAllMixins(const std::string& canonical, json::Node& node);
  void ApplyMixin(const std::string& mixin, json::Node& node, MergeMode mode,
                  const std::string& canonical);

  std::shared_ptr<Animation> LoadAnimation(const std::string& canonical);
  void EnsureResourceCompiler();

  static inline std::unique_ptr<ResourceManager> singleton_;

  const std::unique_ptr<ModSettings> settings_;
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
  absl::flat_hash_map<std::string, std::shared_ptr<voxel::QubicleFile>> qubicles_;
  mutable std::recursive_mutex mutex_;
  absl::flat_hash_map<std::string, std::shared_ptr<Animation>> animations_;
  absl::flat_hash_map<std::string, std::shared_ptr<const json::Node>> jsonCache_;
  PathTable canonicalPaths_;
  std::vector<std::string> shadowedArchives_;
  // Canonical paths whose documents are being built, innermost last: a
  // mixin that names one of them is a cycle.
  std::vector<std::string> building_;
  // Last, so it goes first: its host may still hold scripts of the mods.
  std::unique_ptr<ScriptCompiler> compiler_;
};

}  // namespace veldrin::res
