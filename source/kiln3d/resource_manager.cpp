/*
 * Keeps resources in two indexes that must agree: a handle table that owns the objects and, per
 * type, a name table that points into it. Both are filled in registerResource, which every way of
 * adding goes through, and emptied together in destroy and clear. A tally of unloaded and
 * unreferenced resources runs alongside, joined in link and left in unlink, so that polling and
 * freeing can stop early without walking the table. Handle 0 means failure throughout.
 */
#include "kiln3d/resource_manager.h"

#include <utility>
#include <vector>

#include "kiln3d/assert_files.h"
#include "kiln3d/engine_log.h"
#include "kiln3d/handle_counters.h"
#include "kiln3d/modules.h"

namespace Kiln3D {

ResourceManager::ResourceManager() { _resources.reserve(100); }

ResourceManager::~ResourceManager() {
  clear();
  // Runs after clear, so no resource is left alive when its type is released. The map gives
  // ascending type ids.
  for (auto& [type, entry] : _registry) {
    if (entry.releaseFunc) entry.releaseFunc();
  }
}

void ResourceManager::registerType(int32_t type, const std::string& typeString,
                                   std::function<void()> init, std::function<void()> release,
                                   Factory factory) {
  RegEntry& entry = _registry[type];
  entry = RegEntry{typeString, std::move(init), std::move(release), std::move(factory)};
  // The entry is stored before init runs, and a std::map reference stays valid even if init
  // registers further types.
  if (entry.initializationFunc) entry.initializationFunc();
}

// Checks the name before taking a handle, so a refused duplicate uses none up. Names are unique
// within a type only. Ownership passes at the emplace into the handle table; on 0 the caller still
// has the object.
uint32_t ResourceManager::registerResource(Resource* resource) {
  NameMap& names = _resourcesByType[resource->_type];
  if (names.contains(resource->_name)) return 0;
  const uint32_t handle = takeResourceHandle();
  if (handle == 0) return 0;
  resource->_handle = handle;
  _resources.emplace(handle, std::unique_ptr<Resource>(resource));
  names.emplace(resource->_name, resource);
  link(resource);
  return handle;
}

void ResourceManager::link(Resource* resource) {
  resource->_tally = &_tally;
  _tally.unloaded += uint32_t{resource->countsUnloaded()};
  _tally.unreferenced += uint32_t{resource->countsUnreferenced()};
}

void ResourceManager::unlink(Resource* resource) {
  _tally.unloaded -= uint32_t{resource->countsUnloaded()};
  _tally.unreferenced -= uint32_t{resource->countsUnreferenced()};
  resource->_tally = nullptr;
}

uint32_t ResourceManager::addResource(int32_t type, const std::string& name, int32_t flags,
                                      bool userCall) {
  if (name.empty()) {
    if (EngineLog* log = Modules::logIfCreated())
      log->writeDebugInfo("Invalid name for added resource of type %i", type);
    return 0;
  }
  // A name already in use yields the existing resource; flags are ignored and the loader is not
  // run again.
  if (Resource* existing = findResource(type, name)) {
    if (userCall) existing->setUserRefCount(existing->getUserRefCount() + 1);
    return existing->_handle;
  }
  const auto entry = _registry.find(type);
  if (entry == _registry.end() || !entry->second.factoryFunc) return 0;
  Resource* resource = entry->second.factoryFunc(name, flags);
  if (!resource) return 0;
  if (userCall) resource->setUserRefCount(1);
  const uint32_t handle = registerResource(resource);
  if (handle == 0) {
    delete resource;
    return 0;
  }
  if (flags & ResourceFlags::SkipLoader) return handle;
  if (resource->isLoaded()) return handle;
  // No loader installed reads as a loader that failed.
  return _loader && _loader(handle) ? handle : 0;
}

uint32_t ResourceManager::addNonExistingResource(Resource* resource, bool userCall) {
  if (resource->_name.empty()) return 0;
  // Counted before registering, so that link sees the resource as it will be; taken back when
  // registration is refused.
  if (userCall) resource->setUserRefCount(resource->getUserRefCount() + 1);
  const uint32_t handle = registerResource(resource);
  if (handle == 0 && userCall) resource->setUserRefCount(resource->getUserRefCount() - 1);
  return handle;
}

Resource* ResourceManager::addOrFindResource(int32_t type, const std::string& name) {
  addResource(type, name, 0, false);
  return findResource(type, name);
}

Resource* ResourceManager::findResource(int32_t type, const std::string& name) const {
  const auto names = _resourcesByType.find(type);
  if (names == _resourcesByType.end()) return nullptr;
  const auto found = names->second.find(name);
  return found == names->second.end() ? nullptr : found->second;
}

Resource* ResourceManager::resolveResHandle(uint32_t handle) const {
  const auto found = _resources.find(handle);
  return found == _resources.end() ? nullptr : found->second.get();
}

uint32_t ResourceManager::cloneResource(Resource* source, const std::string& name) {
  Resource* copy = source->clone();
  if (!copy) return 0;
  // Without a name the copy gets one from the handle counter: "wood" becomes "wood|57" when the
  // counter shows 57.
  copy->_name = name.empty() ? source->_name + "|" + std::to_string(peekResourceHandle()) : name;
  copy->setUserRefCount(1);
  const uint32_t handle = registerResource(copy);
  if (handle == 0) delete copy;
  return handle;
}

uint32_t ResourceManager::removeResource(Resource* resource, bool userCall) {
  const uint32_t count = resource->getUserRefCount();
  // The check keeps an unsigned count of 0 from wrapping around. Without userCall this only reads
  // the count.
  if (userCall && count > 0) resource->setUserRefCount(count - 1);
  return resource->getUserRefCount();
}

void ResourceManager::destroy(Resource* resource) {
  const uint32_t handle = resource->_handle;
  // The tally and the name index both need the living object, so the owning entry goes last.
  unlink(resource);
  _resourcesByType[resource->_type].erase(resource->_name);
  _resources.erase(handle);
}

void ResourceManager::releaseUnusedResources() {
  std::vector<uint32_t> kill;
  // A pass that can find nothing ends the loop without walking.
  while (_tally.unreferenced != 0) {
    kill.clear();
    // Releasing a resource may drop the last reference to another that the walk has already
    // passed; the next pass finds that one. Erasing waits until the walk is over, since it would
    // disturb the iteration.
    for (auto& [handle, resource] : _resources) {
      if (!resource->countsUnreferenced()) continue;
      kill.push_back(handle);
      resource->release();
    }
    for (uint32_t handle : kill) destroy(_resources.at(handle).get());
    if (kill.empty()) break;
  }
}

void ResourceManager::clear() {
  // All are unlinked before the first release, so reference changes made by a release cannot reach
  // the tally.
  for (auto& [handle, resource] : _resources) unlink(resource.get());
  for (auto& [handle, resource] : _resources) resource->release();
  _cursor.reset();
  _cursorEnd.reset();
  _resourcesByType.clear();
  _resources.clear();
}

uint32_t ResourceManager::queryUnloadedResource(int32_t index) const {
  KILN3D_ASSERT(index == 0, kResourceFile);
  if (_tally.unloaded == 0) return 0;
  for (const auto& [handle, resource] : _resources) {
    if (resource->countsUnloaded()) return handle;
  }
  return 0;
}

Resource* ResourceManager::getNextResource(int32_t type, bool continueWalk) {
  if (!continueWalk) {
    const auto names = _resourcesByType.find(type);
    if (names == _resourcesByType.end()) return nullptr;
    _cursor = names->second.begin();
    _cursorEnd = names->second.end();
  }
  // A continued walk ignores type and follows the one it began with. With two resources, the calls
  // false, true, true give one, the other, then null.
  if (!_cursor || *_cursor == *_cursorEnd) return nullptr;
  Resource* resource = (*_cursor)->second;
  ++*_cursor;
  return resource;
}

uint64_t ResourceManager::getMemoryUsage() const {
  uint64_t total = 0;
  for (const auto& [handle, resource] : _resources) total += resource->getMemoryUsage();
  return total;
}

}  // namespace Kiln3D
