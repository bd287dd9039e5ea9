/*
 * Folds box changes into one report per flush: the store's notice only marks a note, and Flush
 * later reads the box and calls the owner if a note is pending. SaveObjectState writes the same
 * current value but keeps the note, so a save before the flush does not swallow the report. The
 * Boxed methods leave trace creation to the store, and the macro at the end emits what one box
 * type needs.
 */
#pragma once

// The bodies of the boxes' traces and of their per-type store notices, and
// the instances one box type needs, for the units that instantiate them:
// boxed_traces.cpp for the data model's rows of container_types.def, and
// the layers above for their own value types.
#include <memory>
#include <string>
#include <typeinfo>

#include "core/log.h"
#include "dm/boxed_trace_kind.h"
#include "dm/region_boxes.h"
#include "dm/short_type_name.h"
#include "dm/store_notify.h"
#include "dm/store_trace_object.h"
#include "dm/value_cells.h"
#include "protocols/store.pb.h"

namespace veldrin::dm {

namespace detail {

// Asked before a line is built, so that below level 5 no heading string is put together.
inline bool BoxedTraceLogs() { return log::categories.dm.trace.boxed.level >= 5; }

}  // namespace detail

template <typename M>
BoxedTraceBuffered<M>::BoxedTraceBuffered(const char* reason, M& boxed)
    : BoxedTrace<M>(reason, boxed) {
  if (detail::BoxedTraceLogs()) {
    log::Line(LogHeading().c_str(), 5).Stream()
        << "creating trace for object " << this->GetObjectId();
  }
}

template <typename M>
std::string BoxedTraceBuffered<M>::LogHeading() const {
  return std::string(log::categories.dm.trace.boxed.text) + " buf boxed<" +
         ShortTypeName(typeid(typename M::Value)) + "> " + this->GetReason();
}

template <typename M>
void BoxedTraceBuffered<M>::Flush() {
  if (detail::BoxedTraceLogs()) {
    log::Line(LogHeading().c_str(), 5).Stream()
        << "flushing trace for object " << this->GetObjectId();
  }
  // With the box set to 1, 2 and 3 since the last flush, the owner gets one call, with 3.
  if (!_notes.Pending()) return;
  // A throwing callback leaves the change pending.
  this->SignalChanged(this->_boxed.Get());
  _notes.Clear();
}

template <typename M>
bool BoxedTraceBuffered<M>::SaveObjectState(SerializationType type, Protocol::Value* value) {
  if (detail::BoxedTraceLogs()) {
    log::Line(LogHeading().c_str(), 5).Stream()
        << "saving trace for object " << this->GetObjectId();
  }
  // Returning here leaves `value` untouched, without even an empty cell added.
  if (!_notes.Pending()) return false;
  this->_boxed.SaveValue(type, value);
  return true;
}

template <typename T, int N>
std::shared_ptr<BoxedTrace<Boxed<T, N>>> Boxed<T, N>::TraceChanges(const char* reason,
                                                                   int category) {
  return GetStore().TraceObject(reason, *this, category);
}

template <typename T, int N>
std::shared_ptr<Trace> Boxed<T, N>::TraceObjectChanges(const char* reason, Tracer& tracer) {
  return GetStore().TraceObject(reason, *this, tracer);
}

template <typename T, int N>
std::shared_ptr<Trace> Boxed<T, N>::TraceObjectChanges(const char* reason, int category) {
  return TraceChanges(reason, category);
}

// Expand it inside veldrin::dm and once per box type in the whole program, since an explicit
// instantiation may be defined only once. A bare comma within `T` would split the macro's
// arguments.
#define VELDRIN_DM_BOXED_TRACE_INSTANCES(T, N)                                                   \
  template class BoxedTraceBuffered<Boxed<T, N>>;                                                \
  template void Store::TellBoxedChanged<Boxed<T, N>>(Boxed<T, N>&, const T&);                    \
  template std::shared_ptr<BoxedTrace<Boxed<T, N>>> Store::TraceObject<Boxed<T, N>>(             \
      const char*, Boxed<T, N>&, int);                                                           \
  template std::shared_ptr<BoxedTrace<Boxed<T, N>>> Store::TraceObject<Boxed<T, N>>(             \
      const char*, Boxed<T, N>&, Tracer&);                                                       \
  template std::shared_ptr<BoxedTrace<Boxed<T, N>>> Boxed<T, N>::TraceChanges(const char*, int); \
  template std::shared_ptr<Trace> Boxed<T, N>::TraceObjectChanges(const char*, Tracer&);         \
  template std::shared_ptr<Trace> Boxed<T, N>::TraceObjectChanges(const char*, int);

}  // namespace veldrin::dm
