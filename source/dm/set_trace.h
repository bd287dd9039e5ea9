#pragma once

#include <functional>
#include <memory>

#include "dm/object.h"
#include "dm/trace_impl.h"

namespace veldrin::dm {

// A trace of one set S: single additions and removals go to the added and
// removed callbacks, batches to the updated callback when the owner set one.
// The trace holds the set by reference and does not keep it alive.
template <typename S>
class SetTrace : public TraceImpl<SetTrace<S>> {
 public:
  using Value = typename S::Value;
  using Container = typename S::Container;
  using ValueCallback = std::function<void(const Value&)>;
  using UpdatedCallback = std::function<void(const Container& added, const Container& removed)>;

  SetTrace(const char* reason, S& set) : TraceImpl<SetTrace<S>>(reason), _set(set) {}
  ~SetTrace() override {
    _updatedCallback = nullptr;
    _addedCallback = nullptr;
    _removedCallback = nullptr;
  }

  ObjectId GetObjectId() const { return _set.GetObjectId(); }
  Store& GetStore() const { return _set.GetStore(); }

  std::shared_ptr<SetTrace> OnAdded(ValueCallback cb) {
    _addedCallback = std::move(cb);
    return this->shared_from_this();
  }
  std::shared_ptr<SetTrace> OnRemoved(ValueCallback cb) {
    _removedCallback = std::move(cb);
    return this->shared_from_this();
  }
  std::shared_ptr<SetTrace> OnUpdated(UpdatedCallback cb) {
    _updatedCallback = std::move(cb);
    return this->shared_from_this();
  }

  // One value. An owner with only an updated callback cannot take a single
  // value: std::logic_error "not yet implemented: ...", after the modified
  // callback ran.
  void SignalAdded(const Value& value);
  void SignalRemoved(const Value& value);
  // One batch: the updated callback alone when set, otherwise every added
  // value, then every removed value, one at a time. The caller keeps both
  // arrays unchanged meanwhile.
  void SignalUpdated(const Container& added, const Container& removed);
  // The whole content as added values.
  void SignalObjectState() override;

  // The store's notices, once per value put in or taken out.
  virtual void NotifyRemoved(const Value& value) = 0;
  virtual void NotifyAdded(const Value& value) = 0;

 protected:
  S& _set;
  ValueCallback _removedCallback;
  ValueCallback _addedCallback;
  UpdatedCallback _updatedCallback;
};

// Tells its owner inside the change.
template <typename S>
class SetTraceSync : public SetTrace<S> {
 public:
  using SetTrace<S>::SetTrace;

  void NotifyDestroyed() override { this->SignalDestroyed(); }
  void GetMemoryProfile(MemoryProfile& profile) const override {
    profile["set_trace_sync"][this] = sizeof(*this);
  }
  void NotifyRemoved(const typename S::Value& value) override { this->SignalRemoved(value); }
  void NotifyAdded(const typename S::Value& value) override { this->SignalAdded(value); }
};

}  // namespace veldrin::dm
