#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "dm/object.h"
#include "dm/trace_impl.h"

namespace veldrin::dm {

// A trace of one map M. A batch of changes (a buffered flush, or the whole
// map on a push) goes to the updated callback when there is one, else to
// the added callback per entry and then the removed callback per key. The
// trace holds the map by reference and does not keep it alive.
template <typename M>
class MapTrace : public TraceImpl<MapTrace<M>> {
 public:
  using Key = typename M::Key;
  using Value = typename M::Value;
  // The map's own container type, so that a flush and a push share one
  // updated callback.
  using Changed = typename M::Container;
  using Removed = std::vector<Key>;
  using AddedCallback = std::function<void(const Key&, const Value&)>;
  using RemovedCallback = std::function<void(const Key&)>;
  using UpdatedCallback = std::function<void(const Changed&, const Removed&)>;

  MapTrace(const char* reason, M& map) : TraceImpl<MapTrace<M>>(reason), _map(map) {}

  std::shared_ptr<MapTrace> OnAdded(AddedCallback cb) {
    _addedCallback = std::move(cb);
    return this->shared_from_this();
  }
  std::shared_ptr<MapTrace> OnRemoved(RemovedCallback cb) {
    _removedCallback = std::move(cb);
    return this->shared_from_this();
  }
  std::shared_ptr<MapTrace> OnUpdated(UpdatedCallback cb) {
    _updatedCallback = std::move(cb);
    return this->shared_from_this();
  }

  ObjectId GetObjectId() const { return _map.GetObjectId(); }
  Store& GetStore() const { return _map.GetStore(); }

  // One batch: the modified callback, then the map callbacks.
  void SignalUpdated(const Changed& changed, const Removed& removed);
  // The whole map as one batch with nothing removed.
  void SignalObjectState() override;
  // One change, for the immediate trace: only the per-entry callbacks take
  // single changes; an updated callback alone is refused.
  void SignalAdded(const Key& key, const Value& value);
  void SignalRemoved(const Key& key);

  // The store's notices: a key added, given a new value or invalidated
  // (the map holds the entry), or removed (the entry is gone).
  virtual void NotifyRemoved(const Key& key) = 0;
  virtual void NotifyAdded(const Key& key, const Value& value) = 0;

 protected:
  M& _map;
  RemovedCallback _removedCallback;
  AddedCallback _addedCallback;
  UpdatedCallback _updatedCallback;
};

// Tells its owner inside the change.
template <typename M>
class MapTraceSync : public MapTrace<M> {
 public:
  using MapTrace<M>::MapTrace;

  void NotifyDestroyed() override { this->SignalDestroyed(); }
  void GetMemoryProfile(MemoryProfile& profile) const override {
    profile["map_trace_sync"][this] = sizeof(*this);
  }
  void NotifyRemoved(const typename M::Key& key) override { this->SignalRemoved(key); }
  void NotifyAdded(const typename M::Key& key, const typename M::Value& value) override {
    this->SignalAdded(key, value);
  }
};

}  // namespace veldrin::dm
