// The boxed regions: the strong form with `get` and `modify`.
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "core/log.h"
#include "dm/region_boxes.h"
#include "lib/lua/om/boxed_region_binding.h"
#include "lib/lua/om/object_class.h"
#include "lib/lua/script_host/script_host.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::dm::Boxed<class veldrin::csg::Region<int,2>,1023>",
                      veldrin::dm::Region2iBox)
VELDRIN_LUA_TYPE_NAME("class veldrin::dm::Boxed<class veldrin::csg::Region<int,3>,1024>",
                      veldrin::dm::Region3iBox)
VELDRIN_LUA_TYPE_NAME("class veldrin::dm::Boxed<class veldrin::csg::Region<double,2>,1025>",
                      veldrin::dm::Region2Box)
VELDRIN_LUA_TYPE_NAME("class veldrin::dm::Boxed<class veldrin::csg::Region<double,3>,1026>",
                      veldrin::dm::Region3Box)

namespace veldrin::lua::om {

namespace {

// The stored region, read-only, sharing ownership of its box: a script
// that keeps it keeps the box.
template <typename Box>
std::shared_ptr<const typename Box::Value> GetRegion(const std::shared_ptr<Box>& box) {
  if (!box) throw std::invalid_argument("invalid reference in native get");
  return std::shared_ptr<const typename Box::Value>(box, &box->Get());
}

// Runs `function` on the stored region in place, then announces the change,
// also when the function failed. The region's Lua value is cut loose from
// the region when the call returns, so a script that kept it finds no
// object behind it rather than a dangling one. Called on the calling thread,
// which runs: a coroutine's caller is in the middle of resuming it.
template <typename Box>
void ModifyRegion(lua_State* L, const std::shared_ptr<Box>& box, const luabind::object& function) {
  if (!box) throw std::invalid_argument("invalid reference in native modify");
  lua_State* const thread = L;
  box->Modify([&](typename Box::Value& region) {
    CallGuard guard(thread);
    std::string failure;
    try {
      // Under the host's message handler, as trace deliveries run: the
      // script's error is reported with its traceback, and the line here
      // says only that the call failed.
      lua_pushcfunction(thread, &ScriptHost::PCallCallbackFn);
      const int handler = lua_gettop(thread);
      function.push(thread);
      luabind::object value(thread, &region);
      value.push(thread);
      if (lua_pcall(thread, 1, 0, handler) != 0) failure = "lua runtime error";
      lua_settop(thread, handler - 1);
      value.push(thread);
      // Made again without its holder: the holder is freed, and members
      // then find no object instead of a dangling one.
      if (luabind::detail::object_rep* held = luabind::detail::get_instance(thread, -1)) {
        luabind::detail::class_rep* type = held->crep();
        held->~object_rep();
        new (held) luabind::detail::object_rep(nullptr, type);
      }
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (!failure.empty()) LOG(lua.code, 1) << "error modifying boxed object: " << failure;
  });
}

template <typename Box>
luabind::scope RegisterBoxedRegion(lua_State* L, const char* name) {
  auto bound = RegisterObjectClass<Box, ObjectForm::kStrong>(L, name);
  bound.def("get", &GetRegion<Box>).def("modify", &ModifyRegion<Box>);
  return std::move(bound);
}

}  // namespace

luabind::scope RegisterBoxedRegionClasses(lua_State* L) {
  return (RegisterBoxedRegion<::veldrin::dm::Region2iBox>(L, "Region2iBoxed"),
          RegisterBoxedRegion<::veldrin::dm::Region2Box>(L, "Region2Boxed"),
          RegisterBoxedRegion<::veldrin::dm::Region3iBox>(L, "Region3iBoxed"),
          RegisterBoxedRegion<::veldrin::dm::Region3Box>(L, "Region3Boxed"));
}

}  // namespace veldrin::lua::om
