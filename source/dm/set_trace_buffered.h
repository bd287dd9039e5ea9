#pragma once

#include <string>

#include "dm/set_trace.h"
#include "dm/trace.h"

namespace veldrin::dm {

// Collects the values added to and removed from its set and reports them as
// one batch at its tracer's flush. The last notice about a value decides
// which list it is in. Copies of the values are held, so an object taken
// out of a set of shared pointers lives at least until the next flush.
template <typename S>
class SetTraceBuffered : public TraceBuffered, public SetTrace<S> {
 public:
  using Value = typename S::Value;
  using Container = typename S::Container;

  SetTraceBuffered(const char* reason, S& set);

  void NotifyAdded(const Value& value) override;
  void NotifyRemoved(const Value& value) override;
  void ClearCachedState() override;
  // The trace and the room of its value lists, with the texts' characters.
  void GetMemoryProfile(MemoryProfile& profile) const override;
  void SignalDestroyed() override { Trace::SignalDestroyed(); }
  // Delivers the batch, then forgets it. Changes that callbacks make to the
  // set meanwhile wait for the next flush (the tracer's next pass); a
  // throwing callback leaves the batch, merged with those changes, pending.
  void Flush() override;
  // Appends the pending values to the cell's set update; false when there
  // are none. Consumes nothing.
  bool SaveObjectState(SerializationType type, Protocol::Value* value) override;

 private:
  // "dm.trace.set buffered set<type> reason", the category column of its
  // lines.
  std::string LogHeading() const;
  // Takes in what arrived while the batch was delivered.
  void MergePending();

  Container _added;
  Container _removed;
  // While a flush delivers, notices go here, so the batch being walked
  // stays as it is. A push meanwhile drops the batch even if a callback
  // throws.
  bool _firing = false;
  bool _batchDropped = false;
  Container _pendingAdded;
  Container _pendingRemoved;
};

}  // namespace veldrin::dm
