#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/json/node.h"
#include "resources/asset_caches.h"
#include "resources/json_library.h"
#include "resources/manifest.h"
#include "resources/memory_report.h"
#include "resources/mod_set.h"
#include "resources/module_status.h"
#include "resources/path_resolver.h"

namespace veldrin::voxel {
class QubicleFile;
}

namespace veldrin::res {

class Animation;
class ModSettings;

// The one way the engine reads game content, shared by the server and the
// client thread. It forwards to its parts (the mod set, the path resolver,
// the JSON library and the asset caches), which one plain mutex guards:
// every public operation takes it once and calls the parts, which never
// call back into the manager.
//
// Callbacks run after that lock is released, on a manifest or document that
// stays valid for the whole call whatever the callback does. So the
// callbacks of LookupManifest, LookupJson and TryLookupJson may call any
// operation of the manager again (Reset included), and other threads may use
// the manager meanwhile.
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
  void LookupManifest(const std::string& module,
                      const std::function<void(const Manifest&)>& callback);
  bool ApplyManifest(const std::string& path);
  bool IsModified() const;
  std::map<std::string, ModuleStatus> GetModuleStatuses() const;
  std::vector<std::string> GetShadowedArchives() const;

  // Resource paths.
  std::string ConvertToCanonicalPath(const std::string& path,
                                     const char* defaultExtension = nullptr);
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

  // Scripts: the manager opens them and hands out their text; the Lua host
  // compiles and runs them, so no script runs under the manager's lock.
  std::string ReadScript(const std::string& path);
  // The resource compiler lives with the Lua host, which reports its size
  // through this for "res_manager_compiler" (0 while none is set).
  using CompilerFigure = size_t (*)();
  static void SetCompilerFigure(CompilerFigure figure);

 private:
  // Runs `work` on the parts under their lock; the public operations each
  // make one such call.
  template <typename F>
  auto Locked(F&& work) const -> decltype(work());
  // The parts' ties to each other, called with the lock held.
  ModSet::ManifestLookup ManifestsOfMods();
  ModSet::Canonicalize CanonicalJsonPaths();
  ModSet::OverridesAdded ForgetPaths();

  static size_t GetCompilerFigure();

  static inline std::unique_ptr<ResourceManager> singleton_;

  const std::unique_ptr<ModSettings> settings_;
  // Guards the parts; never held while a callback runs.
  mutable std::mutex partsMutex_;
  // The thread holding it: taking it again there fails a check instead of
  // hanging.
  mutable std::atomic<std::thread::id> partsOwner_{};
  ModSet mods_;
  PathResolver paths_;
  JsonLibrary json_;
  AssetCaches assets_;
};

}  // namespace veldrin::res
