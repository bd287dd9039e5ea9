#pragma once

#include <string>

#include "dm/boxed_trace.h"
#include "dm/trace.h"
#include "dm/trace_notes.h"

namespace veldrin::dm {

// Notes that its box changed and reports the box's value at its tracer's
// flush: any number of changes between two flushes make one report.
template <typename M>
class BoxedTraceBuffered : public TraceBuffered, public BoxedTrace<M> {
 public:
  BoxedTraceBuffered(const char* reason, M& boxed);

  // The value is always the box's own, read when the trace fires.
  void NotifyChanged(const typename M::Value&) override { _notes.Note(); }
  void ClearCachedState() override { _notes.Clear(); }
  // Made by the store's factory only, which counts changes on `list`.
  void AttachNotes(TraceNotes::List& list) { _notes.Attach(list); }
  void SignalDestroyed() override { Trace::SignalDestroyed(); }
  // Keyed by the start of the whole trace; nothing counted for the box.
  void GetMemoryProfile(MemoryProfile& profile) const override {
    profile["boxed_trace_buffered"][static_cast<const void*>(this)] = sizeof(*this);
  }
  void Flush() override;
  // Writes the box's value when a change is pending; consumes nothing.
  bool SaveObjectState(SerializationType type, Protocol::Value* value) override;

 private:
  // "dm.trace.boxed buf boxed<type> reason", the category column of its lines.
  std::string LogHeading() const;

  TraceNotes _notes;
};

}  // namespace veldrin::dm
