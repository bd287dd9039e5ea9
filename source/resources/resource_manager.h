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
#include "resources/script_compiler.h"
#include "resources/source_line_info.h"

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
//
// The script members keep a recursive mutex of their own: loading a script
// runs the resource compiler, whose own host loads its scripts through
// LoadScript again on the same thread. While it is held they use the parts
// only through the public operations, so the two locks are always taken in
// that order.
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
  // Runs `work` on the parts under their lock; the public operations each
  // make one such call.
  template <typename F>
  auto Locked(F&& work) const -> decltype(work());
  // The parts' ties to each other, called with the lock held.
  ModSet::ManifestLookup ManifestsOfMods();
  ModSet::Canonicalize CanonicalJsonPaths();

  void EnsureResourceCompiler();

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
  // Guards the compiler, which the script members alone use; see above.
  mutable std::recursive_mutex mutex_;
  // Last, so it goes first: its host may still hold scripts of the mods.
  std::unique_ptr<ScriptCompiler> compiler_;
};

}  // namespace veldrin::res
