/*
 * Lets a script attach Lua functions to a data-model trace and replay the object's current state
 * through it. Registration exposes the wrapper class to Lua; its methods then wrap each function
 * in a TraceDelivery and hand that to the trace. After Destroy the trace pointer is empty, so
 * every method but Destroy itself throws.
 */
#include "lib/lua/dm/trace_wrapper.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "dm/store.h"
#include "lib/lua/register.h"

namespace veldrin::lua {

namespace detail {

TracedObject::TracedObject(const ::veldrin::dm::Object* object) : object_(object) {
  if (!object) return;
  store_ = object->GetStoreId();
  id_ = object->GetObjectId();
}

// Looks the object up afresh by its ids and only compares the stored pointer, never dereferencing
// it, since the object may be freed. Another object now under the same id gives false.
bool TracedObject::Exists() const {
  const ::veldrin::dm::Store* store = ::veldrin::dm::Store::FindStore(store_);
  return store && object_ && store->FetchStaticObject(id_) == object_;
}

const char* RunTimeClassName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  const std::string name = status == 0 && demangled ? demangled : type.name();
  // The demangler allocates with malloc; the text was copied into `name` first, and freeing null
  // is harmless.
  std::free(demangled);
  return ClassName(name);
}

void AddToModule(lua_State* L, luabind::scope classes) {
  luabind::module(L, "_veldrin")[luabind::namespace_("dm")[classes]];
}

}  // namespace detail

TraceWrapper::TraceWrapper(std::shared_ptr<::veldrin::dm::Trace> trace,
                           const ::veldrin::dm::Object& traced)
    : trace_(std::move(trace)), traced_(&traced) {}

std::shared_ptr<TraceWrapper> TraceWrapper::OnChanged(const luabind::object& function) {
  detail::CheckTrace(trace_, "on_changed");
  // The delivery keeps the trace only weakly, so a callback stored in the trace does not keep that
  // trace alive.
  trace_->SetModifiedCallback(TraceDelivery(function, trace_));
  return shared_from_this();
}

std::shared_ptr<TraceWrapper> TraceWrapper::OnDestroyed(const luabind::object& function) {
  detail::CheckTrace(trace_, "on_destroyed");
  trace_->SetDestroyedCallback(TraceDelivery(function, trace_));
  return shared_from_this();
}

std::shared_ptr<TraceWrapper> TraceWrapper::PushObjectState() {
  detail::CheckTrace(trace_, "push_object_state");
  // With the object gone this does nothing, without an error, and still returns the wrapper.
  if (traced_.Exists()) {
    // Held: the script may drop the wrapper from inside the push.
    const std::shared_ptr<::veldrin::dm::Trace> held = trace_;
    held->ClearCachedState();
    held->SignalObjectState();
  }
  return shared_from_this();
}

namespace dm {

void RegisterTraceWrapper(lua_State* L) {
  // The shared_ptr holder matters: shared_from_this() throws on an object no shared_ptr owns.
  luabind::class_<TraceWrapper, std::shared_ptr<TraceWrapper>> bound(
      detail::RunTimeClassName(typeid(TraceWrapper)));
  bound.def("on_changed", &TraceWrapper::OnChanged)
      .def("on_destroyed", &TraceWrapper::OnDestroyed)
      .def("push_object_state", &TraceWrapper::PushObjectState)
      .def("destroy", &TraceWrapper::Destroy);
  detail::AddToModule(L, bound);
}

}  // namespace dm

}  // namespace veldrin::lua
