#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/lua/lua_headers.h"

namespace veldrin::dm {
class Object;
class Trace;
}  // namespace veldrin::dm
namespace veldrin::om {
class Entity;
}

namespace veldrin::lua::ai {

// Watches the data-model objects handed to one unit's action and tells the
// unit when one is destroyed. While paused it only notes a destruction and
// reports it, as id 0, on the next resume.
class ObjectMonitor : public std::enable_shared_from_this<ObjectMonitor> {
 public:
  using DestroyedCb = std::function<void(lua_State*, int)>;

  ObjectMonitor(lua_State* L, std::weak_ptr<om::Entity> entity, std::string name);
  ~ObjectMonitor();
  ObjectMonitor(const ObjectMonitor&) = delete;
  ObjectMonitor& operator=(const ObjectMonitor&) = delete;

  // Fails the check of `obj` for a null object. Made with make_shared: the
  // traces hold the monitor weakly.
  void ProtectObject(lua_State* L, const std::shared_ptr<dm::Object>& obj);
  void UnprotectObject(lua_State* L, uint32_t id);
  void Pause(lua_State* L);
  void Resume(lua_State* L);
  bool IsRunning() const { return !paused_; }
  void SetDestroyedCb(lua_State* L, DestroyedCb cb);
  void OnObjectDestroyed(lua_State* L, int id);
  // Ends every watch and drops the callback; the flags stay.
  void Destroy(lua_State* L);

  size_t GetProtectedCount() const { return protected_.size(); }
  bool WasDestroyed() const { return destroyed_; }

 private:
  struct Entry {
    uint32_t id;
    std::shared_ptr<dm::Trace> trace;
  };

  std::weak_ptr<om::Entity> entity_;
  std::string name_;
  std::vector<Entry> protected_;
  lua_State* callbackThread_ = nullptr;
  DestroyedCb destroyedCb_;
  bool paused_ = false;
  bool destroyed_ = false;
};

}  // namespace veldrin::lua::ai
