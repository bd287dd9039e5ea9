#pragma once

// The trace wrappers through which scripts hear of data-model changes: the
// plain one here, the set, map and boxed ones in trace_wrappers.h.
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include "dm/object.h"
#include "dm/trace.h"
#include "lib/lua/dm/trace_delivery.h"
#include "lib/lua/luabind.h"

namespace veldrin::lua {

namespace detail {

// The traced object as the wrapper met it, to tell later whether it is
// still there: a trace refers to its object without owning it, so a push
// after the object died must not reach the trace.
class TracedObject {
 public:
  TracedObject() = default;
  // Null: an object that is never there.
  explicit TracedObject(const ::veldrin::dm::Object* object);
  bool Exists() const;

 private:
  int store_ = 0;
  ::veldrin::dm::ObjectId id_ = 0;
  const ::veldrin::dm::Object* object_ = nullptr;
};

// The run-time name of a wrapper or iterator class, kept for the process.
const char* RunTimeClassName(const std::type_info& type);

// Fails with "called <method> on invalid trace" unless the trace is set.
template <typename T>
void CheckTrace(const std::shared_ptr<T>& trace, const char* method) {
  if (!trace) throw std::logic_error(std::string("called ") + method + " on invalid trace");
}

// A luabind class of W in _veldrin.dm, registered with its companions:
// `_veldrin` and `dm` are made when missing.
void AddToModule(lua_State* L, luabind::scope classes);

}  // namespace detail

// Any data-model trace, seen only as a dm::Trace: a change passes no
// arguments.
class TraceWrapper : public std::enable_shared_from_this<TraceWrapper> {
 public:
  TraceWrapper(std::shared_ptr<::veldrin::dm::Trace> trace, const ::veldrin::dm::Object& traced);

  std::shared_ptr<TraceWrapper> OnChanged(const luabind::object& function);
  std::shared_ptr<TraceWrapper> OnDestroyed(const luabind::object& function);
  std::shared_ptr<TraceWrapper> PushObjectState();
  void Destroy() { trace_.reset(); }

 private:
  std::shared_ptr<::veldrin::dm::Trace> trace_;
  detail::TracedObject traced_;
};

namespace dm {

void RegisterTraceWrapper(lua_State* L);

}  // namespace dm

}  // namespace veldrin::lua
