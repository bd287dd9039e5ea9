/*
 * Gives resource types their default behaviour, which a type replaces by overriding. The element
 * and stream calls set an error and, where they return something, answer with a neutral value, so
 * a type overrides just those it serves. Changes to the loaded and no-query state go through
 * tallied, which keeps the manager's tally in step. unload calls the virtual release and
 * initDefault around the change of the loaded flag, so derived types get their own cleanup and
 * defaults from it.
 */
#include "kiln3d/resource.h"

#include "kiln3d/engine_log.h"
#include "kiln3d/modules.h"
#include "kiln3d/numeric.h"

namespace Kiln3D {

Resource::Resource(int32_t type, const std::string& name, int32_t flags)
    : _type(type),
      _name(name),
      _initialName(name),
      _flags(flags),
      _noQuery((flags & ResourceFlags::NoQuery) != 0) {}

// _tally is left out and so stays null: writes to the copy do not touch the manager's counts.
// Handle, loaded state and both reference counts are taken over.
Resource::Resource(const Resource& other)
    : _type(other._type),
      _name(other._name),
      _initialName(other._initialName),
      _handle(other._handle),
      _flags(other._flags),
      _loaded(other._loaded),
      _noQuery(other._noQuery),
      _refCount(other._refCount),
      _userRefCount(other._userRefCount) {}

Resource* Resource::clone() {
  if (EngineLog* log = Modules::logIfCreated())
    log->writeDebugInfo("Resource cloning not implemented for type %i", _type);
  return nullptr;
}

void Resource::initDefault() {}

void Resource::release() {}

bool Resource::load(const char* data, int32_t size) {
  // A second load is refused before the data is looked at; unload has to come first.
  if (_loaded) return false;
  if (data != nullptr && size > 0) {
    setLoaded(true);
    return true;
  }
  if (EngineLog* log = Modules::logIfCreated())
    log->writeWarning("Resource '%s' of type %i: No data loaded (file not found?)", _name.c_str(),
                      _type);
  // Written through tallied because a no-query resource no longer counts as unloaded: if it is
  // registered, the manager's count drops by one.
  tallied([&] { _noQuery = true; });
  return false;
}

bool Resource::copyBufferData(Resource*, int32_t, int32_t, int32_t, int32_t) { return false; }

int32_t Resource::getElemCount(int32_t) {
  Modules::setError("Invalid elem in k3dGetResElemCount", nullptr);
  return 0;
}

int32_t Resource::getElemParamI(int32_t, int32_t, int32_t) {
  Modules::setError("Invalid elem or param in k3dGetResParamI", nullptr);
  return INT32_MIN;
}

void Resource::setElemParamI(int32_t, int32_t, int32_t, int32_t) {
  Modules::setError("Invalid elem or param in k3dSetResParamI", nullptr);
}

float Resource::getElemParamF(int32_t, int32_t, int32_t, int32_t) {
  Modules::setError("Invalid elem, param or component in k3dGetResParamF", nullptr);
  return apiNaN();
}

void Resource::setElemParamF(int32_t, int32_t, int32_t, int32_t, float) {
  Modules::setError("Invalid elem, param or component in k3dSetResParamF", nullptr);
}

std::string Resource::getElemParamStr(int32_t, int32_t, int32_t) {
  Modules::setError("Invalid elem or param in k3dGetResParamStr", nullptr);
  return "";
}

void Resource::setElemParamStr(int32_t, int32_t, int32_t, const std::string&) {
  Modules::setError("Invalid elem or param in k3dSetResParamStr", nullptr);
}

void* Resource::mapStream(int32_t, int32_t, int32_t, bool, bool) {
  Modules::setError("Invalid operation in k3dMapResStream", nullptr);
  return nullptr;
}

void Resource::unmapStream(int32_t) {
  Modules::setError("Invalid operation by k3dUnmapResStream", nullptr);
}

uint64_t Resource::getMemoryUsage() const {
  return _name.capacity() + _initialName.capacity() + sizeof(Resource);
}

// For a type that keeps the base getElemCount, the count is 0, so the loop does not run and the
// answer is -1, with the error set.
int32_t Resource::findElem(int32_t elem, int32_t param, const std::string& value) {
  const int32_t count = getElemCount(elem);
  for (int32_t i = 0; i < count; ++i) {
    if (getElemParamStr(elem, i, param) == value) return i;
  }
  return -1;
}

void Resource::unload() {
  release();
  // Before initDefault: types made from memory count as loaded in their default state.
  setLoaded(false);
  initDefault();
}

}  // namespace Kiln3D
