#pragma once

#include <functional>
#include <memory>

#include "dm/object.h"
#include "dm/trace_impl.h"

namespace veldrin::dm {

// A trace of one box M: the owner's changed callback gets the value. The
// trace holds the box by reference and does not keep it alive.
template <typename M>
class BoxedTrace : public TraceImpl<BoxedTrace<M>> {
 public:
  using Value = typename M::Value;
  using ChangedCallback = std::function<void(const Value&)>;

  BoxedTrace(const char* reason, M& boxed) : TraceImpl<BoxedTrace<M>>(reason), _boxed(boxed) {}

  ObjectId GetObjectId() const { return _boxed.GetObjectId(); }
  Store& GetStore() const { return _boxed.GetStore(); }

  std::shared_ptr<BoxedTrace> OnChanged(ChangedCallback cb) {
    _changedCallback = std::move(cb);
    return this->shared_from_this();
  }
  // Modified callback first, then the changed callback with `value`.
  void SignalChanged(const Value& value) {
    this->SignalModified();
    if (_changedCallback) _changedCallback(value);
  }
  // A change to the value the box holds now.
  void SignalObjectState() override { SignalChanged(_boxed.Get()); }
  // The store's notice, with the value now held in the box.
  virtual void NotifyChanged(const Value& value) = 0;
  // The notice of a change whose box an earlier trace's callback ended:
  // the value is gone with it.
  virtual void NotifyChangedAfterEnd() {}

 protected:
  ChangedCallback _changedCallback;
  M& _boxed;
};

// Tells its owner inside the change.
template <typename M>
class BoxedTraceSync : public BoxedTrace<M> {
 public:
  using BoxedTrace<M>::BoxedTrace;

  void NotifyDestroyed() override { this->SignalDestroyed(); }
  void GetMemoryProfile(MemoryProfile& profile) const override {
    profile["boxed_trace_sync"][this] = sizeof(*this);
  }
  void NotifyChanged(const typename M::Value& value) override { this->SignalChanged(value); }
  void NotifyChangedAfterEnd() override { this->SignalModified(); }
  // A notice runs nothing else.
  bool TellsOwner() const { return this->_modifiedCallback || this->_changedCallback; }
};

}  // namespace veldrin::dm
