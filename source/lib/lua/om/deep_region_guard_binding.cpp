#include "lib/lua/om/deep_region_guard_binding.h"

#include <stdexcept>
#include <string>

#include "lib/lua/dm/trace_delivery.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"

namespace veldrin::lua::om {

namespace {

// The copies handed to scripts are native memory that Lua's collector does
// not see: unpaced, a guard on a large region piles up garbage copies
// between collections, and memory grows without bound. Once the copies
// outweigh the Lua heap, the collector steps as if Lua had allocated them;
// letting more pile up costs more in fresh pages than it saves.
void PaceCollector(lua_State* L, size_t bytes) {
  thread_local size_t unpaced = 0;
  unpaced += bytes / 1024;
  const size_t heap = static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0));
  if (unpaced < heap) return;
  lua_gc(L, LUA_GCSTEP, static_cast<int>(unpaced));
  unpaced = 0;
}

}  // namespace

template <typename T>
std::shared_ptr<LuaDeepRegionGuard<T>> LuaDeepRegionGuard<T>::OnChanged(
    lua_State* L, const luabind::object& function) {
  if (!guard_) throw std::logic_error("called on_changed on invalid trace");
  // Kept on the callback thread, not on the caller's, which may be a
  // coroutine that ends before the region changes; delivered as the traces
  // deliver, under the host's handler.
  lua_State* thread = ScriptHost::GetScriptHost(L)->GetCallbackThread();
  TraceDelivery delivery(function, std::weak_ptr<NativeGuard>(guard_));
  guard_->OnChanged(
      [thread, delivery = std::move(delivery)](const typename NativeGuard::Region& region) {
        delivery(region);
        PaceCollector(thread, region.GetContents().size() * sizeof(region.GetContents()[0]));
      });
  return this->shared_from_this();
}

template <typename T>
std::shared_ptr<LuaDeepRegionGuard<T>> LuaDeepRegionGuard<T>::PushObjectState() {
  if (!guard_) throw std::logic_error("called push_object_state on invalid trace");
  // Held across the push: the callback may destroy the guard.
  std::shared_ptr<LuaDeepRegionGuard> self = this->shared_from_this();
  guard_->PushObjectState();
  return self;
}

template class LuaDeepRegionGuard<::veldrin::dm::Boxed<::veldrin::dm::SharedRegion2iBox, 5>>;
template class LuaDeepRegionGuard<::veldrin::dm::Boxed<::veldrin::dm::SharedRegion2Box, 5>>;
template class LuaDeepRegionGuard<::veldrin::dm::Boxed<::veldrin::dm::SharedRegion3iBox, 5>>;
template class LuaDeepRegionGuard<::veldrin::dm::Boxed<::veldrin::dm::SharedRegion3Box, 5>>;

namespace {

template <typename Guard>
luabind::scope RegisterGuard(const char* name) {
  return luabind::class_<Guard, std::shared_ptr<Guard>>(ClassName(name))
      .def("on_changed", &Guard::OnChanged)
      .def("push_object_state", &Guard::PushObjectState)
      .def("destroy", &Guard::Destroy);
}

}  // namespace

luabind::scope RegisterDeepRegionGuardClasses() {
  return (RegisterGuard<LuaDeepRegion2iGuard>("LuaDeepRegion2iGuard"),
          RegisterGuard<LuaDeepRegion2Guard>("LuaDeepRegion2Guard"),
          RegisterGuard<LuaDeepRegion3Guard>("LuaDeepRegion3Guard"),
          RegisterGuard<LuaDeepRegion3fGuard>("LuaDeepRegion3fGuard"));
}

}  // namespace veldrin::lua::om
