/*
 * Runs operations on mods, resource paths, JSON documents and assets without letting two threads
 * use those parts at once. The methods pass a lambda to Locked, which takes partsMutex_ and
 * records the holding thread. The parts also reach each other: paths_ gets manifests from json_,
 * and mods_ calls into both while its tables are built, through lambdas that run with the lock
 * already held. Reset and ApplyManifest change the mod tables, so they also empty the path and
 * JSON caches.
 */
#include "resources/resource_manager.h"

#include <utility>

#include "core/assert.h"
#include "core/log.h"
#include "resources/exception.h"
#include "resources/mod_settings.h"

namespace veldrin::res {
namespace {

const char kJsonExtension[] = ".json";

// The memory report's keys: one literal each, since the report keys by address.
const char kResManager[] = "res_manager";
const char kOverrides[] = "res_manager_overrides";
const char kMixintos[] = "res_manager_mixintos";
const char kCanonicals[] = "res_manager_canonicals";
const char kAnimations[] = "res_manager_animations";
const char kQubicles[] = "res_manager_qubicles";
const char kJsons[] = "res_manager_jsons";
const char kCompiler[] = "res_manager_compiler";

// Marks the calling thread as the holder of a lock while it lives.
class OwnerScope {
 public:
  explicit OwnerScope(std::atomic<std::thread::id>& owner) : owner_(owner) {
    owner_.store(std::this_thread::get_id());
  }
  // The default id belongs to no running thread, so the check in Locked passes again for every
  // thread.
  ~OwnerScope() { owner_.store(std::thread::id()); }
  OwnerScope(const OwnerScope&) = delete;
  OwnerScope& operator=(const OwnerScope&) = delete;

 private:
  std::atomic<std::thread::id>& owner_;
};

}  // namespace

template <typename F>
auto ResourceManager::Locked(F&& work) const -> decltype(work()) {
  // Read before locking, yet conclusive: only this thread stores its own id, so a match means it
  // already holds partsMutex_. Locking a std::mutex twice on one thread is undefined behaviour,
  // hence the check comes first.
  ASSERT(partsOwner_.load() != std::this_thread::get_id());
  std::lock_guard<std::mutex> lock(partsMutex_);
  // Declared after the lock, so destroyed before it: the id is cleared while the mutex is still
  // held. The other way round, it could wipe the id of the next holder.
  OwnerScope owner(partsOwner_);
  return work();
}

// The parts are built in the order the class declares them, each from earlier ones. The lambda
// given to paths_ uses json_, which does not exist yet at that point, so it must not be called
// while paths_ is being constructed.
ResourceManager::ResourceManager(std::unique_ptr<ModSettings> settings)
    : settings_(std::move(settings)),
      mods_(*settings_),
      paths_(mods_, ManifestsOfMods()),
      json_(mods_, paths_),
      assets_(paths_, *settings_) {
  ASSERT(!singleton_);
  Reset();
}

// Defined here because the header only forward-declares ModSettings, and deleting it through
// settings_ needs the complete type.
ResourceManager::~ResourceManager() = default;

ModSet::ManifestLookup ResourceManager::ManifestsOfMods() {
  return [this](const std::string& module) { return json_.GetManifest(module); };
}

// Uses paths_ directly: it runs inside Reset or ApplyManifest, where the public
// ConvertToCanonicalPath would fail the check in Locked.
ModSet::Canonicalize ResourceManager::CanonicalJsonPaths() {
  return [this](const std::string& path) {
    return paths_.ConvertToCanonicalPath(path, kJsonExtension);
  };
}

ModSet::OverridesAdded ResourceManager::ForgetPaths() {
  return [this] { paths_.Clear(); };
}

void ResourceManager::Reset() {
  Locked([&] {
    // Emptied before loading as well, because building the tables looks up manifests in json_ and
    // paths in paths_, which could still answer from before the reset.
    assets_.Clear();
    json_.Clear();
    paths_.Clear();
    mods_.Load();
    mods_.BuildManifestTables(ManifestsOfMods(), CanonicalJsonPaths(), ForgetPaths());
    // The overrides' own spellings were resolved and their documents read
    // before the overrides existed: kept, they would hide them.
    paths_.Clear();
    json_.Clear();
  });
}

std::vector<std::string> ResourceManager::GetModuleNames() const {
  return Locked([&] { return mods_.GetModuleOrder(); });
}

// The order and the manifests come from one Locked call, so a Reset on another thread cannot fall
// between them.
json::Node ResourceManager::GetModules() {
  return Locked([&] { return json_.GetManifests(mods_.GetModuleOrder()); });
}

void ResourceManager::LookupManifest(const std::string& module,
                                     const std::function<void(const Manifest&)>& callback) {
  // Locked has returned, and so released the mutex, before the callback starts; its temporary
  // result lives until the callback ends.
  callback(Locked([&] { return json_.GetManifest(module); }));
}

// True also when the manifest was applied before. The lookup comes ahead of any change, so a false
// result leaves the mod tables as they were.
bool ResourceManager::ApplyManifest(const std::string& path) {
  return Locked([&] {
    if (mods_.IsManifestApplied(path)) return true;
    json::Node manifest;
    try {
      // Taken out by value, since the cache that holds the document is emptied below, before the
      // manifest is applied.
      manifest = *json_.Lookup(path);
    } catch (const Exception& e) {
      LOG(resources, 1) << "error looking for hotloaded manifest " << path << ": " << e.what();
      return false;
    }
    // What was resolved and merged so far did not know the new tables.
    paths_.Clear();
    json_.Clear();
    mods_.ApplyManifest(path, manifest, CanonicalJsonPaths(), ForgetPaths());
    return true;
  });
}

bool ResourceManager::IsModified() const {
  return Locked([&] { return mods_.IsModified(); });
}

std::map<std::string, ModuleStatus> ResourceManager::GetModuleStatuses() const {
  return Locked([&] { return mods_.GetModuleStatuses(); });
}

std::vector<std::string> ResourceManager::GetShadowedArchives() const {
  return Locked([&] { return mods_.GetShadowedArchives(); });
}

std::string ResourceManager::ConvertToCanonicalPath(const std::string& path,
                                                    const char* defaultExtension) {
  return Locked([&] { return paths_.ConvertToCanonicalPath(path, defaultExtension); });
}

std::string ResourceManager::GetScriptPath(const std::string& path) {
  return Locked([&] { return paths_.GetScriptPath(path); });
}

std::shared_ptr<std::istream> ResourceManager::OpenResource(const std::string& path) {
  return Locked([&] { return paths_.OpenResource(path); });
}

std::string ResourceManager::ExpandPath(const std::string& path, const std::string& base,
                                        bool expandAliases) {
  return Locked([&] { return paths_.ExpandPath(path, base, expandAliases); });
}

std::string ResourceManager::LookupAlias(const std::string& module, const std::string& alias) {
  return Locked([&] { return paths_.LookupAlias(module, alias); });
}

void ResourceManager::ExpandJsonPaths(const std::string& base, json::Node& node,
                                      bool expandAliases) {
  Locked([&] { json_.ExpandJsonPaths(base, node, expandAliases); });
}

// The document is held here, not only by the cache, so the callback may
// empty the cache or reset the manager while it reads.
void ResourceManager::LookupJson(const std::string& path, const JsonCallback& callback) {
  const std::shared_ptr<const json::Node> document = Locked([&] { return json_.Lookup(path); });
  callback(*document);
}

// The callback runs inside the try block too: a std::exception it throws is logged and swallowed
// like a failed lookup, while LookupJson lets both through.
void ResourceManager::TryLookupJson(const std::string& path, const JsonCallback& callback) {
  try {
    const std::shared_ptr<const json::Node> document = Locked([&] { return json_.Lookup(path); });
    callback(*document);
  } catch (const std::exception& e) {
    LOG(resources, 3) << "Could not look up json for path " << path << ": " << e.what();
  }
}

void ResourceManager::ClearJsonCache() {
  Locked([&] { json_.Clear(); });
}

json::Node ResourceManager::GetLoadedManifests() {
  return Locked([&] { return json_.GetDocuments(mods_.GetAppliedManifests()); });
}

std::shared_ptr<Animation> ResourceManager::LookupAnimation(const std::string& path) {
  return Locked([&] { return assets_.LookupAnimation(path); });
}

std::shared_ptr<voxel::QubicleFile> ResourceManager::LookupQubicleFile(const std::string& path) {
  return Locked([&] { return assets_.LookupQubicleFile(path); });
}

void ResourceManager::ComputeMemoryUsage(MemoryReport& report) {
  Locked([&] {
    report[kResManager][0] = sizeof(*this) + mods_.GetTableBytes() + paths_.GetTableBytes() +
                             json_.GetTableBytes() + assets_.GetTableBytes();
    report[kOverrides][0] = mods_.GetOverrideBytes();
    report[kMixintos][0] = mods_.GetMixintoBytes();
    report[kCanonicals][0] = paths_.GetPathBytes();
    report[kAnimations][0] = assets_.GetAnimationBytes();
    report[kQubicles][0] = assets_.GetQubicleBytes();
    report[kJsons][0] = json_.GetDocumentBytes();
  });
  // Asked outside the lock: the compiler takes a lock of its own, under
  // which its file mapper may load scripts through this manager.
  report[kCompiler][0] = GetCompilerFigure();
}

}  // namespace veldrin::res
