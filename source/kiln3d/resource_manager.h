#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "kiln3d/resource.h"

namespace Kiln3D {

// Owns every resource: the type registry, the handle table, one name index
// per type, the freeing of unused resources and the loader hook.
class ResourceManager {
 public:
  using Factory = std::function<Resource*(const std::string& name, int32_t flags)>;
  // Loads the resource of a handle (calls its load); false when it failed.
  using Loader = std::function<bool(uint32_t handle)>;

  ResourceManager();
  // Destroys every resource, then runs the types' release functions.
  ~ResourceManager();
  ResourceManager(const ResourceManager&) = delete;
  ResourceManager& operator=(const ResourceManager&) = delete;

  // Replaces an earlier entry of the id; runs init at once when given.
  void registerType(int32_t type, const std::string& typeString, std::function<void()> init,
                    std::function<void()> release, Factory factory);

  // userCall: on behalf of a flat-API caller, who then holds a user reference.
  uint32_t addResource(int32_t type, const std::string& name, int32_t flags, bool userCall);
  // Takes ownership only on success; on 0 the caller still owns the object.
  uint32_t addNonExistingResource(Resource* resource, bool userCall);
  Resource* findResource(int32_t type, const std::string& name) const;
  // For resources named inside another: added when missing and returned even
  // when its load failed (the application may load it later); null only when
  // it could not be made.
  Resource* addOrFindResource(int32_t type, const std::string& name);
  Resource* resolveResHandle(uint32_t handle) const;
  uint32_t cloneResource(Resource* source, const std::string& name);
  // Drops one user reference; never frees. Returns the user references left.
  uint32_t removeResource(Resource* resource, bool userCall);
  // Frees, in passes, every resource nobody references.
  void releaseUnusedResources();
  void clear();
  // The first resource that is neither loaded nor no-query, or 0.
  uint32_t queryUnloadedResource(int32_t index) const;
  // continueWalk false starts over at the type's first resource. Adding or
  // removing resources ends a walk.
  Resource* getNextResource(int32_t type, bool continueWalk);
  uint64_t getMemoryUsage() const;
  void setLoader(Loader loader) { _loader = std::move(loader); }

 private:
  struct RegEntry {
    std::string typeString;
    std::function<void()> initializationFunc;
    std::function<void()> releaseFunc;
    Factory factoryFunc;
  };
  using NameMap = absl::flat_hash_map<std::string, Resource*>;

  uint32_t registerResource(Resource* resource);
  void destroy(Resource* resource);
  void link(Resource* resource);
  void unlink(Resource* resource);

  std::optional<NameMap::const_iterator> _cursor;
  std::optional<NameMap::const_iterator> _cursorEnd;
  absl::flat_hash_map<uint32_t, std::unique_ptr<Resource>> _resources;
  absl::flat_hash_map<int32_t, NameMap> _resourcesByType;
  std::map<int32_t, RegEntry> _registry;
  Loader _loader;
  ResourceTally _tally;
};

}  // namespace Kiln3D
