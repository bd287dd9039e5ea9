/*
 * Keeps one callback per kind of store event; each method returns shared_from_this, so a
 * shared_ptr must already own the trace.
 */
#include "dm/store_trace.h"

#include "dm/store.h"

namespace veldrin::dm {

std::shared_ptr<StoreTrace> StoreTrace::OnAlloced(AllocedCb cb) {
  // Replaces any earlier callback; an empty one silences this notice.
  _allocedCb = std::move(cb);
  return shared_from_this();
}

std::shared_ptr<StoreTrace> StoreTrace::OnRegistered(RegisteredCb cb) {
  _registeredCb = std::move(cb);
  return shared_from_this();
}

std::shared_ptr<StoreTrace> StoreTrace::OnModified(ModifiedCb cb) {
  _modifiedCb = std::move(cb);
  return shared_from_this();
}

std::shared_ptr<StoreTrace> StoreTrace::OnDestroyed(DestroyedCb cb) {
  _destroyedCb = std::move(cb);
  return shared_from_this();
}

std::shared_ptr<StoreTrace> StoreTrace::PushStoreState() {
  // Set the callbacks first: the replay passes over those still empty.
  _store.PushStoreState(*this);
  return shared_from_this();
}

}  // namespace veldrin::dm
