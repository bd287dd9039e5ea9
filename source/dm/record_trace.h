#pragma once

#include "dm/object.h"
#include "dm/trace.h"
#include "dm/trace_impl.h"
#include "dm/trace_notes.h"

namespace veldrin::dm {

// A trace of one record R: tells its owner that some field changed, not
// which or how. The trace holds the record by reference and does not keep
// it alive. Instantiated for dm::Record only.
template <typename R>
class RecordTrace : public TraceImpl<RecordTrace<R>> {
 public:
  RecordTrace(const char* reason, R& record);

  ObjectId GetObjectId() const { return _record.GetObjectId(); }
  R& GetRecord() const { return _record; }

  // A record's state carries no data: one modified call.
  void SignalObjectState() override { this->SignalModified(); }
  // The store's notice that a field of the record changed.
  virtual void NotifyChanged() = 0;

 protected:
  R& _record;
};

// Tells its owner inside the change.
template <typename R>
class RecordTraceSync : public RecordTrace<R> {
 public:
  using RecordTrace<R>::RecordTrace;

  void NotifyDestroyed() override { this->SignalDestroyed(); }
  void GetMemoryProfile(MemoryProfile& profile) const override {
    profile["record_trace_sync"][this] = sizeof(*this);
  }
  void NotifyChanged() override { this->SignalModified(); }
  // A notice runs nothing else.
  bool TellsOwner() const { return static_cast<bool>(this->_modifiedCallback); }
};

// One modified call per tracer flush, however many fields changed; the
// destruction comes at the flush too.
template <typename R>
class RecordTraceBuffered : public RecordTrace<R>, public TraceBuffered {
 public:
  RecordTraceBuffered(const char* reason, R& record);

  void NotifyChanged() override { _notes.Note(); }
  // Made by the store's factory only, which counts changes on `list`.
  void AttachNotes(TraceNotes::List& list) { _notes.Attach(list); }
  void SignalDestroyed() override { Trace::SignalDestroyed(); }
  void GetMemoryProfile(MemoryProfile& profile) const override {
    profile["record_trace_buffered"][static_cast<const void*>(this)] = sizeof(*this);
  }
  // A throwing callback leaves the call owed. A change made by the callback
  // itself is not reported again.
  void Flush() override {
    if (!_notes.Pending()) return;
    this->SignalModified();
    _notes.Clear();
  }
  // Nothing replicates a record's traces.
  bool SaveObjectState(SerializationType, Protocol::Value*) override { return false; }

 private:
  TraceNotes _notes;
};

}  // namespace veldrin::dm
