/*
 * Turns notices about a set's changes into callbacks, value by value or as a batch. The buffered
 * trace gathers notices in two lists; Flush hands both to SignalUpdated, which prefers the batch
 * callback and otherwise goes through SignalAdded and SignalRemoved for each value. While a flush
 * delivers, new notices go to a second pair of lists, and MergePending brings them back when it
 * ends, by return or by exception. SaveObjectState only reads the batch, so it has to run before
 * the flush that clears it.
 */
#pragma once

// The bodies of the set traces; included only where set traces are
// instantiated for a set type.

#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "core/log.h"
#include "core/stdutil.h"
#include "dm/assert_sites.h"
#include "dm/set_trace.h"
#include "dm/set_trace_buffered.h"
#include "dm/short_type_name.h"
#include "dm/store.h"
#include "dm/value_cells.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {

namespace detail {

inline bool SetTraceLogs() { return log::categories.dm.trace.set.level >= 5; }

// The refusal of a single value to an owner that takes only batches.
[[noreturn]] inline void ThrowSetTraceNotImplemented(const core::AssertSite& site) {
  throw std::logic_error("not yet implemented: " + core::FormatSite(site));
}

}  // namespace detail

template <typename S>
void SetTrace<S>::SignalAdded(const Value& value) {
  this->SignalModified();
  if (_addedCallback) {
    _addedCallback(value);
    return;
  }
  // With no callback at all the value is passed over in silence; the exception is for an owner
  // that has a batch callback but none for added values. SignalUpdated comes here only when there
  // is no batch callback.
  if (_updatedCallback) detail::ThrowSetTraceNotImplemented(kSetTraceAddedUnbatched);
}

template <typename S>
void SetTrace<S>::SignalRemoved(const Value& value) {
  this->SignalModified();
  if (_removedCallback) {
    _removedCallback(value);
    return;
  }
  if (_updatedCallback) detail::ThrowSetTraceNotImplemented(kSetTraceRemovedUnbatched);
}

template <typename S>
void SetTrace<S>::SignalUpdated(const Container& added, const Container& removed) {
  this->SignalModified();
  if (_updatedCallback) {
    _updatedCallback(added, removed);
    return;
  }
  // The lists are walked in place, so the caller must pass ones that no callback can change.
  for (const Value& value : added) SignalAdded(value);
  for (const Value& value : removed) SignalRemoved(value);
}

template <typename S>
void SetTrace<S>::SignalObjectState() {
  if (_updatedCallback) {
    SignalUpdated(_set.GetContainer(), Container());
    return;
  }
  // Value by value, a callback may change the set under the walk: walk the
  // content as it was when the push began.
  const Container values = _set.GetContainer();
  SignalUpdated(values, Container());
}

template <typename S>
SetTraceBuffered<S>::SetTraceBuffered(const char* reason, S& set) : SetTrace<S>(reason, set) {
  if (detail::SetTraceLogs()) {
    log::Line(LogHeading().c_str(), 5).Stream()
        << "creating trace for object " << this->GetObjectId();
  }
}

template <typename S>
std::string SetTraceBuffered<S>::LogHeading() const {
  return std::string(log::categories.dm.trace.set.text) + " buffered set<" +
         ShortTypeName(typeid(Value)) + "> " + this->GetReason();
}

template <typename S>
void SetTraceBuffered<S>::NotifyAdded(const Value& value) {
  Container& added = _firing ? _pendingAdded : _added;
  Container& removed = _firing ? _pendingRemoved : _removed;
  stdutil::FastRemove(removed, value);
  added.push_back(value);
}

template <typename S>
void SetTraceBuffered<S>::NotifyRemoved(const Value& value) {
  Container& added = _firing ? _pendingAdded : _added;
  Container& removed = _firing ? _pendingRemoved : _removed;
  // The newest notice wins: 5 added and then removed before a flush leaves only the 5 in _removed,
  // so a removal is reported though the addition never was.
  stdutil::FastRemove(added, value);
  removed.push_back(value);
}

template <typename S>
void SetTraceBuffered<S>::ClearCachedState() {
  // Pending notices are older than this push too, so they go in both cases; ones that arrive later
  // in the same flush are kept and merged.
  _pendingAdded.clear();
  _pendingRemoved.clear();
  if (_firing) {
    // The batch is being walked; it goes when the walk is over.
    _batchDropped = true;
    return;
  }
  _added.clear();
  _removed.clear();
}

template <typename S>
void SetTraceBuffered<S>::GetMemoryProfile(MemoryProfile& profile) const {
  uint64_t bytes = sizeof(*this);
  for (const Container* values : {&_added, &_removed, &_pendingAdded, &_pendingRemoved}) {
    bytes += values->capacity() * sizeof(Value);
    if constexpr (std::is_same_v<Value, std::string>) {
      for (const std::string& text : *values) bytes += text.capacity();
    }
  }
  profile["set_trace_buffered"][static_cast<const void*>(this)] = bytes;
}

template <typename S>
void SetTraceBuffered<S>::MergePending() {
  // The usual end of a flush: swapping copies no value and leaves the pending lists empty.
  if (_added.empty() && _removed.empty()) {
    _added.swap(_pendingAdded);
    _removed.swap(_pendingRemoved);
    return;
  }
  // The pending notices came later than the batch, so they decide.
  for (const Value& value : _pendingAdded) {
    // The batch survives a callback that throws, so both lists are searched. If _added holds 5,
    // and 5 was removed and added again meanwhile, _pendingAdded holds it too, and without this
    // line it would be listed twice.
    stdutil::FastRemove(_added, value);
    stdutil::FastRemove(_removed, value);
    _added.push_back(value);
  }
  for (const Value& value : _pendingRemoved) {
    stdutil::FastRemove(_added, value);
    stdutil::FastRemove(_removed, value);
    _removed.push_back(value);
  }
  _pendingAdded.clear();
  _pendingRemoved.clear();
}

template <typename S>
void SetTraceBuffered<S>::Flush() {
  if (detail::SetTraceLogs()) {
    log::Line(LogHeading().c_str(), 5).Stream()
        << "flushing trace for object " << this->GetObjectId();
  }
  _firing = true;
  // A true left over from an earlier flush would throw away this batch if its delivery failed.
  _batchDropped = false;
  // Also when a callback throws: the trace leaves the firing state, and
  // the batch stays unless it was delivered or pushed over.
  struct Finish {
    SetTraceBuffered& trace;
    bool delivered = false;
    ~Finish() {
      trace._firing = false;
      if (delivered || trace._batchDropped) {
        trace._added.clear();
        trace._removed.clear();
      }
      trace.MergePending();
    }
  } finish{*this};
  this->SignalUpdated(_added, _removed);
  finish.delivered = true;
}

template <typename S>
bool SetTraceBuffered<S>::SaveObjectState(SerializationType type, Protocol::Value* value) {
  // Made before the check for an empty batch, so value carries an empty set update even when the
  // result is false.
  Protocol::Set::Update* update = value->MutableExtension(Protocol::Set::extension);
  if (detail::SetTraceLogs()) {
    log::Line(LogHeading().c_str(), 5).Stream()
        << "saving trace for object " << this->GetObjectId();
  }
  if (_added.empty() && _removed.empty()) return false;
  const Store& store = this->GetStore();
  for (const Value& element : _added)
    SaveImpl<Value>::SaveValue(store, type, update->add_added(), element);
  for (const Value& element : _removed)
    SaveImpl<Value>::SaveValue(store, type, update->add_removed(), element);
  return true;
}

}  // namespace veldrin::dm
