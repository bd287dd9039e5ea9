#pragma once

#include <functional>
#include <memory>

#include "dm/memory_profile.h"
#include "dm/object.h"

namespace veldrin::dm {

// A listener to a whole store: allocation, registration, change and
// destruction of any of its objects. Made only by Store::TraceStore, which
// keeps a weak reference; the setters chain.
class StoreTrace : public std::enable_shared_from_this<StoreTrace> {
 public:
  using AllocedCb = std::function<void(std::shared_ptr<Object> const&)>;
  using RegisteredCb = std::function<void(Object*)>;
  using ModifiedCb = std::function<void(ObjectId)>;
  using DestroyedCb = std::function<void(ObjectId, bool)>;

  explicit StoreTrace(Store& store) : _store(store) {}
  StoreTrace(const StoreTrace&) = delete;
  StoreTrace& operator=(const StoreTrace&) = delete;

  std::shared_ptr<StoreTrace> OnAlloced(AllocedCb cb);
  std::shared_ptr<StoreTrace> OnRegistered(RegisteredCb cb);
  std::shared_ptr<StoreTrace> OnModified(ModifiedCb cb);
  std::shared_ptr<StoreTrace> OnDestroyed(DestroyedCb cb);
  // Replays the store: every live dynamic object as allocated, then every
  // registered object as registered.
  std::shared_ptr<StoreTrace> PushStoreState();

  void SignalAlloced(std::shared_ptr<Object> const& obj) {
    if (_allocedCb) _allocedCb(obj);
  }
  void SignalRegistered(Object* obj) {
    if (_registeredCb) _registeredCb(obj);
  }
  void SignalModified(ObjectId id) {
    if (_modifiedCb) _modifiedCb(id);
  }
  void GetMemoryProfile(MemoryProfile& profile) const {
    profile["store_trace"][this] = sizeof(*this);
  }

  void SignalDestroyed(ObjectId id, bool dynamic) {
    if (_destroyedCb) _destroyedCb(id, dynamic);
  }

 private:
  Store& _store;
  AllocedCb _allocedCb;
  RegisteredCb _registeredCb;
  ModifiedCb _modifiedCb;
  DestroyedCb _destroyedCb;
};

}  // namespace veldrin::dm
