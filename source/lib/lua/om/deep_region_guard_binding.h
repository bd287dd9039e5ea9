#pragma once

#include <memory>

#include "lib/lua/luabind.h"
#include "om/deep_region_guard.h"

namespace veldrin::lua::om {

// What Lua holds of a deep region guard: the native guard until destroy.
// The callback gets a copy of the region on the host's callback thread.
template <typename T>
class LuaDeepRegionGuard : public std::enable_shared_from_this<LuaDeepRegionGuard<T>> {
 public:
  using NativeGuard = ::veldrin::om::DeepRegionGuard<T>;

  explicit LuaDeepRegionGuard(std::shared_ptr<NativeGuard> guard) : guard_(std::move(guard)) {}

  // Both throw std::logic_error once the guard is destroyed.
  std::shared_ptr<LuaDeepRegionGuard> OnChanged(lua_State* L, const luabind::object& function);
  std::shared_ptr<LuaDeepRegionGuard> PushObjectState();
  void Destroy() { guard_.reset(); }

 private:
  std::shared_ptr<NativeGuard> guard_;
};

using LuaDeepRegion2iGuard =
    LuaDeepRegionGuard<::veldrin::dm::Boxed<::veldrin::dm::SharedRegion2iBox, 5>>;
using LuaDeepRegion2Guard =
    LuaDeepRegionGuard<::veldrin::dm::Boxed<::veldrin::dm::SharedRegion2Box, 5>>;
using LuaDeepRegion3Guard =
    LuaDeepRegionGuard<::veldrin::dm::Boxed<::veldrin::dm::SharedRegion3iBox, 5>>;
using LuaDeepRegion3fGuard =
    LuaDeepRegionGuard<::veldrin::dm::Boxed<::veldrin::dm::SharedRegion3Box, 5>>;

// A guard on `field`, for the component members that trace a region.
template <typename T>
std::shared_ptr<LuaDeepRegionGuard<T>> TraceDeepRegion(T& field, const char* reason, int category) {
  return std::make_shared<LuaDeepRegionGuard<T>>(
      ::veldrin::om::DeepTraceRegion(field, reason, category));
}

// LuaDeepRegion2iGuard, LuaDeepRegion2Guard, LuaDeepRegion3Guard and
// LuaDeepRegion3fGuard.
luabind::scope RegisterDeepRegionGuardClasses();

extern template class LuaDeepRegionGuard<::veldrin::dm::Boxed<::veldrin::dm::SharedRegion2iBox, 5>>;
extern template class LuaDeepRegionGuard<::veldrin::dm::Boxed<::veldrin::dm::SharedRegion2Box, 5>>;
extern template class LuaDeepRegionGuard<::veldrin::dm::Boxed<::veldrin::dm::SharedRegion3iBox, 5>>;
extern template class LuaDeepRegionGuard<::veldrin::dm::Boxed<::veldrin::dm::SharedRegion3Box, 5>>;

}  // namespace veldrin::lua::om
