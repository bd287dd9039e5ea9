#pragma once

#include <functional>
#include <utility>

#include "dm/object.h"

namespace veldrin::dm {

// Interns a trace's reason: the text given by the caller (a Lua string, for
// one) may be gone before the trace; null is kept as the empty text. Safe
// from any thread; the texts live until the process ends.
const char* InternTraceReason(const char* reason);

// The base of every trace: a subscription to one object's changes. Whoever
// asked for the trace owns it; stores and tracers hold weak references only.
class Trace {
 public:
  explicit Trace(const char* reason) : _reason(InternTraceReason(reason)) {}
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;
  virtual ~Trace();

  // The traced object has been destroyed; immediate traces tell their owner.
  virtual void NotifyDestroyed() {}
  // Sets the trace's own entry under its kind's word; what its callbacks
  // hold is not counted.
  virtual void GetMemoryProfile(MemoryProfile& profile) const = 0;
  // Delivers the object's whole current state to the callbacks.
  virtual void SignalObjectState() = 0;
  // Forgets what a buffered trace has collected.
  virtual void ClearCachedState() {}

  const char* GetReason() const { return _reason; }
  // For owners that hold a trace by its base: each replaces the previous one.
  void SetModifiedCallback(std::function<void()> cb) { _modifiedCallback = std::move(cb); }
  void SetDestroyedCallback(std::function<void()> cb) { _destroyedCallback = std::move(cb); }
  void SignalModified() {
    if (_modifiedCallback) _modifiedCallback();
  }
  void SignalDestroyed() {
    if (_destroyedCallback) _destroyedCallback();
  }

 protected:
  const char* _reason;
  std::function<void()> _modifiedCallback;
  std::function<void()> _destroyedCallback;
};

// What a tracer's list reaches in every buffered trace.
class TraceBuffered {
 public:
  virtual ~TraceBuffered() = default;
  virtual void SignalDestroyed() = 0;
  // Delivers what was collected since the last flush, then forgets it.
  virtual void Flush() = 0;
  // Writes the collected changes; false when there is nothing to write.
  virtual bool SaveObjectState(SerializationType type, Protocol::Value* value) = 0;
};

}  // namespace veldrin::dm
